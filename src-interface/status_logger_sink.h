#pragma once

// The status bar along the bottom of the main window: the last message of level info or
// above (without the source position errors carry), a log window on click, and an activity indicator while background work runs.

#include "widgets/logger_sink_widget.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace corvane
{
    class StatusLoggerSink : public widgets::LoggerSinkWidget
    {
    private:
        std::mutex status_mtx; // guards the two texts, written on logging threads
        std::string last_message;
        std::string last_level_name;
        bool enabled;
        bool show_log = false;
        std::atomic<int> processing_count{0};

    public:
        // Reads "user_interface" > "status_bar"; a missing or non-boolean value throws the
        // JSON library's type error. Registers handlers on the event bus that are never
        // removed: the sink lives until the process ends.
        StatusLoggerSink();

        void receive(slog::LogMsg log) override;
        bool is_shown() const { return enabled; }
        // Draws the bar (and the log window when open); returns the bar's height, 0 when
        // nothing was drawn.
        int draw();

        // What the bar shows, for the window tests.
        std::string get_last_level_name();
        std::string get_last_message();
        int get_processing_count() const { return processing_count; }
        bool is_log_shown() const { return show_log; }
    };
} // namespace corvane
