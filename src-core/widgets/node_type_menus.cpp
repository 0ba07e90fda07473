#include "widgets/node_type_menus.h"

#include "libs/imnodes/imnodes.h"
#include "utils/strings.h"
#include "widgets/style.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace corvane
{
    namespace widgets
    {
        bool nodeTypeMenuEntry(const std::vector<std::string> &parts, int depth)
        {
            if (depth < 0 || depth >= (int)parts.size())
                return false;
            if (depth + 1 == (int)parts.size())
                return ImGui::MenuItem(parts[depth].c_str());
            bool chosen = false;
            if (ImGui::BeginMenu(parts[depth].c_str()))
            {
                chosen = nodeTypeMenuEntry(parts, depth + 1);
                ImGui::EndMenu();
            }
            return chosen;
        }

        NodeTypeCategory buildNodeTypeTree(const std::map<std::string, std::string> &titles_by_type, const std::string &search)
        {
            NodeTypeCategory root;
            for (auto &[type, title] : titles_by_type)
            {
                if (!search.empty() && !isStringPresent(title, search))
                    continue;
                std::vector<std::string> parts = splitString(title, '/');
                if (parts.empty())
                    continue;
                NodeTypeCategory *level = &root;
                for (size_t i = 0; i + 1 < parts.size(); i++)
                    level = &level->categories[parts[i]];
                level->types[type] = parts.back();
            }
            return root;
        }

        void drawNodeTypeTree(const NodeTypeCategory &level, bool open_all, const std::function<void(const std::string &)> &clicked)
        {
            for (auto &[name, sub] : level.categories)
            {
                if (open_all)
                    ImGui::SetNextItemOpen(true);
                if (ImGui::TreeNode(name.c_str()))
                {
                    drawNodeTypeTree(sub, open_all, clicked);
                    ImGui::TreePop();
                }
            }
            for (auto &[type, label] : level.types)
            {
                ImGui::PushID(type.c_str());
                ImGui::TreeNodeEx(label.c_str(), ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen);
                if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
                    clicked(type);
                ImGui::PopID();
            }
        }

        void drawNodeTypeList(const std::map<std::string, std::string> &titles_by_type, const std::string &search, bool running,
                              const std::function<void(NodeTypeCategory &, bool)> &draw_level)
        {
            if (running)
                style::beginDisabled();
            NodeTypeCategory root = buildNodeTypeTree(titles_by_type, search);
            draw_level(root, !search.empty());
            if (running)
                style::endDisabled();
        }

        void beginGraphEditor()
        {
            ImNodes::PushStyleVar(ImNodesStyleVar_PinCircleRadius, 6.0f);
            ImNodes::PushStyleVar(ImNodesStyleVar_LinkThickness, 4.0f);
            ImNodes::PushAttributeFlag(ImNodesAttributeFlags_EnableLinkDetachWithDragClick);
            ImNodes::BeginNodeEditor();
            ImNodes::MiniMap(0.2f, ImNodesMiniMapLocation_TopLeft);
        }

        void endGraphEditor(NewNodePlacer &placer)
        {
            ImNodes::EndNodeEditor();
            ImNodes::PopAttributeFlag();
            ImNodes::PopStyleVar(2);
            ImVec2 min, max;
            ImNodes::EditorContextGetView(&min, &max);
            placer.viewIs({{min.x, min.y}, {max.x, max.y}});
            if (ImNodes::IsEditorHovered() && !ImGui::IsAnyItemActive() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Home), false))
                ImNodes::EditorContextShowAllNodes();
        }

        void NewNodePlacer::nodeDrawn(Point at, Point size) { drawing.push_back({at, {at.x + size.x, at.y + size.y}}); }

        void NewNodePlacer::viewIs(Box grid_view)
        {
            view = grid_view;
            drawn.swap(drawing);
            drawing.clear();
        }

        NewNodePlacer::Point NewNodePlacer::next(const std::vector<Point> &added) const
        {
            // The room a new node is given: about what a small node takes.
            const Point room{220, 110};
            const float step = 20, gap = 10;
            std::vector<Box> taken = drawn;
            for (const Point &p : added)
                taken.push_back({p, {p.x + room.x, p.y + room.y}});
            auto free = [&](Point p) {
                for (const Box &b : taken)
                    if (p.x < b.max.x + gap && p.x + room.x + gap > b.min.x && p.y < b.max.y + gap && p.y + room.y + gap > b.min.y)
                        return false;
                return true;
            };
            const Point centre{(view.min.x + view.max.x) / 2 - room.x / 2, (view.min.y + view.max.y) / 2 - room.y / 2};
            // Rings of growing distance around the centre, nearest first, kept in view.
            const int rings = (int)(std::max(view.max.x - view.min.x, view.max.y - view.min.y) / step);
            for (int r = 0; r <= rings; r++)
            {
                Point best;
                float best_d = -1;
                for (int i = -r; i <= r; i++)
                    for (int j = -r; j <= r; j++)
                    {
                        if (std::max(std::abs(i), std::abs(j)) != r)
                            continue;
                        const Point p{centre.x + i * step, centre.y + j * step};
                        if (p.x < view.min.x || p.y < view.min.y || p.x + room.x > view.max.x || p.y + room.y > view.max.y || !free(p))
                            continue;
                        const float d = (float)(i * i + j * j);
                        if (best_d < 0 || d < best_d)
                            best = p, best_d = d;
                    }
                if (best_d >= 0)
                    return best;
            }
            // A view full of nodes: down and to the right of the centre, past the last added.
            const float shift = step * (float)(added.size() + 1);
            return {centre.x + shift, centre.y + shift};
        }

        void drawAddNodePopup(const std::function<void()> &entries)
        {
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right))
                ImGui::OpenPopup("##popuprightclickflowgraph");
            if (ImGui::BeginPopup("##popuprightclickflowgraph"))
            {
                if (ImGui::BeginMenu("Add Node"))
                {
                    entries();
                    ImGui::EndMenu();
                }
                ImGui::EndPopup();
            }
        }
    } // namespace widgets
} // namespace corvane
