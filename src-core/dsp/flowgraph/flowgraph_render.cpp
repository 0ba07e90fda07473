// The DSP flowgraph's editor view: the node graph, its edits, the add-node menus and the
// node variables windows.

#include "dsp/flowgraph/flowgraph.h"
#include "dsp/flowgraph/flowgraph_colors.h"
#include "dsp/flowgraph/node_int.h"

#include "utils/strings.h"
#include "widgets/field_fit.h"
#include "widgets/imgui_compat.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"

#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <set>

namespace corvane::ndsp
{
    ImColor getColorFromDSPType(BlockIOType type)
    {
        // There is no default case, so a value outside the enumerators drops past the switch to
        // the red return; render() counts on this for links whose start matches no port.
        switch (type)
        {
        case COMPLEX:
            return ImColor(5, 150, 255);
        case FLOAT:
            return ImColor(252, 116, 0);
        case INT16:
            return ImColor(244, 240, 5);
        case INT8:
            return ImColor(200, 5, 252);
        case UINT8:
            return ImColor(5, 252, 87);
        }
        return ImColor(255, 0, 0);
    }
} // namespace corvane::ndsp

namespace corvane::ndsp::flowgraph
{
    namespace
    {
        // Fill of an input's stream: buffers waiting over the stream's depth, at most 1.
        float streamFill(const BlockIO &input)
        {
            // A missing stream reads as empty, and a depth of zero must not reach the division
            // below.
            if (!input.stream || input.stream->depth() <= 0)
                return 0;
            // The queue's size is only an estimate while block threads push and pop. With 3
            // buffers waiting at depth 4 the result is 0.75; with 6 it is held at 1.
            const float waiting = std::max<float>(0, (float)input.stream->filled_queue.size_approx());
            return std::min(1.0f, waiting / input.stream->depth());
        }

        // Hands the editor pointers into the node itself, so the result must not outlive the node.
        widgets::GraphNode editorNode(Flowgraph::Node &node) { return {node.id, &node.title, &node.pos_applied, &node.pos_x, &node.pos_y}; }
    } // namespace

    std::vector<widgets::GraphNode> Flowgraph::editorNodes() { return widgets::graphNodes(nodes, editorNode); }

    widgets::GraphEditor::TypeTitles Flowgraph::typeTitles() const { return widgets::typeTitles(node_internal_registry, &NodeInternalReg::menu_name); }

    void Flowgraph::render()
    {
        // Held for the whole frame. The mutex is not recursive, so nothing called from here, the
        // menu callbacks included, may lock flow_mtx again.
        std::lock_guard<std::mutex> lock(flow_mtx);

        editor.begin(editorNodes());
        for (auto &node : nodes)
        {
            widgets::NodeLook look;
            look.disabled = node->disabled;
            // An errored node is drawn red; connectStreams() refuses to run a graph with such a
            // node enabled.
            if (node->internal->is_errored())
                look.body = ImColor(1.0f, 0.0f, 0.0f, 1.0f);
            editor.beginNode(editorNode(*node), look);

            // A true result means the ports are refreshed now, before the loop below walks them,
            // so the pins drawn this frame are the current ones.
            if (node->internal->render())
                node->updateIO();

            std::vector<BlockIO> block_inputs;
            // Outside a debug run the list stays empty, and no port gets a fill ring.
            if (is_running && debug_mode)
                block_inputs = node->internal->blk->get_inputs();
            // Counts inputs only, because get_inputs() leaves outputs out: ports in, out, in use
            // indices 0 and 1, not 0 and 2.
            size_t input_index = 0;
            for (auto &port : node->io)
            {
                std::function<void()> fill;
                if (!port.is_out)
                {
                    // The lambda holds references to the port and to this iteration's
                    // block_inputs, so it may only be called before the iteration ends.
                    if (input_index < block_inputs.size() && block_inputs[input_index].stream)
                        fill = [&port, &input = block_inputs[input_index]]() {
                            ImGui::SameLine();
                            const ImVec2 size(20, 20);
                            CircularProgressBar(port.name.c_str(), streamFill(input), size, style::theme.green);
                            ImGui::Dummy(size);
                        };
                    input_index++;
                }
                editor.port(port.id, port.is_out, port.name, (ImU32)getColorFromDSPType(port.type), true, fill);
            }

            editor.endNode(editorNode(*node));
        }

        for (auto &link : links)
        {
            BlockIOType type = (BlockIOType)-1; // a start that is no port: red
            // Links know port ids, not nodes, so both ends are looked up among all ports. The
            // colour comes from the start port, while a disabled node at either end greys the
            // link.
            bool disabled = false;
            for (auto &node : nodes)
                for (auto &port : node->io)
                {
                    if (port.id == link.start)
                        type = port.type;
                    if ((port.id == link.start || port.id == link.end) && node->disabled)
                        disabled = true;
                }
            editor.link(link.id, link.start, link.end, disabled ? ImGui::GetColorU32(ImGuiCol_TextDisabled) : (ImU32)getColorFromDSPType(type));
        }

        editor.end();

        // Everything below edits the graph or opens windows, and run() works on lists it copied at
        // its start. Returning here also keeps a double click from reopening the variables windows
        // that run() closed.
        if (is_running)
            return;

        int start, end;
        if (editor.linkCreated(start, end))
        {
            // An input takes one stream: a second link into it would leave one producer
            // without a consumer, and the run would stall on it.
            const bool taken = std::any_of(links.begin(), links.end(), [end](const Link &l) { return l.end == end || l.start == end; });
            // With a link 4 to 9 present, a new 5 to 9 is dropped, but 4 to 10 is kept: one output
            // may feed several inputs, and connectStreams() puts a splitter behind it.
            if (!taken)
                links.push_back({getNewLinkID(), start, end});
        }

        int destroyed;
        if (editor.linkDestroyed(destroyed))
        {
            auto it = std::find_if(links.begin(), links.end(), [destroyed](const Link &l) { return l.id == destroyed; });
            if (it != links.end())
                links.erase(it);
        }

        if (const std::vector<int> deleted = editor.selectedOnDelete(); !deleted.empty())
        {
            for (int id : deleted)
            {
                auto it = std::find_if(nodes.begin(), nodes.end(), [id](const std::shared_ptr<Node> &n) { return n->id == id; });
                if (it == nodes.end())
                    continue;
                // The port ids are gathered while the node still exists, since its links can be
                // found only through them. Deleting a node with ports 3 and 4 also removes links 1
                // to 3 and 4 to 8.
                std::set<int> ports;
                for (auto &port : (*it)->io)
                    ports.insert(port.id);
                std::erase_if(links, [&](const Link &l) { return ports.count(l.start) || ports.count(l.end); });
                nodes.erase(it);
            }
        }
        else
        {
            // Reached only in a frame that deletes nothing; each press flips the flag of every
            // selected node.
            for (int id : editor.selectedOnLetter('D'))
                for (auto &node : nodes)
                    if (node->id == id)
                        node->disabled = !node->disabled;
        }

        // The type passed back must be a key of node_internal_registry, as the find() result is
        // used without an end test.
        editor.addNodePopup([this]() { return typeTitles(); }, [this](const std::string &type, std::vector<std::string> parts) {
            renderAddMenu(*node_internal_registry.find(type), std::move(parts), 0);
        });

        if (const int clicked = editor.nodeDoubleClicked(); clicked >= 0)
            for (auto &node : nodes)
                if (node->id == clicked)
                    node->show_vars_window = true;
    }

