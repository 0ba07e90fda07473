#pragma once

#include "core/logger.h"

#include <cstdint>
#include <string>
#include <thread>

namespace corvane
{
    // The loading screen while the core starts: a log sink that draws a whole frame (icon,
    // title, subtitle and the message) for each informational message logged by the thread
    // that created it. Create it on the thread owning the window and the Dear ImGui context,
    // after the backend and texture hooks and the fonts exist; it also sets the window icon.
    class LoadingScreenSink : public slog::LoggerSink
    {
    private:
        uintptr_t icon_texture = 0;
        std::string title;
        std::string slogan;
        std::thread::id owner_thread;

    public:
        LoadingScreenSink();
        ~LoadingScreenSink();
        LoadingScreenSink(const LoadingScreenSink &) = delete;
        LoadingScreenSink &operator=(const LoadingScreenSink &) = delete;

        void receive(slog::LogMsg log) override;
        // Draws and presents one loading frame showing `text` as it is (not a format).
        void push_frame(std::string text);
    };
} // namespace corvane
