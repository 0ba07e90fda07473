#pragma once

// Windows kept within the display: a size asked for at a large interface scale (or in a small
// program window) would otherwise put a window's close button and its bottom out of reach,
// to be found only by dragging its title across the screen.

#include <imgui.h>

struct ImGuiWindow;

namespace corvane
{
    // A window's place: its top-left corner and its size, in pixels.
    struct WindowPlace
    {
        ImVec2 pos, size;
    };
    // The place a window takes to lie inside a display of `display` size: left as it is when
    // it does, else shrunk to the display less `margin` on each side and moved in.
    WindowPlace insideDisplay(WindowPlace window, ImVec2 display, ImVec2 margin);

    namespace widgets
    {
        // The largest window the display holds: its size less Dear ImGui's safe-area margin on
        // each side (never negative).
        ImVec2 displayRoom();

        // Brings a window inside the display, shrinking it first when it is larger.
        void keepInsideDisplay(ImGuiWindow *window);

        // Before the Begin of the window `name` (its full name, "###" part included): its size
        // as SetNextWindowSize with `cond` (none when `size` is 0 by 0) and its least size
        // `min_size` (as a size constraint), each no larger than the display; the window is
        // never made larger than the display, and from its second frame on it is kept inside
        // it, so its title bar, close button and bottom stay in reach.
        void nextWindowWithinDisplay(const char *name, ImVec2 size = ImVec2(0, 0), ImGuiCond cond = 0, ImVec2 min_size = ImVec2(0, 0));
    } // namespace widgets
} // namespace corvane
