#pragma once

// The window's display can go away under the program: its X server ends, or a remote
// session that carried it drops. Xlib's answer is exit() on the thread that found out, while
// the pipelines and the core's threads still run and static destructors pull their objects
// away. Nor can that thread go on: Xlib, the OpenGL driver and GLFW, in the middle of a call,
// may spin or crash once their connection is gone. So the thread that found the loss stays
// where it is, parked for good, and a thread kept for the purpose carries out the stop the
// program installed.

#include <signal.h>
#include <string>

namespace corvane
{
    namespace ui
    {
        // Takes the loss of GLFW's display as a call of `stop` on a thread of its own instead
        // of Xlib's exit(); `stop` must end the process. Call once, right after GLFW was
        // initialised (which opens the display), from the thread that makes the window's calls.
        void watchDisplayLoss(void (*stop)());
        // The display's name, as ":0" or "host:10.0"; empty before watchDisplayLoss().
        const std::string &displayName();

        // While it lives, the window's thread runs a command (a benchmark, say) and makes no
        // call on the display, so nothing there would hear of its loss until the command ends:
        // the connection is looked at from outside meanwhile, and a broken one is the loss.
        // Should the loss be taken so, the window's thread stays here as the command returns,
        // as it would inside the call that found the loss.
        class DisplayAside
        {
        public:
            DisplayAside();
            ~DisplayAside();
            DisplayAside(const DisplayAside &) = delete;
            DisplayAside &operator=(const DisplayAside &) = delete;
        };

        // While it lives, a fault on the window's thread once the display's connection has
        // broken is the display's loss too. Mesa's GLX reads some replies over that
        // connection without Xlib, so no I/O error handler hears of the loss, and it then
        // reads the reply that never came: it is held around the window's creation, where it
        // does. Any other fault ends the process as it would have.
        class DisplayLossFaults
        {
        public:
            DisplayLossFaults();
            ~DisplayLossFaults();
            DisplayLossFaults(const DisplayLossFaults &) = delete;
            DisplayLossFaults &operator=(const DisplayLossFaults &) = delete;

        private:
            struct sigaction previous_segv, previous_bus;
        };
    } // namespace ui
} // namespace corvane
