#include "widgets/imgui_utils.h"

#include "utils/strings.h"
#include "widgets/click_series.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstdio>

void ImGuiUtils_BringCurrentWindowToFront() { ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow()); }

bool ImGuiUtils_IsRectHovered(ImVec2 min, ImVec2 max, bool clip)
{
    // A press held on an item of another window (a slider dragged out over the plot) keeps the
    // pointer for that item; a text field merely being typed into does not.
    const ImGuiContext &g = *GImGui;
    if (g.ActiveId != 0 && ImGui::IsAnyMouseDown())
    {
        const ImGuiWindow *window = ImGui::GetCurrentWindow(), *holder = g.ActiveIdWindow;
        while (holder != nullptr && holder != window && (holder->Flags & ImGuiWindowFlags_ChildWindow))
            holder = holder->ParentWindow;
        if (holder != window)
            return false;
    }
    return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && ImGui::IsMouseHoveringRect(min, max, clip);
}

bool ImGuiUtils_EditCommitted() { return ImGui::IsItemDeactivatedAfterEdit() && !ImGuiUtils_EditReverted(); }

bool ImGuiUtils_EditReverted()
{
    // The field ends its edit in the very frame Escape goes down, with the key state Dear
    // ImGui itself tested.
    return ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
}

void ImGuiUtils_TableRowLabel(const char *label, const char *tooltip)
{
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::PushTextWrapPos(0.0f); // the cell's right edge
    ImGui::TextUnformatted(corvane::shownText(label).c_str());
    ImGui::PopTextWrapPos();
    if (tooltip != nullptr && tooltip[0] != '\0' && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tooltip);
    ImGui::TableSetColumnIndex(1);
}

bool ImGuiUtils_ButtonOnce(const char *label)
{
    const ImGuiID id = ImGui::GetID(label);
    corvane::widgets::ClickSeries series = corvane::widgets::ClickSeries::load(id);
    series.newFrame();
    const bool pressed = ImGui::Button(label);
    // Released from the second (or later) press of a series: the first one pressed it. Dear
    // ImGui's count sees the series when its frames were quick, the series' own bound when
    // they were not.
    const bool rest = series.pressIsRestOfSeries() || (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && ImGui::GetIO().MouseClickedLastCount[ImGuiMouseButton_Left] > 1);
    const bool acts = pressed && !rest;
    if (acts)
        series.acted();
    series.store(id);
    return acts;
}

void ImGuiUtils_SendCurrentWindowToBack()
{
    ImGuiWindow *window = ImGui::GetCurrentWindow();
    // The bottom-most visible top-level window; nothing to do when that is this one already.
    for (ImGuiWindow *w : GImGui->Windows)
    {
        if ((w->Flags & ImGuiWindowFlags_ChildWindow) || !(w->Active || w->WasActive) || w->Hidden)
            continue;
        if (w == window)
            return;
        break;
    }
    ImGui::BringWindowToDisplayBack(window);
}

void CircularProgressBar(const char *id, float progress, ImVec2 size, ImVec4 colour)
{
    ImGuiWindow *window = ImGui::GetCurrentWindow();
    if (window->SkipItems)
        return;
    ImGui::BeginGroup();
    ImGui::PushID(id);
    const float r = std::min(size.x, size.y) / 2;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 centre(pos.x + r, pos.y + r);
    ImDrawList *dl = window->DrawList;
    dl->AddCircleFilled(centre, r + 5, ImGui::GetColorU32(ImVec4(0.2f, 0.2f, 0.2f, 0.8f)), 32);
    if (progress > 0)
    {
        dl->PathArcTo(centre, r, -IM_PI / 2, 2 * IM_PI * progress - IM_PI / 2, 32);
        dl->PathStroke(ImGui::GetColorU32(colour), 0, 10);
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f%%", progress * 100);
    const ImVec2 text_size = ImGui::CalcTextSize(text);
    dl->AddText(ImVec2(centre.x - text_size.x / 2, centre.y - text_size.y / 2), ImGui::GetColorU32(ImGuiCol_Text, 1.0f), text);
    ImGui::PopID();
    ImGui::EndGroup();
}
