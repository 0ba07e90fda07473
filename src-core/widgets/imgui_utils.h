#pragma once

#include <imgui.h>

#include <string>
#include <vector>

namespace corvane
{
    namespace imgui_utils
    {
        // Files dropped on the window, in the order the platform gives them.
        struct FileDropEvent
        {
            std::vector<std::string> files;
        };
    } // namespace imgui_utils
} // namespace corvane

// Moves the window being drawn to the front or the back of the display order (the back: unless
// it is the bottom-most visible window already).
void ImGuiUtils_BringCurrentWindowToFront();
void ImGuiUtils_SendCurrentWindowToBack();

// Whether the mouse is over the rectangle (screen space) in the window being drawn, and that
// window is the one under the mouse: a plot covered by another window takes no hover, shows
// no tooltip and takes no press. A widget of the window itself held down (a drag on the plot)
// does not take the hover away; one of another window held down (a slider dragged out over
// the plot) does.
bool ImGuiUtils_IsRectHovered(ImVec2 min, ImVec2 max, bool clip = true);

// Whether the field just drawn (text or number) lost the keyboard after its text was changed,
// so the new text is to be acted on: Enter, Tab or a click elsewhere. Escape is a change of
// mind: Dear ImGui gives the field its old text back and counts that as an edit that ended,
// but there is nothing to act on.
bool ImGuiUtils_EditCommitted();

// Whether Escape ended the edit of the field just drawn in this frame, giving it its old text
// back: Dear ImGui's number fields then report the old value as a change, which is no typing
// to act on (no move to the next field, no correction).
bool ImGuiUtils_EditReverted();

// Begins a row of a two-column table of labelled settings with its label, and moves to the
// value's column. The label wraps at its column's edge, so a column narrowed by a large
// interface scale shows it whole on two lines instead of cutting it at the value beside it;
// `tooltip`, when given, shows while the label is hovered.
void ImGuiUtils_TableRowLabel(const char *label, const char *tooltip = nullptr);

// ImGui::Button, pressed once by a double- or triple-click: the further clicks of the series
// are taken as the first one's, also when slow frames draw them too far apart for Dear ImGui
// to count them as one series (widgets/click_series.h). For buttons that open or add
// something, which a user may double-click out of habit.
bool ImGuiUtils_ButtonOnce(const char *label);

// A ring filling clockwise from the top with `progress` (0 to 1) and the percentage in its
// centre, over a grey disc. Draws over its area without reserving it: the caller lays it out.
void CircularProgressBar(const char *id, float progress, ImVec2 size, ImVec4 colour);
