#pragma once

// A button whose action runs on a thread of its own, greyed out while the action runs.

#include <atomic>
#include <functional>
#include <thread>

namespace corvane
{
    namespace utils
    {
        class TaskedButton
        {
        public:
            std::thread thread;
            std::atomic<bool> running{false};

        public:
            TaskedButton() = default;
            TaskedButton(const TaskedButton &) = delete;
            TaskedButton &operator=(const TaskedButton &) = delete;
            // Waits for a running action.
            ~TaskedButton();

            // Draws the button for one frame; a press starts `action` on a new thread. True
            // when it started one.
            bool draw(const char *label, std::function<void()> action);
            // Starts `action` as a press does (the caller checked that none runs).
            void start(std::function<void()> action);
        };
    } // namespace utils
} // namespace corvane
