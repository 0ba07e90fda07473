#include "notify_logger_sink.h"
#include "core/i18n.h"
#include "utils/strings.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>

namespace ImGui
{
    std::vector<ImGuiToast> notifications;

    int64_t NotificationClockNow()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    namespace
    {
        constexpr double FADE_SECONDS = 0.15;

        struct ToastLook
        {
            const char *icon; // one glyph of the icon font, UTF-8; null for none
            ImVec4 colour;
        };

        // The theme's green, yellow, red and cyan: they read on its toast background, where
        // full green, yellow and cyan were about 1.1 to 1.4 to 1 in the Light theme.
        ToastLook lookOf(int type)
        {
            switch (type)
            {
            case ImGuiToastType_Success:
                return {"\xef\x81\x98", style::theme.green.Value}; // U+F058
            case ImGuiToastType_Warning:
                return {"\xef\x81\xb1", style::theme.yellow.Value}; // U+F071
            case ImGuiToastType_Error:
                return {"\xef\x81\x97", style::theme.red.Value}; // U+F057
            case ImGuiToastType_Info:
                return {"\xef\x81\x9a", style::theme.cyan.Value}; // U+F05A
            default:
                return {nullptr, ImGui::GetStyleColorVec4(ImGuiCol_Text)};
            }
        }

        float opacityAt(double elapsed, double dismiss_time)
        {
            if (elapsed <= FADE_SECONDS)
                return (float)(elapsed / FADE_SECONDS);
            if (elapsed <= dismiss_time + FADE_SECONDS)
                return 1.0f;
            return (float)(1.0 - (elapsed - FADE_SECONDS - dismiss_time) / FADE_SECONDS);
        }
    } // namespace

    void RenderNotifications()
    {
        // A modal that opened in this frame is not yet known as blocking, and Dear ImGui
        // aborts when a new window begins beside it: the toasts wait one frame.
        ImGuiWindow *modal = ImGui::GetTopMostPopupModal();
        if (modal != nullptr && !modal->WasActive)
            return;
        const ImGuiViewport *viewport = ImGui::GetMainViewport();
        const float right = viewport->Pos.x + viewport->Size.x;
        const float bottom = viewport->Pos.y + viewport->Size.y;
        const int64_t now = NotificationClockNow();

        // One elapsed time per toast for the whole frame, so expiry and fading agree.
        std::vector<double> elapsed;
        std::vector<ImGuiToast> kept;
        for (auto &toast : notifications)
        {
            double e = (now - toast.creation_time) / 1e9;
            if (e > toast.dismiss_time + 2 * FADE_SECONDS)
                continue;
            kept.push_back(toast);
            elapsed.push_back(e);
        }
        notifications.swap(kept);

        float stacked = 0;
        for (size_t i = 0; i < notifications.size(); i++)
        {
            const ImGuiToast &toast = notifications[i];
            ImGui::PushStyleVar(ImGuiStyleVar_Alpha, opacityAt(elapsed[i], toast.dismiss_time));
            ImGui::SetNextWindowPos(ImVec2(right - 20, bottom - 20 - stacked), ImGuiCond_Always, ImVec2(1.0f, 1.0f));
            char name[32];
            std::snprintf(name, sizeof(name), "##TOAST%d", (int)i);
            ImGui::Begin(name, nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs);
            ImGuiUtils_BringCurrentWindowToFront();
            ImGui::PushTextWrapPos(right / 3.0f);

            ToastLook look = lookOf(toast.type);
            if (look.icon != nullptr)
            {
                ImGui::TextColored(look.colour, "%s", look.icon);
                if (!toast.title.empty())
                {
                    ImGui::SameLine();
                    ImGui::TextUnformatted(toast.title.c_str());
                }
            }
            else if (!toast.title.empty())
                ImGui::TextUnformatted(toast.title.c_str());
            else if (!toast.content.empty())
                ImGui::TextUnformatted(toast.content.c_str());

            if (!toast.content.empty() && (look.icon != nullptr || !toast.title.empty()))
            {
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 5);
                ImGui::Separator();
                ImGui::TextUnformatted(toast.content.c_str());
            }

            ImGui::PopTextWrapPos();
            stacked += ImGui::GetWindowHeight() + 10;
            ImGui::End();
            ImGui::PopStyleVar();
        }
    }
} // namespace ImGui

namespace corvane
{
    namespace
    {
        // The repeat count in a title "<title> (<n>)", or 0 when it has none. The title is
        // translated text: it is compared, never used as a format.
        int repeatCount(const std::string &title, const std::string &base)
        {
            const std::string prefix = base + " (";
            if (title.size() < prefix.size() + 2 || title.compare(0, prefix.size(), prefix) != 0 || title.back() != ')')
                return 0;
            std::string digits = title.substr(prefix.size(), title.size() - prefix.size() - 1);
            if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
                return 0;
            return std::atoi(digits.c_str());
        }
    } // namespace

    void NotifyLoggerSink::receive(slog::LogMsg log)
    {
        std::string title;
        int type;
        switch (log.level)
        {
        case slog::LOG_NOTICE:
            title = tr("Notice");
            type = ImGuiToastType_Info;
            break;
        case slog::LOG_WARN:
            title = tr("Warning");
            type = ImGuiToastType_Warning;
            break;
        case slog::LOG_ERROR:
            title = tr("Error");
            type = ImGuiToastType_Error;
            break;
        default:
            return;
        }
        // The log keeps where an error was raised; the user is shown what happened.
        log.text = shownText(withoutSourcePosition(log.text));

        std::lock_guard<std::mutex> lock(mutex);
        const int64_t now = ImGui::NotificationClockNow();
        for (auto &toast : ImGui::notifications)
        {
            if (toast.content != log.text || toast.type != type)
                continue;
            int n = repeatCount(toast.title, title);
            n = n > 0 ? n + 1 : 2;
            toast.title = title + " (" + std::to_string(n) + ")";
            // Back to full opacity with the whole display time ahead; a toast still fading in
            // keeps its time.
            if (now - toast.creation_time > 150000000)
                toast.creation_time = now - 150000000;
            return;
        }
        ImGuiToast toast;
        toast.type = type;
        toast.title = title;
        toast.content = log.text;
        toast.dismiss_time = 7.0;
        toast.creation_time = now;
        ImGui::notifications.push_back(toast);
    }
} // namespace corvane
