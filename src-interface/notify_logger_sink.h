#pragma once

// Toasts: notices, warnings and errors logged after start-up shown as small windows stacked
// in the bottom-right corner; each fades in, stays seven seconds and fades out. A repeat of
// the same message at the same level refreshes its toast and counts.

#include "core/error_text.h"
#include "core/logger.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

enum ImGuiToastType
{
    ImGuiToastType_None = 0,
    ImGuiToastType_Success = 1,
    ImGuiToastType_Warning = 2,
    ImGuiToastType_Error = 3,
    ImGuiToastType_Info = 4,
};

struct ImGuiToast
{
    int type = ImGuiToastType_None;
    std::string title;
    std::string content;
    double dismiss_time = 7.0;  // seconds at full opacity
    int64_t creation_time = 0;  // steady clock, ns; moved on repeats
};

namespace ImGui
{
    // The live toasts, oldest first; guarded by the notification sink's mutex.
    extern std::vector<ImGuiToast> notifications;

    // Erases expired toasts and draws the others, once per frame inside the frame, with the
    // sink's mutex held by the caller.
    void RenderNotifications();

    // Steady-clock nanoseconds, the time base of creation_time.
    int64_t NotificationClockNow();
} // namespace ImGui

namespace corvane
{
    class NotifyLoggerSink : public slog::LoggerSink
    {
    public:
        // Guards ImGui::notifications; the logger's lock, when held, is always taken first.
        std::mutex mutex;

        void receive(slog::LogMsg log) override;
    };
} // namespace corvane