    void Flowgraph::renderAddMenu(const std::pair<const std::string, NodeInternalReg> &entry, std::vector<std::string> path, int level)
    {
        if (widgets::GraphEditor::menuEntry(path, level))
            addPlacedNode(entry.first, entry.second, true);
    }

    void Flowgraph::addPlacedNode(const std::string &type, const NodeInternalReg &reg, bool from_menu)
    {
        // The node is built only when the editor calls the lambda, after editorNodes() has been
        // evaluated, so that list holds just the nodes already there.
        editor.addPlacedNode(type, editorNodes(), [&]() { return editorNode(*addNode(type, reg.factory(this))); }, from_menu);
    }

    void Flowgraph::renderWindows()
    {
        std::lock_guard<std::mutex> lock(flow_mtx);
        for (auto &node : nodes)
        {
            if (!node->show_vars_window)
                continue;
            // The block id shows; the node id keeps two nodes of one block type apart.
            const std::string title = node->internal->blk->block_id + "##nodevarspopup" + std::to_string(node->id);
            // The window's close button clears show_vars_window through this pointer. End() is due
            // whatever Begin() returns.
            ImGui::Begin(title.c_str(), &node->show_vars_window, ImGuiWindowFlags_AlwaysAutoResize);
            for (auto it = node->vars.begin(); it != node->vars.end(); ++it)
            {
                imgui_compat::SeparatorText(shownText(it->first, widgets::MAX_NAME_BYTES, 1).c_str());
                // An expression longer than the field ends with an ellipsis, whole in its tooltip.
                widgets::InputTextShowingCut(("##" + it->first).c_str(), &it->second);
                ImGui::SameLine();
                if (ImGui::Button(("Delete##" + title + it->first).c_str()))
                {
                    // Erasing invalidates the iterator, so the loop stops; the remaining variables
                    // are drawn again next frame.
                    node->vars.erase(it);
                    break;
                }
            }
            imgui_compat::SeparatorText("Add others");
            nlohmann::json cfg = node->internal->blk->get_cfg();
            int shown = 0;
            if (cfg.is_object())
                for (auto &item : cfg.items())
                {
                    // Settings that already have a variable get no button, so an existing
                    // expression cannot be reset to empty here.
                    if (node->vars.count(item.key()))
                        continue;
                    if (ImGui::Button((item.key() + "##nodeaddbtn").c_str()))
                        node->vars[item.key()] = "";
                    // Three buttons to a row: after the first and second the row goes on, after
                    // the third (3 % 3 is 0) it breaks.
                    if (++shown % 3 != 0)
                        ImGui::SameLine();
                }
            ImGui::NewLine();
            ImGui::End();
        }
    }

    void Flowgraph::renderAddMenuList(std::string search)
    {
        std::lock_guard<std::mutex> lock(flow_mtx);
        widgets::GraphEditor::typeList(typeTitles(), search, is_running, [this](CatT &root, bool open_all) { renderCatT(root, open_all); });
    }

    void Flowgraph::renderCatT(CatT &cat, bool open)
    {
        widgets::GraphEditor::typeTree(cat, open, is_running, [this](const std::string &type) {
            auto it = node_internal_registry.find(type);
            // A type the registry does not know is ignored. The caller, renderAddMenuList(),
            // already holds flow_mtx.
            if (it != node_internal_registry.end())
                addPlacedNode(it->first, it->second, false);
        });
    }
} // namespace corvane::ndsp::flowgraph
