/*
 * Log messages become formatted lines in a bounded queue, drawn with the message part coloured.
 * receive() drops messages below the sink's level, formats the rest and appends them on the
 * sender's thread, while draw() walks the queue; one mutex guards the queue and the scroll flag
 * for both. A new line sets that flag, and the next draw() scrolls to the end and clears it, so
 * the user can scroll back while nothing arrives.
 */
#include "widgets/logger_sink_widget.h"
#include "utils/strings.h"
#include "widgets/style.h"

#include <imgui.h>

#include <algorithm>

namespace corvane
{
    namespace widgets
    {
        namespace
        {
            // The "[HH:MM:SS - DD/MM/YYYY] " opening of every formatted line.
            constexpr size_t STAMP_LENGTH = 24;
        } // namespace

        ImVec4 logLevelColour(int level)
        {
            switch (level)
            {
            case slog::LOG_DEBUG:
                return style::theme.cyan.Value;
            case slog::LOG_INFO:
                return style::theme.green.Value;
            case slog::LOG_NOTICE:
                return style::theme.magenta.Value;
            case slog::LOG_WARN:
                return style::theme.yellow.Value;
            case slog::LOG_ERROR:
                return style::theme.red.Value;
            case slog::LOG_CRIT:
                return style::theme.fuchsia.Value;
            default:
                return ImGui::GetStyleColorVec4(ImGuiCol_Text);
            }
        }

        void LoggerSinkWidget::receive(slog::LogMsg log)
        {
            if (log.level < level)
                return;
            // Kept, and drawn, as shown: a message may quote a file's text of megabytes.
            log.text = shownText(log.text);
            // Formatted before the lock is taken, so that a long message does not hold up draw().
            std::string text = format_log(log, false, nullptr);
            std::lock_guard<std::mutex> lock(mtx);
            scroll_to_bottom = true;
            // Added before the trim, so the size test counts it: with a limit of 1000, the 1000th
            // line pushes out the oldest and 999 stay.
            lines.push_back({log.level, std::move(text)});
            // A loop, not a single removal: the limit may have been lowered meanwhile.
            while (!lines.empty() && lines.size() >= max_lines)
                lines.pop_front();
        }

        void LoggerSinkWidget::draw()
        {
            std::lock_guard<std::mutex> lock(mtx);
            for (auto &line : lines)
            {
                const char *begin = line.text.c_str();
                const char *end = begin + line.text.size();
                // A line shorter than the stamp, say 10 characters, splits at its own end, which
                // leaves an empty message instead of a pointer past the text.
                const char *split = begin + std::min(STAMP_LENGTH, line.text.size());
                ImGui::TextUnformatted(begin, split);
                ImGui::SameLine();
                if (line.level < slog::LOG_TRACE || line.level > slog::LOG_CRIT)
                {
                    // Takes back the SameLine() above; without it the next line's stamp would go
                    // on in this row.
                    ImGui::NewLine();
                    continue;
                }
                ImGui::PushStyleColor(ImGuiCol_Text, logLevelColour(line.level));
                ImGui::TextUnformatted(split, end);
                ImGui::PopStyleColor();
            }
            if (scroll_to_bottom)
            {
                ImGui::SetScrollHereY(1.0f);
                scroll_to_bottom = false;
            }
            // Set after the test above, so a window that has just appeared scrolls on its next
            // draw().
            if (ImGui::IsWindowAppearing())
                scroll_to_bottom = true;
        }

        std::deque<LoggerSinkWidget::LogLine> LoggerSinkWidget::get_lines()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return lines;
        }
    } // namespace widgets
} // namespace corvane
