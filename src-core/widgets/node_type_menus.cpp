#include "widgets/node_type_menus.h"

#include "libs/imnodes/imnodes.h"
#include "utils/strings.h"
#include "widgets/style.h"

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

        void endGraphEditor()
        {
            ImNodes::EndNodeEditor();
            ImNodes::PopAttributeFlag();
            ImNodes::PopStyleVar(2);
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
