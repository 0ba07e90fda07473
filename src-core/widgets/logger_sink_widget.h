#pragma once

#include "core/logger.h"

#include <imgui.h>

#include <deque>
#include <mutex>
#include <string>

namespace corvane
{
    namespace widgets
    {
        // The colour a log line of that level is written in: the theme's colour for it, the
        // text colour for trace and any level beyond critical.
        ImVec4 logLevelColour(int level);

        // A log sink that keeps the latest formatted lines and draws them, coloured by
        // level, into the current window. Messages arrive on any thread; draw() runs on the
        // user-interface thread.
        class LoggerSinkWidget : public slog::LoggerSink
        {
        public:
            struct LogLine
            {
                int level;
                std::string text; // as format_log writes it, without colour
            };

        protected:
            std::deque<LogLine> lines;
            std::mutex mtx;
            bool scroll_to_bottom = false;

        public:
            // Fewer lines than this are kept; the oldest go first.
            size_t max_lines = 1000;

            LoggerSinkWidget() { level = slog::LOG_TRACE; }
            void receive(slog::LogMsg log) override;
            void draw();

            // A copy of the kept lines, oldest first.
            std::deque<LogLine> get_lines();
        };
    } // namespace widgets
} // namespace corvane
