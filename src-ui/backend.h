#pragma once

// The graphical program's implementations of the core's backend hooks, on GLFW, OpenGL and
// Dear ImGui, and the state they share with the program's start-up.

#include <functional>
#include <mutex>
#include <string>
#include <utility>

struct GLFWwindow;

namespace corvane
{
    namespace ui
    {
        // The one application window, set during start-up.
        extern GLFWwindow *window;
        // The window runs on the OpenGL 2.1 fallback context (OpenGL 2 renderer and texture
        // hooks then).
        extern bool fallback_gl;
        // Held by every frame begin and end, and for a moment by each native dialog.
        extern std::mutex glfw_frame_mtx;

        // Sets backend::device_scale and assigns every backend hook. Call once the window's
        // context is current, before the Dear ImGui context exists.
        void bindBackendFunctions();
        // The window's horizontal content scale over the frame-buffer scale.
        float funcDeviceScale();

        void funcRebuildFonts();
        void funcSetMousePos(int x, int y);
        std::pair<int, int> funcBeginFrame();
        void funcEndFrame();
        void funcSetIcon(unsigned char *rgba, int width, int height);
        // Starts "xdg-open" on the address, without a shell, and returns at once; a launch
        // that fails or ends with an error is logged ("Error opening URL!").
        void funcOpenUrl(std::string url);

        // For hosts that drive the window themselves (the screenshot harness): called inside
        // funcBeginFrame after the platform layer read the real input and before the frame
        // starts, so the host can put its own input into Dear ImGui's IO; and inside
        // funcEndFrame after the frame is rendered and before it is presented, with the
        // frame-buffer size, so the host can read the pixels back. Empty in the program.
        extern std::function<void()> frame_input_hook;
        extern std::function<void(int width, int height)> frame_rendered_hook;
    } // namespace ui
} // namespace corvane
