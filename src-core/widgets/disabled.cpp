/*
 * Brackets controls that take no input and look faded; each beginDisabled needs its endDisabled,
 * or the pushed flag and colours stay on the stacks.
 */
#include "widgets/style.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace style
{
    void beginDisabled()
    {
        ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
        ImGuiStyle &st = ImGui::GetStyle();
        ImGui::PushStyleColor(ImGuiCol_Text, st.Colors[ImGuiCol_TextDisabled]);
        for (ImGuiCol col : {ImGuiCol_Button, ImGuiCol_FrameBg})
        {
            ImVec4 c = st.Colors[col];
            c.w *= 0.33f;
            ImGui::PushStyleColor(col, c);
        }
    }

    void endDisabled()
    {
        // The text colour plus the two from the loop in beginDisabled; the counts must agree.
        ImGui::PopStyleColor(3);
        ImGui::PopItemFlag();
    }
} // namespace style
