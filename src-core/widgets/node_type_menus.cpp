#include "widgets/node_type_menus.h"

#include "utils/strings.h"

#include <imgui.h>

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
    } // namespace widgets
} // namespace corvane
