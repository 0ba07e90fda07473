#include "widgets/window_fit.h"

#include <imgui_internal.h>

#include <algorithm>

namespace corvane
{
    WindowPlace insideDisplay(WindowPlace window, ImVec2 display, ImVec2 margin)
    {
        if (window.pos.x >= 0 && window.pos.y >= 0 && window.pos.x + window.size.x <= display.x && window.pos.y + window.size.y <= display.y)
            return window;
        const ImVec2 room(std::max(0.0f, display.x - 2 * margin.x), std::max(0.0f, display.y - 2 * margin.y));
        window.size = ImVec2(std::min(window.size.x, room.x), std::min(window.size.y, room.y));
        window.pos = ImVec2(std::clamp(window.pos.x, margin.x, margin.x + room.x - window.size.x), std::clamp(window.pos.y, margin.y, margin.y + room.y - window.size.y));
        return window;
    }

    namespace widgets
    {
        ImVec2 displayRoom()
        {
            const ImVec2 display = ImGui::GetIO().DisplaySize, margin = ImGui::GetStyle().DisplaySafeAreaPadding;
            return ImVec2(std::max(0.0f, display.x - 2 * margin.x), std::max(0.0f, display.y - 2 * margin.y));
        }

        void keepInsideDisplay(ImGuiWindow *window)
        {
            const ImGuiContext &g = *GImGui;
            const WindowPlace now{window->Pos, window->SizeFull};
            const WindowPlace fit = insideDisplay(now, g.IO.DisplaySize, g.Style.DisplaySafeAreaPadding);
            if (fit.size.x != now.size.x || fit.size.y != now.size.y)
                ImGui::SetWindowSize(window, fit.size);
            if (fit.pos.x != now.pos.x || fit.pos.y != now.pos.y)
                ImGui::SetWindowPos(window, fit.pos);
        }

        void nextWindowWithinDisplay(const char *name, ImVec2 size, ImGuiCond cond, ImVec2 min_size)
        {
            const ImVec2 room = displayRoom();
            ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(min_size.x, room.x), std::min(min_size.y, room.y)), room);
            if (size.x > 0 || size.y > 0)
                ImGui::SetNextWindowSize(ImVec2(std::min(size.x, room.x), std::min(size.y, room.y)), cond);
            // Its place is known once it has been shown: a window first placed by Dear ImGui
            // (or by the settings of an earlier run) is moved in from then on, and one that
            // grows with what it shows moves up to stay whole.
            if (ImGuiWindow *window = ImGui::FindWindowByName(name); window != nullptr && window->WasActive)
                keepInsideDisplay(window);
        }
    } // namespace widgets
} // namespace corvane
