#pragma once

namespace corvane
{
    namespace widgets
    {
        // Dear ImGui's BeginMenu; while the menu is closed and its label hovered, the tooltip
        // shows. Returns whether the menu is open (end it with ImGui::EndMenu then).
        bool BeginMenuTooltip(const char *label, const char *tooltip, bool enabled = true);
        // Dear ImGui's MenuItem with a tooltip while it is hovered.
        bool MenuItemTooltip(const char *label, const char *tooltip, const char *shortcut = nullptr, bool selected = false, bool enabled = true);
    } // namespace widgets
} // namespace corvane
