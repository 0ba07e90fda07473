/*
 * Keeps one line of text with the moment it was set, and works out its age anew on each draw.
 * Setting a message restarts the clock; the draw that first finds it older than five seconds
 * clears the start time, after which drawing returns at once.
 */
#include "widgets/timed_message.h"

#include "core/error_text.h"

namespace corvane
{
    namespace widgets
    {
        void TimedMessage::set_message(ImColor colour, std::string text)
        {
            if (!start)
                start = std::make_unique<std::chrono::steady_clock::time_point>();
            *start = std::chrono::steady_clock::now();
            // Errors carry where they were raised for the log; the line says what happened.
            message = withoutSourcePosition(text);
            color = colour;
            in_text_colour = false;
        }

        void TimedMessage::set_text_message(std::string text)
        {
            // The white itself is not shown; its full alpha is what the fade starts from. The flag
            // is set afterwards because set_message clears it.
            set_message(ImColor(1.0f, 1.0f, 1.0f, 1.0f), std::move(text));
            in_text_colour = true;
        }

        void TimedMessage::draw()
        {
            if (!start)
                return;
            const double age = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - *start).count() / 1e9;
            if (age > 5)
            {
                start.reset();
                return;
            }
            // At an age of 4.25 s the alpha is 0.75.
            if (age > 4)
                color.Value.w = (float)(1.0 - (age - 4.0));
            ImVec4 shown = color.Value;
            if (in_text_colour)
            {
                const float alpha = shown.w;
                shown = ImGui::GetStyleColorVec4(ImGuiCol_Text);
                shown.w *= alpha;
            }
            ImGui::SameLine();
            ImGui::TextColored(shown, "%s", message.c_str());
        }
    } // namespace widgets
} // namespace corvane
