#pragma once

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

// Moves the window being drawn to the front or the back of the display order.
void ImGuiUtils_BringCurrentWindowToFront();
void ImGuiUtils_SendCurrentWindowToBack();
