#include "widgets/timed_message.h"

namespace corvane
{
    namespace widgets
    {
        void TimedMessage::set_message(ImColor colour, std::string text)
        {
            if (!start)
                start = std::make_unique<std::chrono::steady_clock::time_point>();
            *start = std::chrono::steady_clock::now();
            message = text;
            color = colour;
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
            if (age > 4)
                color.Value.w = (float)(1.0 - (age - 4.0));
            ImGui::SameLine();
            ImGui::TextColored(color.Value, "%s", message.c_str());
        }
    } // namespace widgets
} // namespace corvane
