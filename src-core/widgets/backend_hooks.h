#pragma once

// What the core's user interface needs from the program that owns the window. The
// graphical program fills these at start-up, before the first frame; in every other program
// they stay empty, and calling an empty one throws std::bad_function_call.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace backend
{
    // A dialog filter: the name shown, then its patterns separated by spaces ("*.png *.jpg").
    using DialogFilters = std::vector<std::pair<std::string, std::string>>;

    // Called after the font atlas was rebuilt, so the program refreshes its font texture.
    extern std::function<void()> rebuildFonts;
    // Moves the cursor to (x, y) of the window, plus the offsets below.
    extern std::function<void(int, int)> setMousePos;
    // Begins a frame; returns the window size (width, height) in screen units.
    extern std::function<std::pair<int, int>()> beginFrame;
    // Renders and presents the frame.
    extern std::function<void()> endFrame;
    // Sets the window icon from 8-bit RGBA pixels, rows from the top.
    extern std::function<void(unsigned char *rgba, int width, int height)> setIcon;

    // The native dialogs. Each blocks the calling thread (which may be a worker) until the
    // user answers, and returns the chosen path, or an empty string when cancelled.
    extern std::function<std::string(std::string default_path)> selectFolderDialog;
    extern std::function<std::string(DialogFilters filters, std::string default_path)> selectFileDialog;
    extern std::function<std::string(DialogFilters filters, std::string default_path, std::string default_name)> saveFileDialog;

    // Opens an address (http, https or mailto) in the desktop's browser or mail program,
    // without waiting for it. Never through a shell.
    extern std::function<void(std::string url)> openUrl;

    // The content scale of the display the window is on.
    extern float device_scale;
    // Added by setMousePos to the position it is asked for.
    extern float mouse_set_offset_x;
    extern float mouse_set_offset_y;
} // namespace backend
