#include "widgets/field_fit.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

namespace corvane
{
    namespace widgets
    {
        float numberFieldWidth(const std::string &value, bool with_steps)
        {
            const ImGuiStyle &st = ImGui::GetStyle();
            // One pixel more than the text: the field clips at its inner edge.
            float needed = ImGui::CalcTextSize(value.c_str()).x + 2 * st.FramePadding.x + 1;
            if (with_steps)
                needed += 2 * (ImGui::GetFrameHeight() + st.ItemInnerSpacing.x);
            return std::max(ImGui::CalcItemWidth(), needed);
        }

        namespace
        {
            // Draws a one-line field through `draw`, whose text reads `shown` while it is not
            // edited: when `shown` is wider than the field, the field's own text is hidden and
            // `shown` is written ending with an ellipsis instead, whole in a tooltip on hover.
            template <typename Draw>
            bool drawShowingCut(const char *label, const std::string &shown, Draw draw)
            {
                const ImGuiStyle &st = ImGui::GetStyle();
                const float width = ImGui::CalcItemWidth();
                const float room = width - 2 * st.FramePadding.x;
                // While edited, the field scrolls its text as the caret moves: nothing is hidden.
                const bool cut = GImGui->ActiveId != ImGui::GetID(label) && ImGui::CalcTextSize(shown.c_str()).x > room;
                if (cut)
                    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 0));
                const bool changed = draw();
                if (!cut)
                    return changed;
                ImGui::PopStyleColor();
                const ImVec2 frame = ImGui::GetItemRectMin();
                const ImVec2 at(frame.x + st.FramePadding.x, frame.y + st.FramePadding.y);
                const float right = frame.x + width - st.FramePadding.x;
                ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), at, ImVec2(right, at.y + ImGui::GetFontSize()), right, right, shown.c_str(), nullptr,
                                          nullptr);
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s", shown.c_str());
                return changed;
            }
        } // namespace

        bool InputTextShowingCut(const char *label, std::string *text, ImGuiInputTextFlags flags)
        {
            return drawShowingCut(label, *text, [&] { return ImGui::InputText(label, text, flags); });
        }

        bool InputIntShowingCut(const char *label, int *value)
        {
            return drawShowingCut(label, std::to_string(*value), [&] { return ImGui::InputInt(label, value, 0, 0); });
        }

        bool InputDoubleShowingCut(const char *label, double *value, const char *format)
        {
            char shown[64];
            ImFormatString(shown, sizeof(shown), format, *value);
            return drawShowingCut(label, shown, [&] { return ImGui::InputDouble(label, value, 0, 0, format); });
        }
    } // namespace widgets
} // namespace corvane
