// The log sinks of the user interface in a bare Dear ImGui context: toasts, the status bar
// and the log view.

#include "ui_harness.h"

#include "main_ui.h"
#include "notify_logger_sink.h"
#include "status_logger_sink.h"
#include "core/config.h"
#include "core/event_bus.h"
#include "core/ui_events.h"
#include "widgets/logger_sink_widget.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

using test_ui::BareContext;

namespace
{
    // The toast list is the process's one; each test starts and ends with it empty.
    struct Toasts
    {
        // Held for the whole test so that the main window's sink cannot add toasts meanwhile. It
        // owns nothing when that sink does not exist.
        std::unique_lock<std::mutex> hold;
        Toasts()
        {
            if (corvane::notify_logger_sink)
                hold = std::unique_lock<std::mutex>(corvane::notify_logger_sink->mutex);
            ImGui::notifications.clear();
        }
        // The body runs before the members are destroyed, so the list is emptied while the mutex
        // is still held.
        ~Toasts() { ImGui::notifications.clear(); }
    };

    slog::LogMsg msg(slog::LogLevel level, std::string text) { return slog::LogMsg{std::move(text), level}; }
} // namespace

// Repeats are matched by level and text together: three equal warnings become "Warning (3)", while
// the same text as an error gets its own toast. With the empty notice, which is accepted too, that
// makes three.
TEST(Toasts, OnlyNoticesWarningsAndErrorsAndRepeatsFoldIntoOneCountedToast)
{
    Toasts toasts;
    corvane::NotifyLoggerSink sink;
    // The sink's own mutex guards the list in this test; the main window's is held above.
    for (auto level : {slog::LOG_TRACE, slog::LOG_DEBUG, slog::LOG_INFO, slog::LOG_CRIT})
        sink.receive(msg(level, "quiet"));
    EXPECT_TRUE(ImGui::notifications.empty());

    for (int i = 0; i < 3; i++)
        sink.receive(msg(slog::LOG_WARN, "disk nearly full"));
    sink.receive(msg(slog::LOG_ERROR, "disk nearly full"));
    sink.receive(msg(slog::LOG_NOTICE, ""));
    ASSERT_EQ(ImGui::notifications.size(), 3u);
    EXPECT_EQ(ImGui::notifications[0].title, "Warning (3)");
    EXPECT_EQ(ImGui::notifications[0].type, ImGuiToastType_Warning);
    EXPECT_EQ(ImGui::notifications[1].title, "Error");
    EXPECT_EQ(ImGui::notifications[1].type, ImGuiToastType_Error);
    EXPECT_EQ(ImGui::notifications[2].title, "Notice");
    EXPECT_EQ(ImGui::notifications[2].content, "");
    EXPECT_DOUBLE_EQ(ImGui::notifications[0].dismiss_time, 7.0);

    // A repeat while fading in keeps the time; a later one goes back to full opacity.
    ImGuiToast &t = ImGui::notifications[1];
    // The clock counts nanoseconds, so this toast is 50 ms old and still fading in.
    const int64_t fresh = ImGui::NotificationClockNow() - 50000000;
    t.creation_time = fresh;
    // The reference t stays valid only because a repeat changes the existing toast; an added one
    // could reallocate the list.
    sink.receive(msg(slog::LOG_ERROR, "disk nearly full"));
    EXPECT_EQ(t.creation_time, fresh);
    EXPECT_EQ(t.title, "Error (2)");
    // Five seconds old, so past the fade-in. The repeat sets the age back to about 0.15 s, just
    // after the fade-in, and the upper bound of one second leaves room for a slow machine.
    t.creation_time = ImGui::NotificationClockNow() - 5000000000;
    sink.receive(msg(slog::LOG_ERROR, "disk nearly full"));
    const double age = (ImGui::NotificationClockNow() - t.creation_time) / 1e9;
    EXPECT_GT(age, 0.149);
    EXPECT_LT(age, 1.0);
    EXPECT_EQ(t.title, "Error (3)");

    // A title that only looks counted is not taken as a count.
    ImGui::notifications[0].title = "Warning (x)";
    // "(x)" holds no number, so the toast counts as a single one and this repeat makes it 2.
    sink.receive(msg(slog::LOG_WARN, "disk nearly full"));
    EXPECT_EQ(ImGui::notifications[0].title, "Warning (2)");
}

TEST(Toasts, StackUpwardsFromTheCornerAndExpireAfterTheirTime)
{
    Toasts toasts;
    corvane::NotifyLoggerSink sink;
    // The texts differ, otherwise the five would fold into one.
    for (int i = 0; i < 5; i++)
        sink.receive(msg(slog::LOG_NOTICE, "toast " + std::to_string(i)));
    // One second is past the fade-in and well short of the seven-second display time, so no toast
    // fades or expires during the frames below.
    for (auto &t : ImGui::notifications)
        t.creation_time = ImGui::NotificationClockNow() - 1000000000;

    BareContext bare;
    // An automatically sized window knows its size only after a first frame, and each toast's
    // place depends on the heights below it.
    for (int f = 0; f < 3; f++)
        bare.frame([]() { ImGui::RenderNotifications(); });
    float expected_bottom = 600 - 20;
    for (int i = 0; i < 5; i++)
    {
        ImGuiWindow *w = ImGui::FindWindowByName(("##TOAST" + std::to_string(i)).c_str());
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->Pos.x + w->Size.x, 1000 - 20);
        EXPECT_FLOAT_EQ(w->Pos.y + w->Size.y, expected_bottom) << i;
        // A gap of 10 between toasts: if the lowest is 40 high with its bottom at 580, the next
        // one ends at 530.
        expected_bottom -= w->Size.y + 10;
    }

    // The lowest one expires: the others move down in the next frame.
    ImGui::notifications[0].creation_time = ImGui::NotificationClockNow() - 7400000000;
    // Window names follow the position in the list, so this toast is drawn as ##TOAST0 once the
    // first is gone. Its height is taken beforehand, as the reused window may still have the old
    // size in that frame.
    const float second_height = ImGui::FindWindowByName("##TOAST1")->Size.y;
    bare.frame([]() { ImGui::RenderNotifications(); });
    ASSERT_EQ(ImGui::notifications.size(), 4u);
    EXPECT_EQ(ImGui::notifications[0].content, "toast 1");
    ImGuiWindow *lowest = ImGui::FindWindowByName("##TOAST0");
    EXPECT_FLOAT_EQ(lowest->Pos.y + second_height, 600 - 20);
}

