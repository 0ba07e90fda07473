#include "handlers/product/tasked_button.h"

#include "widgets/style.h"

#include <imgui.h>

namespace corvane
{
    namespace utils
    {
        TaskedButton::~TaskedButton()
        {
            if (thread.joinable())
                thread.join();
        }

        void TaskedButton::start(std::function<void()> action)
        {
            if (thread.joinable())
                thread.join();
            // Marked running before the thread exists: a press on the next frame must find the
            // button disabled, never join a run still in progress on the drawing thread.
            running = true;
            thread = std::thread([this, action]() {
                action();
                running = false;
            });
        }

        bool TaskedButton::draw(const char *label, std::function<void()> action)
        {
            const bool busy = running;
            if (busy)
                style::beginDisabled();
            const bool pressed = ImGui::Button(label) && !busy;
            if (pressed)
                start(std::move(action));
            if (busy)
                style::endDisabled();
            return pressed;
        }
    } // namespace utils
} // namespace corvane
