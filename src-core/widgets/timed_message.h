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
            bool in_text_colour = false; // drawn in the style's text colour instead of `color`

        public:
            // Shows `text` in `colour` (alpha included) from now on, without the source
            // position an error's text ends with.
            void set_message(ImColor colour, std::string text);
            // Shows `text` in the text colour of the style it is drawn with, so it stays
            // readable when the theme changes while it shows.
            void set_text_message(std::string text);
            // On the same line as the previous item; nothing once 5 s have passed.
            void draw();
        };
    } // namespace widgets
} // namespace corvane
