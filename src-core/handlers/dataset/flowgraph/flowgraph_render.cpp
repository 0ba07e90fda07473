// The processing flowgraph's node editor and its list of node types.

#include "handlers/dataset/flowgraph/flowgraph.h"

#include <imgui.h>

#include <vector>

namespace corvane
{
    namespace
    {
        // The editor gets the addresses of the title, flag and coordinates, not copies, so the
        // node must outlive every use of this description.
        widgets::GraphNode editorNode(Flowgraph::Node &node) { return {node.id, &node.title, &node.pos_set, &node.pos[0], &node.pos[1]}; }
    } // namespace

    std::vector<widgets::GraphNode> Flowgraph::editorNodes() { return widgets::graphNodes(nodes, editorNode); }

    widgets::GraphEditor::TypeTitles Flowgraph::typeTitles() const { return widgets::typeTitles(node_internal_registry, &NodeInternalReg::title); }

    // Draws one frame, then applies the user's edits. Links and deletions are handled after both
    // loops, so neither list changes while it is being walked. flow_mtx is held to the end and
    // std::mutex is not recursive, so nothing called from here may lock it again.
    void Flowgraph::render()
    {
        std::lock_guard<std::mutex> lock(flow_mtx);

        editor.begin(editorNodes());
        for (auto &node : nodes)
        {
            editor.beginNode(editorNode(*node));
            // A payload may take its settings_mtx in here, while flow_mtx is held; code that needs
            // both must lock them in this order.
            node->internal->render();
            for (auto &port : node->io)
                editor.port(port.id, port.is_out, port.name);
            editor.endNode(editorNode(*node));
        }

        for (auto &link : links)
            editor.link(link.id, link.start, link.end);

        editor.end();

        if (is_running)
            return;

        // The layer reports the output pin first. A link that would close a cycle is not
        // drawn: a graph with one could be neither run nor loaded again from its file.
        int start, end;
        // The order of the tests matters: linkCreated() fills in start and end, which canLink()
        // then reads.
        if (editor.linkCreated(start, end) && canLink(start, end))
            links.push_back({getNewLinkID(), start, end});

        int destroyed;
        if (editor.linkDestroyed(destroyed))
            std::erase_if(links, [destroyed](const Link &l) { return l.id == destroyed; });

        for (int id : editor.selectedOnDelete())
            deleteNode(id);

        // Only type ids that typeTitles() listed may reach the second callback, since the result
        // of find() is dereferenced at once.
        editor.addNodePopup([this]() { return typeTitles(); }, [this](const std::string &type, std::vector<std::string> parts) {
            renderAddMenu(*node_internal_registry.find(type), std::move(parts), 0);
        });
    }

    void Flowgraph::renderAddMenu(const std::pair<const std::string, NodeInternalReg> &entry, std::vector<std::string> title_parts, int depth)
    {
        if (widgets::GraphEditor::menuEntry(title_parts, depth))
            addPlacedNode(entry.first, entry.second, true);
    }

    // Expects the caller to hold flow_mtx, as both menus do. editorNodes() is evaluated before the
    // callback adds the node, so that list holds just the older nodes.
    void Flowgraph::addPlacedNode(const std::string &type, const NodeInternalReg &reg, bool from_menu)
    {
        editor.addPlacedNode(
            type, editorNodes(),
            [&]() {
                auto node = std::make_shared<Node>(this, type, reg.make());
                nodes.push_back(node);
                return editorNode(*node);
            },
            from_menu);
    }

    void Flowgraph::renderAddMenuList(std::string search)
    {
        std::lock_guard<std::mutex> lock(flow_mtx);
        widgets::GraphEditor::typeList(typeTitles(), search, is_running, [this](CatT &root, bool open_all) { renderCatT(root, open_all); });
    }

    void Flowgraph::renderCatT(CatT &level, bool open_all)
    {
        // Unlike the popup's callback, this one ignores a type the registry does not know.
        widgets::GraphEditor::typeTree(level, open_all, is_running, [this](const std::string &type) {
            auto it = node_internal_registry.find(type);
            if (it != node_internal_registry.end())
                addPlacedNode(it->first, it->second, false);
        });
    }
} // namespace corvane
