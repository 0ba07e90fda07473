#include "widgets/logger_sink_widget.h"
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

        void LoggerSinkWidget::receive(slog::LogMsg log)
        {
            if (log.level < level)
                return;
            std::string text = format_log(log, false, nullptr);
            std::lock_guard<std::mutex> lock(mtx);
            scroll_to_bottom = true;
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
                const char *split = begin + std::min(STAMP_LENGTH, line.text.size());
                ImGui::TextUnformatted(begin, split);
                ImGui::SameLine();
                const ImColor *colour = nullptr;
                switch (line.level)
                {
                case slog::LOG_TRACE:
                    ImGui::TextUnformatted(split, end);
                    continue;
                case slog::LOG_DEBUG:
                    colour = &style::theme.cyan;
                    break;
                case slog::LOG_INFO:
                    colour = &style::theme.green;
                    break;
                case slog::LOG_NOTICE:
                    colour = &style::theme.magenta;
                    break;
                case slog::LOG_WARN:
                    colour = &style::theme.yellow;
                    break;
                case slog::LOG_ERROR:
                    colour = &style::theme.red;
                    break;
                case slog::LOG_CRIT:
                    colour = &style::theme.fuchsia;
                    break;
                default:
                    ImGui::NewLine();
                    continue;
                }
                ImGui::PushStyleColor(ImGuiCol_Text, colour->Value);
                ImGui::TextUnformatted(split, end);
                ImGui::PopStyleColor();
            }
            if (scroll_to_bottom)
            {
                ImGui::SetScrollHereY(1.0f);
                scroll_to_bottom = false;
            }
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
