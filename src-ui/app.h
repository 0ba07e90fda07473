#pragma once

// The graphical program's life: start-up (window, hooks, Dear ImGui, loading screen, core,
// command line, main user interface, command), the render loop, and the ordered shutdown
// under a watchdog. main() runs the three in turn; a test host may run start-up and shutdown
// around frames of its own.

#include <csignal>

struct GLFWwindow;

namespace corvane
{
    namespace ui
    {
        // Set by the SIGINT and SIGTERM handler; ends the render loop.
        extern volatile std::sig_atomic_t signal_caught;

        void glfw_error_callback(int error, const char *description);
        void glfw_drop_callback(GLFWwindow *window, int count, const char **paths);
        void window_content_scale_callback(GLFWwindow *window, float horizontal_scale, float vertical_scale);
        void sig_handler_ui(int signal);

        // Everything up to the first frame of the main user interface, including the command
        // given, if any. Ends the process on the failures that cannot be carried on from.
        void startUp(int argc, char *argv[]);
        // Frames until the window is asked to close or a signal arrives.
        void renderLoop();
        // The ordered shutdown, under the exit watchdog; the process may then only end.
        void shutDown();
        // Flushes every stream and ends the process at once, running no destructor.
        [[noreturn]] void endProcess();
    } // namespace ui
} // namespace corvane
