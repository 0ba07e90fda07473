#pragma once

// A message shown after the previous item for 5 seconds, fading out during the last one.

#include <imgui.h>

#include <chrono>
#include <memory>
#include <string>

namespace corvane
{
    namespace widgets
    {
        class TimedMessage
        {
        public:
            ImColor color = ImColor(0.0f, 0.0f, 0.0f, 0.0f); // its alpha drops while fading
            std::unique_ptr<std::chrono::steady_clock::time_point> start; // null: nothing shown
            std::string message;

        public:
            // Shows `text` in `colour` (alpha included) from now on.
            void set_message(ImColor colour, std::string text);
            // On the same line as the previous item; nothing once 5 s have passed.
            void draw();
        };
    } // namespace widgets
} // namespace corvane
