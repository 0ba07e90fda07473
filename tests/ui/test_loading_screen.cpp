// The loading screen and the frame hooks in the hosted program: what it draws, for which
// messages, and that logging while a frame is drawn (as the window system's error callback
// does) cannot deadlock against the logger.

#include "ui_harness.h"
#include "ui_harness_input.h"

#include "app.h"
#include "backend.h"
#include "loader.h"
#include "main_ui.h"
#include "core/event_bus.h"
#include "core/logger.h"
#include "core/ui_events.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "widgets/backend_hooks.h"
#include "widgets/imgui_utils.h"
#include "widgets/texture.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using test_ui::UiHost;

namespace
{
    // Counts the frames presented while it lives, whoever draws them.
    struct FrameCounter
    {
        // This initialiser runs before the constructor body installs the new hook, so it keeps the
        // hook that was there. That one must not be empty: the wrapper calls it unconditionally,
        // and an empty std::function throws.
        std::function<void(int, int)> previous = corvane::ui::frame_rendered_hook;
        int frames = 0;
        std::function<void()> during_frame;
        FrameCounter()
        {
            // The lambda captures this, so the counter must stay where it was built while its hook
            // is installed. Nested counters have to end in reverse order, or a destructor would
            // put back a hook of a counter already gone.
            corvane::ui::frame_rendered_hook = [this](int w, int h) {
                frames++;
                // Runs inside the frame, after it is counted and before the earlier hook sees it.
                if (during_frame)
                    during_frame();
                previous(w, h);
            };
        }
        ~FrameCounter() { corvane::ui::frame_rendered_hook = previous; }
    };
} // namespace

TEST(LoadingScreen, DrawsAFrameForEachInformationalMessageOfItsThreadOnly)
{
    UiHost &ui = UiHost::get();
    FrameCounter counter;
    // Constructing the sink already draws a frame, so the counter has to exist first.
    auto sink = std::make_shared<corvane::LoadingScreenSink>();
    EXPECT_EQ(counter.frames, 1) << "the first frame, \"Initializing\"";
    logger->add_sink(sink);

    // Logging is what draws here: the sink pushes a frame from within the log call, taking the
    // count from 1 to 2.
    test_ui::Screenshot shot = ui.screenshotOf("loading_screen", [&]() { logger->log(slog::LOG_INFO, "Loading 100% of %s"); });
    EXPECT_EQ(counter.frames, 2);
    EXPECT_TRUE(ui.findText("Loading 100% of %s")) << "drawn as it is, not as a format";
    auto title = ui.findText("Tessary");
    auto slogan = ui.findText("Satellite Reception and Processing Workstation");
    ASSERT_TRUE(title);
    ASSERT_TRUE(slogan);
    // Landscape: the title right of the 200-unit icon, the slogan below it.
    EXPECT_GT(title->max.y - title->min.y, 25) << "the big font";
    EXPECT_GT(slogan->min.y, title->max.y);
    // A block 600 wide and 250 high is centred in the 1000 by 600 window, so its corner is at
    // (200, 175). The slogan then starts near x = 430, and the disc is sampled at (240, 275).
    const float bx = 1000 / 2.0f - 300, by = 600 / 2.0f - 125;
    EXPECT_NEAR(slogan->min.x, bx + 230, 3);
    // The icon: its dark blue disc fills the square at B.
    const test_ui::Rgba disc = shot.pixel((int)bx + 40, (int)by + 100);
    EXPECT_GT(disc.b, 80);
    EXPECT_LT(disc.r, 60);

    for (auto level : {slog::LOG_TRACE, slog::LOG_DEBUG, slog::LOG_NOTICE, slog::LOG_WARN, slog::LOG_ERROR, slog::LOG_CRIT})
        logger->log(level, "not a loading step");
    // The level is one that does draw, so only the thread can keep the count at 2. Joining first
    // makes sure the message was handled before the count is read.
    std::thread([]() { logger->info("from a worker"); }).join();
    EXPECT_EQ(counter.frames, 2);

    // A square window is drawn in portrait.
    glfwSetWindowSize(corvane::ui::window, 600, 600);
    // The window system may apply a new size later than the call, so frames run until both
    // dimensions are reported.
    ASSERT_TRUE(ui.waitFor([&]() { return ui.windowSize().x == 600 && ui.windowSize().y == 600; }, 200));
    ui.screenshotOf("loading_screen_portrait", [&]() { logger->info("Portrait step"); });
    auto portrait_title = ui.findText("Tessary");
    auto step = ui.findText("Portrait step");
    ASSERT_TRUE(portrait_title);
    ASSERT_TRUE(step);
    EXPECT_NEAR((portrait_title->min.x + portrait_title->max.x) / 2, 300, 6) << "centred";
    EXPECT_NEAR((step->min.x + step->max.x) / 2, 300, 6);

    logger->del_sink(sink);
    sink.reset();
    // The window is shared with other tests, some of which expect exactly 1000 by 600.
    glfwSetWindowSize(corvane::ui::window, 1000, 600);
    ASSERT_TRUE(ui.waitFor([&]() { return ui.windowSize().x == 1000 && ui.windowSize().y == 600; }, 200));
}

