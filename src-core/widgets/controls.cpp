/*
 * Draws four small Dear ImGui controls that store nothing themselves: motion comes from the
 * context's clock and last-active timer, and the values stay with the caller. The spinner, switch
 * and slider first register an item for layout or input, then paint over its area. A click or drag
 * is handled before the painting, so the new value shows in the same frame.
 */
#include "widgets/controls.h"
#include "widgets/style.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace corvane
{
    namespace widgets
    {
        bool Spinner(const char *label, float radius, int thickness, const ImU32 &colour)
        {
            ImGuiWindow *window = ImGui::GetCurrentWindow();
            if (window->SkipItems)
                return false;
            ImGuiContext &g = *GImGui;
            const ImGuiStyle &st = g.Style;
            const ImGuiID id = window->GetID(label);
            const ImVec2 pos = window->DC.CursorPos;
            const ImVec2 size(radius * 2, (radius + st.FramePadding.y) * 2);
            const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
            ImGui::ItemSize(bb, st.FramePadding.y);
            if (!ImGui::ItemAdd(bb, id))
                return false;

            const float t = (float)g.Time;
            const int segments = 30;
            // The start swings between 0 and 25 of 30 segments while the end stays at 27, so the
            // arc grows and shrinks but never closes or vanishes. At 25 it runs from 300 to 324
            // degrees, before the rotation is added.
            const int start = std::abs((int)(std::sin(t * 1.8f) * (segments - 5)));
            const float a_min = IM_PI * 2.0f * (float)start / (float)segments;
            const float a_max = IM_PI * 2.0f * (float)(segments - 3) / (float)segments;
            const ImVec2 centre(pos.x + radius, pos.y + radius + st.FramePadding.y);
            window->DrawList->PathClear();
            for (int i = 0; i < segments; i++)
            {
                const float a = a_min + ((float)i / (float)segments) * (a_max - a_min) + t * 8;
                window->DrawList->PathLineTo(ImVec2(centre.x + std::cos(a) * radius, centre.y + std::sin(a) * radius));
            }
            window->DrawList->PathStroke(colour, 0, (float)thickness);
            return true;
        }

        bool VerySmallButton(const char *label)
        {
            ImGuiContext &g = *GImGui;
            const ImVec2 padding = g.Style.FramePadding;
            // Changed in the shared style itself, so it must be put back before returning or later
            // widgets would lose their padding too.
            g.Style.FramePadding = ImVec2(0, 0);
            const bool pressed = ImGui::ButtonEx(label, ImVec2(0, 0), ImGuiButtonFlags_AlignTextBaseLine);
            g.Style.FramePadding = padding;
            return pressed;
        }
    } // namespace widgets
} // namespace corvane

void ToggleButton(const char *id, int *value)
{
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const float height = ImGui::GetFrameHeight() * 0.75f;
    // Twice the height, so the knob travels exactly one height: a frame height of 20 gives a 30 by
    // 15 switch whose knob cell starts at 0 or 15.
    const float width = ImGui::GetFrameHeight() * 1.5f;

    if (ImGui::InvisibleButton(id, ImVec2(width, height)))
        *value = *value ? 0 : 1;

    float t = *value ? 1.0f : 0.0f;
    ImGuiContext &g = *GImGui;
    const float ANIM_SPEED = 0.04f;
    if (g.LastActiveId == g.CurrentWindow->GetID(id))
    {
        const float progress = std::clamp(g.LastActiveIdTimer / ANIM_SPEED, 0.0f, 1.0f);
        t = *value ? progress : 1.0f - progress;
    }

    draw->AddRectFilled(p, ImVec2(p.x + width, p.y + height), ImGui::GetColorU32(ImGuiCol_FrameBg), 2.0f);
    const float knob_x = p.x + t * height;
    draw->AddRectFilled(ImVec2(knob_x + 2, p.y + 2), ImVec2(knob_x + height - 2, p.y + height - 2), ImGui::GetColorU32(ImGuiCol_SliderGrab), 2.0f);
}

void FancySlider(const char *label, const char *text, float *percentage, int width)
{
    const float frame = ImGui::GetFrameHeight();
    ImGui::BeginGroup();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::SetNextItemWidth((float)width);
    // One pixel of drag is worth 100 / width, so a drag across the whole control covers the whole
    // range: 0.5 per pixel at width 200. The max keeps a width of 0 from dividing by zero.
    ImGui::DragFloat(label, percentage, 100.0f / (float)std::max(1, width), 0.0f, 100.0f, "", ImGuiSliderFlags_AlwaysClamp);

    // style::beginDisabled fades the button colour but not the slider grab, so a disabled bar
    // takes the button colour to look faded.
    const bool disabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    const ImU32 bar = ImGui::GetColorU32(disabled ? ImGuiCol_Button : ImGuiCol_SliderGrab);
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const float left = pos.x + 2 * ui_scale;
    draw->AddRectFilled(ImVec2(left, pos.y + 0.15f * frame), ImVec2(left + ((float)width - 4 * ui_scale) * *percentage / 100.0f, pos.y + 0.85f * frame),
                        bar, 2.0f);
    const float text_width = ImGui::CalcTextSize(text).x;
    draw->AddText(ImVec2(pos.x + ((float)width - text_width) / 2, pos.y + 0.15f * frame), ImGui::GetColorU32(ImGuiCol_Text), text);
    ImGui::EndGroup();
}
