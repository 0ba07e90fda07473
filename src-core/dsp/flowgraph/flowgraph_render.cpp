// The DSP flowgraph's editor view: the node graph, its edits, the add-node menus and the
// node variables windows.

#include "dsp/flowgraph/flowgraph.h"
#include "dsp/flowgraph/flowgraph_colors.h"
#include "dsp/flowgraph/node_int.h"

#include "core/logger.h"
#include "libs/imnodes/imnodes.h"
#include "utils/strings.h"
#include "widgets/imgui_compat.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"

#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace corvane::ndsp
{
    ImColor getColorFromDSPType(BlockIOType type)
    {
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
            if (!input.stream || input.stream->depth() <= 0)
                return 0;
            const float waiting = std::max<float>(0, (float)input.stream->filled_queue.size_approx());
            return std::min(1.0f, waiting / input.stream->depth());
        }

        // A node of a registered type, with its body made by the type's factory; null (and
        // logged) when the factory fails, so a failing block never leaves a menu half drawn.
        std::shared_ptr<Flowgraph::Node> addNodeOfType(Flowgraph &fg, const std::string &type, const Flowgraph::NodeInternalReg &reg)
        {
            try
            {
                return fg.addNode(type, reg.factory(&fg));
            }
            catch (std::exception &e)
            {
                logger->error("Could not add node %s : %s", type.c_str(), e.what());
                return nullptr;
            }
        }
    } // namespace

    void Flowgraph::render()
    {
        std::lock_guard<std::mutex> lock(flow_mtx);

        // A new scale: every node is placed again from the position it keeps.
        if (widgets::beginGraphEditor(placed_scale, list_placer))
            for (auto &node : nodes)
                node->pos_applied = false;
        const float scale = widgets::gridScale();

        for (auto &node : nodes)
        {
            if (node->disabled)
                style::beginDisabled();
            const bool errored = node->internal->is_errored();
            if (errored)
                ImNodes::PushColorStyle(ImNodesCol_NodeBackground, ImColor(1.0f, 0.0f, 0.0f, 1.0f));

            // Set before the node's first frame, so it is never drawn anywhere else.
            if (!node->pos_applied)
            {
                ImNodes::SetNodeGridSpacePos(node->id, ImVec2(node->pos_x * scale, node->pos_y * scale));
                node->pos_applied = true;
            }

            ImNodes::BeginNode(node->id);
            ImNodes::BeginNodeTitleBar();
            ImGui::Text("%s", node->title.c_str());
            ImNodes::EndNodeTitleBar();

            if (node->internal->render())
                node->updateIO();

            std::vector<BlockIO> block_inputs;
            if (is_running && debug_mode)
                block_inputs = node->internal->blk->get_inputs();
            size_t input_index = 0;
            for (auto &port : node->io)
            {
                ImNodes::PushColorStyle(ImNodesCol_Pin, getColorFromDSPType(port.type));
                if (port.is_out)
                {
                    ImNodes::BeginOutputAttribute(port.id, ImNodesPinShape_CircleFilled);
                    const float indent = ImNodes::GetNodeDimensions(node->id).x - ImGui::CalcTextSize(port.name.c_str()).x - 20 * ui_scale;
                    if (indent > 0)
                        ImGui::Indent(indent);
                    ImGui::TextUnformatted(port.name.c_str());
                    if (indent > 0)
                        ImGui::Unindent(indent);
                    ImNodes::EndOutputAttribute();
                }
                else
                {
                    ImNodes::BeginInputAttribute(port.id, ImNodesPinShape_CircleFilled);
                    ImGui::TextUnformatted(port.name.c_str());
                    if (input_index < block_inputs.size() && block_inputs[input_index].stream)
                    {
                        ImGui::SameLine();
                        const ImVec2 size(20, 20);
                        CircularProgressBar(port.name.c_str(), streamFill(block_inputs[input_index]), size, style::theme.green);
                        ImGui::Dummy(size);
                    }
                    input_index++;
                    ImNodes::EndInputAttribute();
                }
                ImNodes::PopColorStyle();
            }

            ImNodes::EndNode();
            if (errored)
                ImNodes::PopColorStyle();

            const ImVec2 pos = ImNodes::GetNodeGridSpacePos(node->id), size = ImNodes::GetNodeDimensions(node->id);
            node->pos_x = pos.x / scale;
            node->pos_y = pos.y / scale;
            list_placer.nodeDrawn(node->id, {pos.x, pos.y}, {size.x, size.y});

            if (node->disabled)
                style::endDisabled();
        }

        for (auto &link : links)
        {
            BlockIOType type = (BlockIOType)-1; // a start that is no port: red
            bool disabled = false;
            for (auto &node : nodes)
                for (auto &port : node->io)
                {
                    if (port.id == link.start)
                        type = port.type;
                    if ((port.id == link.start || port.id == link.end) && node->disabled)
                        disabled = true;
                }
            ImNodes::PushColorStyle(ImNodesCol_Link, disabled ? ImGui::GetColorU32(ImGuiCol_TextDisabled) : (ImU32)getColorFromDSPType(type));
            ImNodes::Link(link.id, link.start, link.end);
            ImNodes::PopColorStyle();
        }

        widgets::endGraphEditor(list_placer);

        if (is_running)
            return;

        int start, end;
        if (ImNodes::IsLinkCreated(&start, &end))
        {
            // An input takes one stream: a second link into it would leave one producer
            // without a consumer, and the run would stall on it.
            const bool taken = std::any_of(links.begin(), links.end(), [end](const Link &l) { return l.end == end || l.start == end; });
            if (!taken)
                links.push_back({getNewLinkID(), start, end});
        }

        int destroyed;
        if (ImNodes::IsLinkDestroyed(&destroyed))
        {
            auto it = std::find_if(links.begin(), links.end(), [destroyed](const Link &l) { return l.id == destroyed; });
            if (it != links.end())
                links.erase(it);
        }

        const int selected_count = ImNodes::NumSelectedNodes();
        std::vector<int> selected(std::max(selected_count, 0));
        if (selected_count > 0)
            ImNodes::GetSelectedNodes(selected.data());

        if (!ImGui::IsAnyItemActive() && selected_count > 0 && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete)))
        {
            for (int id : selected)
            {
                auto it = std::find_if(nodes.begin(), nodes.end(), [id](const std::shared_ptr<Node> &n) { return n->id == id; });
                if (it == nodes.end())
                    continue;
                std::set<int> ports;
                for (auto &port : (*it)->io)
                    ports.insert(port.id);
                std::erase_if(links, [&](const Link &l) { return ports.count(l.start) || ports.count(l.end); });
                nodes.erase(it);
            }
        }
        else if (!ImGui::IsAnyItemActive() && selected_count > 0 && ImGui::IsKeyPressed('D'))
        {
            for (int id : selected)
                for (auto &node : nodes)
                    if (node->id == id)
                        node->disabled = !node->disabled;
        }

        widgets::drawAddNodePopup(list_placer, [this]() {
            std::map<std::string, std::string> titles;
            for (auto &[type, reg] : node_internal_registry)
                titles[type] = reg.menu_name;
            for (auto &type : widgets::nodeTypesInListOrder(titles))
            {
                auto &entry = *node_internal_registry.find(type);
                renderAddMenu(entry, splitString(entry.second.menu_name, '/'), 0);
            }
        });

        int hovered;
        if (ImNodes::IsNodeHovered(&hovered) && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
            for (auto &node : nodes)
                if (node->id == hovered)
                    node->show_vars_window = true;
    }

    void Flowgraph::renderAddMenu(const std::pair<const std::string, NodeInternalReg> &entry, std::vector<std::string> path, int level)
    {
        if (widgets::nodeTypeMenuEntry(path, level))
            addPlacedNode(entry.first, entry.second, true);
    }

    void Flowgraph::addPlacedNode(const std::string &type, const NodeInternalReg &reg, bool from_menu)
    {
        // Nodes added in this frame are not drawn yet: their rooms are taken too.
        std::vector<widgets::NewNodePlacer::Point> not_drawn;
        for (auto &n : nodes)
            if (!n->pos_applied)
                not_drawn.push_back({n->pos_x, n->pos_y});
        auto node = addNodeOfType(*this, type, reg);
        if (node == nullptr)
            return;
        const auto at = list_placer.nextKept(node->id, not_drawn, from_menu);
        node->pos_x = at.x;
        node->pos_y = at.y;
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
            ImGui::Begin(title.c_str(), &node->show_vars_window, ImGuiWindowFlags_AlwaysAutoResize);
            for (auto it = node->vars.begin(); it != node->vars.end(); ++it)
            {
                imgui_compat::SeparatorText(it->first.c_str());
                ImGui::InputText(("##" + it->first).c_str(), &it->second);
                ImGui::SameLine();
                if (ImGui::Button(("Delete##" + title + it->first).c_str()))
                {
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
                    if (node->vars.count(item.key()))
                        continue;
                    if (ImGui::Button((item.key() + "##nodeaddbtn").c_str()))
                        node->vars[item.key()] = "";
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
        std::map<std::string, std::string> titles;
        for (auto &[type, reg] : node_internal_registry)
            titles[type] = reg.menu_name;
        widgets::drawNodeTypeList(titles, search, is_running, [this](CatT &root, bool open_all) { renderCatT(root, open_all); });
    }

    void Flowgraph::renderCatT(CatT &cat, bool open)
    {
        widgets::drawNodeTypeTree(cat, open, [this](const std::string &type) {
            if (is_running)
                return;
            auto it = node_internal_registry.find(type);
            if (it != node_internal_registry.end())
                addPlacedNode(it->first, it->second, false);
        });
    }
} // namespace corvane::ndsp::flowgraph
