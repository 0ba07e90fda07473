// The processing flowgraph's node editor and its list of node types.

#include "handlers/dataset/flowgraph/flowgraph.h"

#include "core/logger.h"
#include "libs/imnodes/imnodes.h"
#include "utils/strings.h"
#include "widgets/style.h"

#include <imgui.h>

#include <exception>
#include <vector>

namespace corvane
{
    namespace
    {
        // A node of a registered type; false (and logged) when its factory fails, so a failing
        // factory never leaves the frame's menus half open.
        std::shared_ptr<Flowgraph::Node> makeNode(Flowgraph &graph, const std::string &type, const Flowgraph::NodeInternalReg &reg)
        {
            try
            {
                auto node = std::make_shared<Flowgraph::Node>(&graph, type, reg.make());
                graph.nodes.push_back(node);
                return node;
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
                node->pos_set = false;
        const float scale = widgets::gridScale();

        for (auto &node : nodes)
        {
            // Set before the node's first frame, so it is never drawn anywhere else.
            if (!node->pos_set)
            {
                ImNodes::SetNodeGridSpacePos(node->id, ImVec2(node->pos[0] * scale, node->pos[1] * scale));
                node->pos_set = true;
            }

            ImNodes::BeginNode(node->id);
            ImNodes::BeginNodeTitleBar();
            ImGui::TextUnformatted(node->title.c_str());
            ImNodes::EndNodeTitleBar();
            node->internal->render();
            for (auto &port : node->io)
            {
                if (port.is_out)
                    ImNodes::BeginOutputAttribute(port.id, ImNodesPinShape_CircleFilled);
                else
                    ImNodes::BeginInputAttribute(port.id, ImNodesPinShape_CircleFilled);
                ImGui::TextUnformatted(port.name.c_str());
                if (port.is_out)
                    ImNodes::EndOutputAttribute();
                else
                    ImNodes::EndInputAttribute();
            }
            ImNodes::EndNode();

            const ImVec2 p = ImNodes::GetNodeGridSpacePos(node->id), size = ImNodes::GetNodeDimensions(node->id);
            node->pos[0] = p.x / scale;
            node->pos[1] = p.y / scale;
            list_placer.nodeDrawn(node->id, {p.x, p.y}, {size.x, size.y});
        }

        for (auto &link : links)
            ImNodes::Link(link.id, link.start, link.end);

        widgets::endGraphEditor(list_placer);

        if (is_running)
            return;

        // The layer reports the output pin first. A link that would close a cycle is not
        // drawn: a graph with one could be neither run nor loaded again from its file.
        int start, end;
        if (ImNodes::IsLinkCreated(&start, &end) && canLink(start, end))
            links.push_back({getNewLinkID(), start, end});

        int destroyed;
        if (ImNodes::IsLinkDestroyed(&destroyed))
            std::erase_if(links, [destroyed](const Link &l) { return l.id == destroyed; });

        if (!ImGui::IsAnyItemActive() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete)))
        {
            const int count = ImNodes::NumSelectedNodes();
            if (count > 0)
            {
                std::vector<int> selected(count);
                ImNodes::GetSelectedNodes(selected.data());
                for (int id : selected)
                    deleteNode(id);
            }
        }

        widgets::drawAddNodePopup(list_placer, [this]() {
            std::map<std::string, std::string> titles;
            for (auto &[type, reg] : node_internal_registry)
                titles[type] = reg.title;
            for (auto &type : widgets::nodeTypesInListOrder(titles))
            {
                auto &entry = *node_internal_registry.find(type);
                renderAddMenu(entry, splitString(entry.second.title, '/'), 0);
            }
        });
    }

    void Flowgraph::renderAddMenu(const std::pair<const std::string, NodeInternalReg> &entry, std::vector<std::string> title_parts, int depth)
    {
        if (widgets::nodeTypeMenuEntry(title_parts, depth))
            addPlacedNode(entry.first, entry.second, true);
    }

    void Flowgraph::addPlacedNode(const std::string &type, const NodeInternalReg &reg, bool from_menu)
    {
        // Nodes added in this frame are not drawn yet: their rooms are taken too.
        std::vector<widgets::NewNodePlacer::Point> not_drawn;
        for (auto &n : nodes)
            if (!n->pos_set)
                not_drawn.push_back({n->pos[0], n->pos[1]});
        auto node = makeNode(*this, type, reg);
        if (node == nullptr)
            return;
        const auto at = list_placer.nextKept(node->id, not_drawn, from_menu);
        node->pos[0] = at.x;
        node->pos[1] = at.y;
    }

    void Flowgraph::renderAddMenuList(std::string search)
    {
        std::lock_guard<std::mutex> lock(flow_mtx);
        std::map<std::string, std::string> titles;
        for (auto &[type, reg] : node_internal_registry)
            titles[type] = reg.title;
        widgets::drawNodeTypeList(titles, search, is_running, [this](CatT &root, bool open_all) { renderCatT(root, open_all); });
    }

    void Flowgraph::renderCatT(CatT &level, bool open_all)
    {
        widgets::drawNodeTypeTree(level, open_all, [this](const std::string &type) {
            if (is_running)
                return;
            auto it = node_internal_registry.find(type);
            if (it != node_internal_registry.end())
                addPlacedNode(it->first, it->second, false);
        });
    }
} // namespace corvane