TEST(LoadingScreen, AWindowSystemErrorDuringItsFrameIsLoggedAfterwardsWithoutDeadlock)
{
    UiHost::get();
    test_support::LogCapture log;
    FrameCounter counter;
    auto sink = std::make_shared<corvane::LoadingScreenSink>();
    logger->add_sink(sink);
    // An invalid query makes GLFW call the error callback, which logs, while the frame is
    // drawn under the logger's lock.
    counter.during_frame = []() { glfwGetWindowAttrib(corvane::ui::window, 0x7FFFFFF0); };
    // The hook is set after the sink's first frame, so only this message's frame raises the error.
    // A deadlock would show as a hang in this call, not as a failed expectation.
    logger->info("A loading step with an error in its frame");
    counter.during_frame = nullptr;
    logger->del_sink(sink);

    // One frame from the constructor and one from the message. The callback's line has error
    // level, which draws none.
    EXPECT_EQ(counter.frames, 2);
    auto messages = log.messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "A loading step with an error in its frame");
    // 65539 is 0x10003, GLFW_INVALID_ENUM. Only the prefix is compared, as the description after
    // it is GLFW's own wording.
    EXPECT_EQ(messages[1].text.rfind("Glfw Error 65539: ", 0), 0u) << messages[1].text;
    EXPECT_EQ(messages[1].level, slog::LOG_ERROR);
}

TEST(LoadingScreen, WithoutItsIconItShowsTheRestAndAnEmptyIcon)
{
    UiHost &ui = UiHost::get();
    test_support::TempDir dir;
    std::filesystem::create_directories(dir.file("resources"));
    // Only the fonts are linked in, so text can be drawn while the icon's file is absent.
    std::filesystem::create_symlink(std::string(TESSARY_SOURCE_DIR) + "/resources/fonts", dir.file("resources/fonts"));
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    {
        // The variable and the sink live in this inner block, so both are gone before the working
        // directory, which is process-wide, is put back.
        test_support::ScopedEnv cwd_resources("TESSARY_USE_CWD_RESOURCES", "1");
        auto sink = std::make_shared<corvane::LoadingScreenSink>();
        ui.screenshotOf("loading_screen_no_icon", [&]() { sink->push_frame("No icon here"); });
    }
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(ui.findText("No icon here"));
    EXPECT_TRUE(ui.findText("Tessary"));
}

TEST(MainWindow, AMinimisedWindowStillBeginsAndEndsItsFrame)
{
    UiHost &ui = UiHost::get();
    int frame_events = 0;
    uint64_t id = corvane::eventBus->register_handler<corvane::UIRenderFrameEvent>([&](const corvane::UIRenderFrameEvent &) { frame_events++; });
    auto real_begin = backend::beginFrame;
    // The real begin still runs and only the reported size becomes 0 by 0, as for a minimised
    // window.
    backend::beginFrame = [real_begin]() {
        real_begin();
        return std::pair<int, int>(0, 0);
    };
    std::vector<unsigned int> deleted;
    auto real_delete = deleteImageTexture;
    // Records the id instead of deleting, since 0xABCDE is no texture created here. It refers to a
    // local vector, so the real function must be back before the test returns.
    deleteImageTexture = [&](unsigned int t) { deleted.push_back(t); };
    queueImageTextureDelete(0xABCDE);

    ui.screenshot("minimised");
    backend::beginFrame = real_begin;
    deleteImageTexture = real_delete;
    corvane::eventBus->unregister_handler(id);

    EXPECT_EQ(frame_events, 1);
    EXPECT_EQ(deleted, std::vector<unsigned int>{0xABCDE});
    EXPECT_TRUE(ui.textLines().empty()) << "no window, no status bar, no toast";
    ui.frames(1);
    EXPECT_FALSE(ui.textLines().empty());
}

TEST(MainWindow, DroppedFilesOpenInTheExplorerInOrder)
{
    UiHost &ui = UiHost::get();
    test_support::LogCapture log;
    const char *paths[] = {"/nonexistent/a.png", "/nonexistent/b.png", "/nonexistent/c.png"};
    corvane::ui::glfw_drop_callback(corvane::ui::window, 3, paths);
    // None is a file: each is said missing, once, in drop order.
    ASSERT_TRUE(ui.waitFor([&]() { return log.count(" does not exist!") == 3; }));
    auto messages = log.messages();
    std::vector<std::string> order;
    // Keeps only the lines about these paths and takes the one letter after the directory: "File
    // /nonexistent/a.png does not exist!" gives "a".
    for (auto &m : messages)
        if (m.text.rfind("File /nonexistent/", 0) == 0)
            order.push_back(m.text.substr(std::string("File /nonexistent/").size(), 1));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(UiHarness, KeysOfBothInputHelpersReachTheFrame)
{
    // A test that typed through the keyboard helper must not leave later tests' UiHost::key
    // presses (Enter ending a text field, Ctrl+A) without effect.
    UiHost &ui = UiHost::get();
    // Has to come first: the state this helper leaves behind is what the later key press is tested
    // against.
    test_ui::pressKey(ui, ImGuiKey_Escape);
    bool enter = false, ctrl = false;
    uint64_t id = corvane::eventBus->register_handler<corvane::UIRenderFrameEvent>([&](const corvane::UIRenderFrameEvent &) {
        // A press is reported only in the frame where the key goes down, so the result is gathered
        // with |= over the frames that key() runs.
        enter |= ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
        ctrl |= ImGui::GetIO().KeyCtrl;
    });
    ui.key(ImGuiKey_Enter, true);
    corvane::eventBus->unregister_handler(id);
    EXPECT_TRUE(enter);
    EXPECT_TRUE(ctrl);
}
