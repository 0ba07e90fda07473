/*
 * Draws a slider, two step buttons and a label as a single item group. Both public forms hand
 * their Dear ImGui slider to one shared template as a lambda, so layout and clamping are the same
 * for int and float. The lambda and the buttons edit the caller's value through the same pointer.
 */
#include "widgets/stepped_slider.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace corvane::widgets
{
    namespace
    {
        template <typename T, typename Slider>
        bool stepped(const char *label, T *value, T min, T max, T step, Slider slider)
        {
            const ImGuiStyle &st = ImGui::GetStyle();
            const float button = ImGui::GetFrameHeight();
            const float spacing = st.ItemInnerSpacing.x;
            // The slider gives up room for the buttons: an item width of 200, buttons of 20 and a
            // spacing of 4 leave 200 - 2 * 24 = 152. The floor of 1 matters because Dear ImGui
            // reads a negative width as an alignment to the right edge.
            const float slider_width = std::max(1.0f, ImGui::CalcItemWidth() - 2 * (spacing + button));

            ImGui::BeginGroup();
            ImGui::PushID(label);
            ImGui::SetNextItemWidth(slider_width);
            bool changed = slider("##slider");

            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(st.FramePadding.y, st.FramePadding.y));
            ImGui::PushButtonRepeat(true);
            ImGui::SameLine(0, spacing);
            if (ImGui::Button("-", ImVec2(button, button)))
            {
                *value = std::max(min, (T)(*value - step));
                // A button does not mark itself as edited; without this the group would not report
                // button steps as edits.
                ImGui::MarkItemEdited(GImGui->ActiveId);
                changed = true;
            }
            ImGui::SameLine(0, spacing);
            if (ImGui::Button("+", ImVec2(button, button)))
            {
                *value = std::min(max, (T)(*value + step));
                ImGui::MarkItemEdited(GImGui->ActiveId);
                changed = true;
            }
            ImGui::PopButtonRepeat();
            ImGui::SameLine(0, spacing);
            // Text from "##" on is left out, so "Gain##2" shows as "Gain".
            ImGui::TextUnformatted(label, ImGui::FindRenderedTextEnd(label));
            ImGui::PopStyleVar();
            ImGui::PopID();
            ImGui::EndGroup();
            return changed;
        }
    } // namespace

    bool SteppedSliderInt(const char *label, int *value, int min, int max, int step, const char *format, int flags)
    {
        return stepped<int>(label, value, min, max, step, [&](const char *id) { return ImGui::SliderInt(id, value, min, max, format, flags); });
    }

    bool SteppedSliderFloat(const char *label, float *value, float min, float max, float step, const char *format, int flags)
    {
        const ImGuiIO &io = ImGui::GetIO();
        if (io.KeyShift)
            step /= 10.0f;
        else if (io.KeyCtrl)
            step /= 100.0f;
        return stepped<float>(label, value, min, max, step, [&](const char *id) { return ImGui::SliderFloat(id, value, min, max, format, flags); });
    }
} // namespace corvane::widgets
