/*
 * Feeds a one-line status display from the logger and draws it frame by frame. Logging threads
 * hand messages to receive, which stores a level name and a shortened text under status_mtx; draw
 * copies both under the same lock and lays them out. Two event-bus handlers raise and lower an
 * atomic counter, and while it is above zero draw paints moving stripes in the right quarter of
 * the bar. A click on the message opens the log window, whose height is reduced by the bar's so
 * that it ends where the bar begins.
 */
#include "status_logger_sink.h"
#include "core/config.h"
#include "core/event_bus.h"
#include "core/error_text.h"
#include "core/i18n.h"
#include "core/ui_events.h"
#include "utils/strings.h"
#include "widgets/imgui_compat.h"
#include "widgets/style.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace corvane
{
    namespace
    {
        // Levels outside the five listed give an empty string; receive drops trace and debug
        // before it asks for a name.
        const char *levelName(int level)
        {
            switch (level)
            {
            case slog::LOG_INFO:
                return "Info";
            case slog::LOG_NOTICE:
                return "Notice";
            case slog::LOG_WARN:
                return "Warning";
            case slog::LOG_ERROR:
                return "Error";
            case slog::LOG_CRIT:
                return "Critical";
            default:
                return "";
            }
        }

        // The message as one item ending before `cell_end` (a window x): its first line, cut
        // with an ellipsis where it would run into the next cell. Whether anything was left out.
        bool messageInCell(const std::string &message, float cell_end)
        {
            const char *begin = message.c_str(), *end = begin + message.size();
            const char *line_end = std::find(begin, end, '\n');
            const ImVec2 full = ImGui::CalcTextSize(begin, line_end);
            // Where plain text of this line would start (the bar aligns its text to frames).
            const ImVec2 at(ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y + ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset);
            const float room = std::max(0.0f, cell_end - ImGui::GetCursorPosX());
            const ImRect box(at, ImVec2(at.x + std::min(full.x, room), at.y + full.y));
            ImGui::ItemSize(box.GetSize(), 0.0f); // as plain text is laid out
            // A clipped item is not drawn, but the caller still learns whether the text was
            // shortened.
            if (!ImGui::ItemAdd(box, 0))
                return full.x > room || line_end != end;
            // Clipped across only: glyphs reaching above or below the line keep their shape.
            ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), box.Min, ImVec2(box.Max.x, box.Max.y + full.y), box.Max.x, box.Max.x, begin, line_end, &full);
            return full.x > room || line_end != end;
        }

        double secondsNow()
        {
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        }
    } // namespace

    StatusLoggerSink::StatusLoggerSink()
    {
        enabled = corvane_cfg.getSettingValue("user_interface", "status_bar").get<bool>();
        eventBus->register_handler<SetIsProcessingEvent>([this](const SetIsProcessingEvent &) { processing_count++; });
        eventBus->register_handler<SetIsDoneProcessingEvent>([this](const SetIsDoneProcessingEvent &) {
            // Decrements without going below zero: a failed exchange reloads count and the loop
            // tests it again, so a "done" event with no matching start leaves the counter at 0.
            int count = processing_count.load();
            while (count > 0 && !processing_count.compare_exchange_weak(count, count - 1))
            {
            }
        });
    }

    void StatusLoggerSink::receive(slog::LogMsg log)
    {
        // The log window's base class gets every message, trace and debug included; the filter
        // below concerns the bar alone.
        LoggerSinkWidget::receive(log);
        if (log.level == slog::LOG_TRACE || log.level == slog::LOG_DEBUG)
            return;
        // Both texts change under one lock, so draw cannot pair the level of one message with the
        // text of another.
        std::lock_guard<std::mutex> lock(status_mtx);
        last_level_name = levelName(log.level);
        // The log window keeps where an error was raised; the bar shows what happened.
        last_message = shownText(withoutSourcePosition(log.text));
    }

    std::string StatusLoggerSink::get_last_level_name()
    {
        std::lock_guard<std::mutex> lock(status_mtx);
        return last_level_name;
    }

    std::string StatusLoggerSink::get_last_message()
    {
        std::lock_guard<std::mutex> lock(status_mtx);
        return last_message;
    }

    int StatusLoggerSink::draw()
    {
        // With the bar disabled the log window is not drawn either, as both depend on this call.
        if (!enabled)
            return 0;

        const float s = ui_scale;
        int height = 0;
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoNavFocus;
        if (imgui_compat::BeginViewportSideBar("##MainStatusBar", ImGuiDir_Down, ImGui::GetFrameHeight(), flags))
        {
            if (ImGui::BeginMenuBar())
            {
                std::string level_name, message;
                {
                    // Copied in a short scope, so logging threads do not wait while the bar is
                    // laid out.
                    std::lock_guard<std::mutex> lock(status_mtx);
                    level_name = last_level_name;
                    message = last_message;
                }
                ImGui::TextUnformatted(level_name.c_str());
                // A fixed column keeps the message from shifting as the level name changes length.
                ImGui::SameLine(75 * s);
                ImGui::Separator();
                ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
                const float cell_end = ImGui::GetWindowWidth() * 0.75f - ImGui::GetStyle().ItemSpacing.x;
                const bool cut = messageInCell(message, cell_end);
                ImGui::PopStyleColor();
                // Click and hover refer to the last submitted item, which is the one from
                // messageInCell; another item placed in between would take over both.
                if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
                    show_log = true;
                if (cut && ImGui::IsItemHovered())
                {
                    // Wrapped, as a message can be wider than the display.
                    ImGui::BeginTooltip();
                    ImGui::PushTextWrapPos(ImGui::GetIO().DisplaySize.x * 0.75f);
                    ImGui::TextUnformatted(message.c_str());
                    ImGui::PopTextWrapPos();
                    ImGui::EndTooltip();
                }
                height = (int)ImGui::GetWindowHeight();
                ImGui::SetCursorPosX(ImGui::GetWindowWidth() * 0.75f);
                ImGui::Separator();
                ImGui::EndMenuBar();
            }

            if (processing_count > 0)
            {
                const ImVec2 origin = ImGui::GetWindowPos();
                const float width = ImGui::GetWindowWidth();
                const double t = secondsNow();
                // The stripes start 200 scaled pixels before the three-quarter mark and travel to
                // the right edge. At width 1000 and scale 1, start is 550 and period 450, which
                // together give 1000.
                const long start = (long)(width * 0.75f - 200 * s);
                const long period = (long)(width * 0.25f + 200 * s);
                const long phase = period > 0 ? (long)(t * 200) % period : 0;
                const float x = origin.x + start + phase;
                const ImU32 colour = ImGui::GetColorU32(ImGui::GetStyle().Colors[ImGuiCol_CheckMark]);
                // Ten stripes, 3 units wide with gaps of 3, scaled with the interface.
                for (int k = 0; k < 60; k += 6)
                {
                    int left = (int)(x + k * s);
                    // Stripes still in the run-up are skipped, so they appear to enter at the
                    // cell's left edge instead of crossing the message.
                    if (left >= 0.75f * width)
                        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2((float)left, origin.y), ImVec2((float)(int)(x + (k + 3) * s), origin.y + height), colour);
                }
            }
        }
        ImGui::End();

        if (show_log)
        {
            // Size and position are forced on the first pass and when the display size changes;
            // otherwise they apply only as the window appears, so the user can move it in between.
            static ImVec2 last_size(0, 0);
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            const ImGuiCond cond = (display.x != last_size.x || display.y != last_size.y) ? ImGuiCond_Always : ImGuiCond_Appearing;
            // On a display 1000 high with a bar of 25, the window starts at 700 and is 275 high,
            // ending at 975 where the bar begins.
            ImGui::SetNextWindowSize(ImVec2(display.x, display.y * 0.3f - height), cond);
            ImGui::SetNextWindowPos(ImVec2(0, display.y * 0.7f), cond);
            last_size = display;
            ImGui::SetNextWindowBgAlpha(1.0f);
            if (ImGui::Begin(tr("Tessary Log"), &show_log, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings))
                LoggerSinkWidget::draw();
            ImGui::End();
        }
        return height;
    }
} // namespace corvane