TEST(StatusBar, ShowsTheLastMessageOfInfoOrAboveAndCountsBackgroundWork)
{
    test_ui::UiHost::get(); // the configuration
    // Handlers of the sink stay registered for the life of the process, so the sink does too.
    static auto sink = std::make_shared<corvane::StatusLoggerSink>();
    sink->receive(msg(slog::LOG_WARN, "a warning"));
    sink->receive(msg(slog::LOG_DEBUG, "a debug line"));
    // The debug line came later but does not replace the warning; it only joins the lines of the
    // log window.
    EXPECT_EQ(sink->get_last_level_name(), "Warning");
    EXPECT_EQ(sink->get_last_message(), "a warning");
    sink->receive(msg(slog::LOG_CRIT, "it broke"));
    EXPECT_EQ(sink->get_last_level_name(), "Critical");
    auto lines = sink->get_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].text.find("(D) a debug line"), std::string::npos) << "the log window keeps debug lines";

    // Counts are compared with this starting value, since the sink also hears events fired
    // elsewhere in the process.
    const int before = sink->get_processing_count();
    corvane::eventBus->fire_event<corvane::SetIsProcessingEvent>({});
    corvane::eventBus->fire_event<corvane::SetIsProcessingEvent>({});
    EXPECT_EQ(sink->get_processing_count(), before + 2);
    // One more end than there are starts: from 0, two starts and three ends must give 0 and not
    // -1.
    for (int i = 0; i < before + 3; i++)
        corvane::eventBus->fire_event<corvane::SetIsDoneProcessingEvent>({});
    EXPECT_EQ(sink->get_processing_count(), 0);
}

TEST(StatusBar, DisabledItDrawsNothingAndAMissingSettingIsAnError)
{
    test_ui::UiHost::get();
    // The sink reads this setting when it is constructed, so each call comes before the sink it is
    // meant for.
    auto set = [](nlohmann::json value) {
        auto lock = corvane::corvane_cfg.lockForEdit();
        corvane::corvane_cfg.main_cfg["user_interface"]["status_bar"]["value"] = value;
    };
    set(false);
    static auto hidden = std::make_shared<corvane::StatusLoggerSink>();
    EXPECT_FALSE(hidden->is_shown());
    {
        BareContext bare;
        // Starts at -1 so that a draw that never ran cannot pass for a height of 0.
        int height = -1;
        bare.frame([&]() { height = hidden->draw(); });
        EXPECT_EQ(height, 0);
        EXPECT_EQ(ImGui::FindWindowByName("##MainStatusBar"), nullptr);
    }
    set("yes");
    try
    {
        // The constructor itself throws, so the line after it is reached only if the text was
        // accepted.
        corvane::StatusLoggerSink wrong;
        ADD_FAILURE() << "a text accepted as a boolean";
    }
    catch (nlohmann::json::type_error &e)
    {
        EXPECT_NE(std::string(e.what()).find("type must be boolean, but is string"), std::string::npos) << e.what();
    }
    set(true);
}

TEST(LogView, KeepsFewerLinesThanItsLimitAndHonoursItsLevel)
{
    corvane::widgets::LoggerSinkWidget view;
    for (int i = 1; i <= 1500; i++)
        view.receive(msg(slog::LOG_INFO, "message " + std::to_string(i)));
    auto lines = view.get_lines();
    // One less than the limit is kept, as the 9 for a limit of 10 below shows. Of 1500 messages
    // the last 999 remain, and 1500 - 999 + 1 = 502 is the first.
    ASSERT_EQ(lines.size(), 999u);
    EXPECT_NE(lines.front().text.find("message 502\n"), std::string::npos) << lines.front().text;
    // The time stamp varies, so only the length is compared with a sample of the same layout.
    EXPECT_EQ(lines.front().text.size(), std::string("[00:00:00 - 00/00/0000] (I) message 502\n").size());

    // Lowering the limit trims at the next message instead of growing for good.
    view.max_lines = 10;
    // This one message takes the list from 999 lines to 9, so trimming removes as many as needed,
    // not one per message.
    view.receive(msg(slog::LOG_INFO, "after"));
    EXPECT_EQ(view.get_lines().size(), 9u);

    view.level = slog::LOG_WARN;
    // The level is applied on arrival: the line is never stored, so raising the level does not
    // merely hide it.
    view.receive(msg(slog::LOG_INFO, "below"));
    EXPECT_EQ(view.get_lines().back().text.find("below"), std::string::npos);
}
