/*
 * ImGui menu entries are drawn with a tooltip for the one under the mouse; the hover test refers
 * to the item drawn just before it.
 */
#include "widgets/menu_tooltip.h"

#include <imgui.h>

namespace corvane
{
    namespace widgets
    {
        bool BeginMenuTooltip(const char *label, const char *tooltip, bool enabled)
        {
            bool open = ImGui::BeginMenu(label, enabled);
            // The text goes through "%s" so that a percent sign in it is shown as written.
            if (!open && ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", tooltip);
            return open;
        }

        bool MenuItemTooltip(const char *label, const char *tooltip, const char *shortcut, bool selected, bool enabled)
        {
            bool chosen = ImGui::MenuItem(label, shortcut, selected, enabled);
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", tooltip);
            return chosen;
        }
    } // namespace widgets
} // namespace corvane
