/*
 * Slash-separated type titles are turned into nested menus or a nested tree. buildNodeTypeTree()
 * filters the titles and sorts them into categories, drawNodeTypeTree() draws such a level
 * recursively, and drawNodeTypeList() rebuilds the tree on every call and hands it to a drawing
 * function. nodeTypesInListOrder() walks an unfiltered tree of the same kind to get its order.
 */
#include "widgets/node_type_menus.h"

#include "utils/strings.h"
#include "widgets/style.h"

#include <imgui.h>

#include <map>

namespace corvane
{
    namespace widgets
    {
        bool nodeTypeMenuEntry(const std::vector<std::string> &parts, int depth)
        {
            if (depth < 0 || depth >= (int)parts.size())
                return false;
            // With the parts "Audio", "Filter" and "FIR", depths 0 and 1 open sub-menus and depth
            // 2 draws the item.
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
                // The [] creates missing levels: "Audio/Filter/FIR" ends as the label "FIR" under
                // Audio, then Filter, while a title without a slash stays in the root.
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
                // Repeated on each draw, so a category folded by hand during a search opens again.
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
                // Two types may share a label within a category; the type id keeps their ImGui ids
                // apart.
                ImGui::PushID(type.c_str());
                // NoTreePushOnOpen spares the TreePop() that an open node would otherwise need.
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
            // The root lives only until this call returns, so draw_level must not keep a reference
            // to it.
            draw_level(root, !search.empty());
            if (running)
                style::endDisabled();
        }

        std::vector<std::string> nodeTypesInListOrder(const std::map<std::string, std::string> &titles_by_type)
        {
            std::vector<std::string> order;
            // A std::function, since the lambda calls itself through the captured name.
            std::function<void(const NodeTypeCategory &)> walk = [&](const NodeTypeCategory &level) {
                // Sub-categories come before types, as in drawNodeTypeTree(); change both together
                // or the two orders part.
                for (auto &[name, sub] : level.categories)
                    walk(sub);
                for (auto &[type, label] : level.types)
                    order.push_back(type);
            };
            walk(buildNodeTypeTree(titles_by_type, ""));
            return order;
        }
    } // namespace widgets
} // namespace corvane
