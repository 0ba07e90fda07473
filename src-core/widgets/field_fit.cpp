#include "widgets/field_fit.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

namespace corvane
{
    namespace widgets
    {
        namespace
        {
            // The id the field will take, looked up without marking it alive, as ImGui::GetID
            // does: a field with step buttons is a group that reports an edit of its text box
            // only when the box itself is the first to keep the active id alive in the frame,
            // and fails an assertion otherwise.
            ImGuiID fieldId(const char *label) { return ImGui::GetCurrentWindow()->GetIDNoKeepAlive(label); }

            // Draws a one-line field through `draw`, whose text box (`text_id`, `text_width`
            // wide, at the start of what `draw` lays out) reads `shown` while it is not edited:
            // when `shown` is wider than the box, the box's own text is hidden and `shown` is
            // written ending with an ellipsis instead, whole in a tooltip while the box is
            // hovered. The field's label and step buttons are drawn as ever.
            template <typename Draw>
            bool drawShowingCut(ImGuiID text_id, float text_width, const std::string &shown, Draw draw)
            {
                const ImGuiStyle &st = ImGui::GetStyle();
                const float room = text_width - 2 * st.FramePadding.x;
                // While edited, the field scrolls its text as the caret moves: nothing is hidden.
                const bool cut = GImGui->ActiveId != text_id && ImGui::CalcTextSize(shown.c_str()).x > room;
                ImDrawList *list = ImGui::GetWindowDrawList();
                const int first = list->VtxBuffer.Size;
                const bool changed = draw();
                if (!cut)
                    return changed;
                const ImVec2 frame = ImGui::GetItemRectMin();
                // The box's text is hidden where it was drawn: its glyphs (each a quad of four
                // vertices textured from the font, where frames and edges take the atlas's
                // white pixel) that begin inside the box. The label's and the buttons' lie
                // beyond it.
                const ImVec2 white = GImGui->DrawListSharedData.TexUvWhitePixel;
                const float box_right = frame.x + text_width;
                ImDrawVert *vertices = list->VtxBuffer.Data;
                for (int i = first; i < list->VtxBuffer.Size;)
                {
                    if (vertices[i].uv.x == white.x && vertices[i].uv.y == white.y)
                    {
                        i++;
                        continue;
                    }
                    const int end = std::min(i + 4, list->VtxBuffer.Size);
                    if (vertices[i].pos.x < box_right)
                        for (int k = i; k < end; k++)
                            vertices[k].col &= ~IM_COL32_A_MASK;
                    i = end;
                }
                const ImVec2 at(frame.x + st.FramePadding.x, frame.y + st.FramePadding.y);
                const float right = box_right - st.FramePadding.x;
                ImGui::RenderTextEllipsis(list, at, ImVec2(right, at.y + ImGui::GetFontSize()), right, right, shown.c_str(), nullptr, nullptr);
                // The box alone: over a step button the tooltip would hide what it steps.
                if (GImGui->HoveredId == text_id && !GImGui->HoveredIdDisabled)
                    ImGui::SetTooltip("%s", shown.c_str());
                return changed;
            }
        } // namespace

        bool InputTextShowingCut(const char *label, std::string *text, ImGuiInputTextFlags flags)
        {
            return drawShowingCut(fieldId(label), ImGui::CalcItemWidth(), *text, [&] { return ImGui::InputText(label, text, flags); });
        }

        bool InputScalarShowingCut(const char *label, ImGuiDataType type, void *value, const void *step, const void *step_fast, const char *format,
                                   ImGuiInputTextFlags flags)
        {
            if (format == nullptr)
                format = ImGui::DataTypeGetInfo(type)->PrintFmt;
            char shown[64];
            ImGui::DataTypeFormatString(shown, sizeof(shown), type, value, format);
            // With step buttons the field is a text box of its own under the label's id,
            // followed by the buttons, in the width given to the whole.
            ImGuiID text_id;
            float text_width = ImGui::CalcItemWidth();
            if (step != nullptr)
            {
                ImGui::PushID(label);
                text_id = fieldId("");
                ImGui::PopID();
                text_width = std::max(1.0f, text_width - 2 * (ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x));
            }
            else
                text_id = fieldId(label);
            return drawShowingCut(text_id, text_width, shown, [&] { return ImGui::InputScalar(label, type, value, step, step_fast, format, flags); });
        }

        bool InputIntShowingCut(const char *label, int *value, int step, int step_fast)
        {
            return InputScalarShowingCut(label, ImGuiDataType_S32, value, step > 0 ? &step : nullptr, step_fast > 0 ? &step_fast : nullptr, "%d");
        }

        bool InputDoubleShowingCut(const char *label, double *value, const char *format)
        {
            // Dear ImGui's own double field takes an exponent too.
            return InputScalarShowingCut(label, ImGuiDataType_Double, value, nullptr, nullptr, format, ImGuiInputTextFlags_CharsScientific);
        }
    } // namespace widgets
} // namespace corvane
