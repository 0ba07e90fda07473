// The main window in a real window: menus, status bar, toasts, opened images, themes and
// font scales, read back through the screenshot harness.

#include "ui_harness.h"
#include "handlers/image/image_handler.h"

#include "main_ui.h"
#include "core/config.h"
#include "core/event_bus.h"
#include "core/ui_events.h"
#include "core/logger.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "support/temp_dir.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <thread>
#include <fstream>
#include <mutex>

using test_ui::Rgba;
using test_ui::UiHost;

namespace
{
    int brightness(Rgba c) { return (c.r + c.g + c.b) / 3; }

    // Sets one "user_interface" value and has the next frame rebuild style and fonts.
    void setUiSetting(const char *key, nlohmann::json value)
    {
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            corvane::corvane_cfg.main_cfg["user_interface"][key]["value"] = value;
        }
        corvane::update_ui = true;
    }
} // namespace

TEST(MainWindow, DrawsItsMenusAndTheStatusBarShowsTheLastLogLine)
{
    UiHost &ui = UiHost::get();
    logger->info("Harness status line");
    ui.frames(2);
    test_ui::Screenshot shot = ui.screenshot("main_window");
    ASSERT_EQ(shot.width, 1000);
    ASSERT_EQ(shot.height, 600);

    for (const char *menu : {"File", "Add", "?"})
        EXPECT_TRUE(ui.findText(menu)) << menu;
    // The explorer's place: its tree, and the welcome page while nothing is selected.
    if (!corvane::explorer_app->getSelectedHandler())
        EXPECT_TRUE(ui.findText("Welcome to Tessary!"));

    // The bar along the bottom: level name and message, drawn in the last line of the window.
    auto level = ui.findText("Info");
    auto message = ui.findText("Harness status line");
    ASSERT_TRUE(level);
    ASSERT_TRUE(message);
    EXPECT_GT(level->min.y, 600 - 30);
    EXPECT_GT(message->min.x, level->max.x);
    EXPECT_EQ(corvane::status_logger_sink->get_last_message(), "Harness status line");
    // The message's glyphs are there in pixels, not only in the draw lists.
    const Rgba bar = shot.pixel((int)message->max.x + 20, (int)message->centre().y);
    int inked = shot.count((int)message->min.x, (int)message->min.y, (int)message->max.x + 1, (int)message->max.y + 1,
                           [&](Rgba c) { return std::abs(brightness(c) - brightness(bar)) > 40; });
    EXPECT_GT(inked, 20);
}

TEST(MainWindow, AMenuItemOpensItsWindow)
{
    UiHost &ui = UiHost::get();
    ASSERT_TRUE(ui.click("File"));
    ASSERT_TRUE(ui.findText("Processing"));
    ASSERT_TRUE(ui.click("Settings"));
    ui.frames(3);
    EXPECT_TRUE(corvane::settings_en);
    ui.screenshot("settings_popup");
    EXPECT_TRUE(ui.findText("Core Settings"));

    corvane::settings_en = false;
    ui.frames(3);
    EXPECT_FALSE(ui.findText("Core Settings"));
}

TEST(MainWindow, AToastAppearsBottomRightAndFadesAway)
{
    UiHost &ui = UiHost::get();
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }
    logger->warn("Harness toast warning");
    auto age = [](double seconds) {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        for (auto &toast : ImGui::notifications)
            toast.creation_time = ImGui::NotificationClockNow() - (int64_t)(seconds * 1e9);
    };
    age(1.0);      // past the fade-in
    ui.frames(2); // a new window sizes itself in its first frame, unseen
    test_ui::Screenshot shot = ui.screenshot("toast");
    // The status bar shows the same line; the toast's is the one further right.
    auto rightmost = [&](const std::string &label) -> std::optional<test_ui::TextHit> {
        std::optional<test_ui::TextHit> best;
        for (auto &hit : ui.findAllText(label))
            if (!best || hit.min.x > best->min.x)
                best = hit;
        return best;
    };
    auto title = rightmost("Warning");
    auto text = rightmost("Harness toast warning");
    ASSERT_TRUE(title);
    ASSERT_TRUE(text);
    // Stacked from the bottom-right corner, 20 units in.
    EXPECT_GT(text->min.x, 500);
    EXPECT_LT(text->max.x, 1000 - 20);
    EXPECT_GT(text->min.y, 450);
    // The warning icon is drawn in full yellow.
    const int yellow = shot.count((int)title->min.x - 40, (int)title->min.y - 4, (int)title->min.x, (int)title->max.y + 4,
                                  [](Rgba c) { return c.r > 200 && c.g > 200 && c.b < 80; });
    EXPECT_GT(yellow, 10);
    // The toast window is drawn in the theme's notification background over the frame.
    const Rgba behind = shot.pixel((int)text->max.x + 4, (int)text->centre().y);
    const ImVec4 bg = style::theme.notification_bg.Value;
    EXPECT_NEAR(behind.r, bg.x * 255 * bg.w + 18 * (1 - bg.w), 6);

    // Late in its life it fades; past it, it is gone on the next frame.
    age(7.22);
    test_ui::Screenshot fading = ui.screenshot("toast_fading");
    const Rgba faded = fading.pixel((int)text->max.x + 4, (int)text->centre().y);
    EXPECT_LT(std::abs(faded.r - 18), std::abs(behind.r - 18)) << "the background fades toward the frame";
    age(7.31);
    ui.frames(2);
    EXPECT_EQ(ui.findAllText("Harness toast warning").size(), 1u) << "only the status bar's";
    std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
    EXPECT_TRUE(ImGui::notifications.empty());
}

TEST(MainWindow, AnOpenedImageShowsItsPixels)
{
    UiHost &ui = UiHost::get();
    test_support::TempDir dir;
    // Four quadrants of known colours and one odd pixel.
    corvane::image::Image img(8, 64, 48, 3);
    for (size_t y = 0; y < 48; y++)
        for (size_t x = 0; x < 64; x++)
        {
            const bool right = x >= 32, bottom = y >= 24;
            img.set(0, x, y, right ? 255 : 0);
            img.set(1, x, y, bottom ? 200 : 40);
            img.set(2, x, y, right && bottom ? 255 : 10);
        }
    img.set(0, 5, 7, 250);
    img.set(1, 5, 7, 128);
    img.set(2, 5, 7, 3);
    const std::string path = dir.file("quadrants.png");
    corvane::image::save_png(img, path);

    ASSERT_TRUE(ui.open(path));
    // Opened unselected, named after the file's stem, under the master root.
    std::shared_ptr<corvane::handlers::ImageHandler> handler;
    corvane::explorer_app->forEachInTree([&](const auto &, const auto &child) {
        if (auto image = std::dynamic_pointer_cast<corvane::handlers::ImageHandler>(child); image && image->getName() == "quadrants")
            handler = image;
    });
    ASSERT_TRUE(handler);
    ui.frames(3);
    ASSERT_TRUE(ui.click("quadrants"));
    ui.frames(2);
    ui.screenshot("image_open");
    EXPECT_EQ(corvane::explorer_app->getSelectedHandler(), handler);

    // The pixels the view shows (the image view draws the handler's processed image).
    std::shared_ptr<corvane::image::Image> shown = handler->getProcessedImage();
    if (!shown)
        shown = handler->getSourceImage();
    ASSERT_EQ(shown->width(), 64u);
    auto at = [&](int x, int y) {
        return Rgba{(uint8_t)shown->get(0, x, y), (uint8_t)shown->get(1, x, y), (uint8_t)shown->get(2, x, y), 255};
    };
    EXPECT_EQ(at(5, 7), (Rgba{250, 128, 3, 255}));
    EXPECT_EQ(at(10, 10), (Rgba{0, 40, 10, 255}));
    EXPECT_EQ(at(40, 10), (Rgba{255, 40, 10, 255}));
    EXPECT_EQ(at(10, 40), (Rgba{0, 200, 10, 255}));
    EXPECT_EQ(at(63, 47), (Rgba{255, 200, 255, 255}));
}

TEST(MainWindow, ABrokenFileShowsAnErrorInsteadOfAPanel)
{
    UiHost &ui = UiHost::get();
    test_support::TempDir dir;
    const std::string path = dir.file("broken.png");
    std::ofstream(path) << "\x89PNG but not really";
    const size_t before = corvane::explorer_app->countHandlers();
    corvane::explorer_app->tryOpenFileInExplorer(path);
    EXPECT_TRUE(ui.waitFor([&]() { return corvane::status_logger_sink->get_last_message() == "Could not open this file as image!"; }));
    EXPECT_EQ(corvane::status_logger_sink->get_last_level_name(), "Error");
    EXPECT_EQ(corvane::explorer_app->countHandlers(), before);
}

TEST(MainWindow, ThemesChangeTheBackgroundAndFontScalesKeepTextLegible)
{
    UiHost &ui = UiHost::get();
    auto contentsBackground = [&](const std::string &name) {
        test_ui::Screenshot shot = ui.screenshot(name);
        return shot.pixel(980, 300); // inside the explorer's contents, where nothing is drawn
    };
    auto inkIn = [&](const std::string &name, const std::string &label) {
        test_ui::Screenshot shot = ui.screenshot(name);
        auto hit = ui.findText(label);
        if (!hit)
            return -1;
        const Rgba bg = shot.pixel((int)hit->max.x + 30, (int)hit->centre().y);
        return shot.count((int)hit->min.x, (int)hit->min.y, (int)hit->max.x + 1, (int)hit->max.y + 1,
                          [&](Rgba c) { return std::abs(brightness(c) - brightness(bg)) > 60; });
    };

    const Rgba dark = contentsBackground("theme_dark");
    setUiSetting("theme", "Light");
    ui.frames(2);
    const Rgba light = contentsBackground("theme_light");
    EXPECT_LT(brightness(dark), 60);
    EXPECT_GT(brightness(light), 180);
    const int ink_light = inkIn("theme_light_text", "File");
    EXPECT_GT(ink_light, 30);

    // A theme that does not exist falls back to Dark and says so.
    setUiSetting("theme", "NoSuchTheme");
    ui.frames(2);
    EXPECT_EQ(corvane::corvane_cfg.getSettingValue("user_interface", "theme").get<std::string>(), "Dark");
    EXPECT_EQ(contentsBackground("theme_fallback"), dark);

    const int ink_1 = inkIn("scale_1", "File");
    auto size_1 = ui.findText("File");
    setUiSetting("manual_dpi_scaling", 2.0);
    ui.frames(2);
    EXPECT_FLOAT_EQ(ui_scale, 2.0f);
    const int ink_2 = inkIn("scale_2", "File");
    auto size_2 = ui.findText("File");
    ASSERT_TRUE(size_1);
    ASSERT_TRUE(size_2);
    // Twice the size, about four times the ink: the glyphs come from the rebuilt atlas.
    EXPECT_NEAR((size_2->max.x - size_2->min.x) / (size_1->max.x - size_1->min.x), 2.0, 0.2);
    EXPECT_GT(ink_2, ink_1 * 2.5);
    EXPECT_LT(ink_2, ink_1 * 6);

    setUiSetting("manual_dpi_scaling", 1.0);
    ui.frames(2);
    EXPECT_FLOAT_EQ(ui_scale, 1.0f);
}

TEST(MainWindow, TheStatusBarShowsActivityWhileBackgroundWorkRuns)
{
    UiHost &ui = UiHost::get();
    const ImVec4 mark = ImGui::GetStyle().Colors[ImGuiCol_CheckMark];
    auto marked = [&](const test_ui::Screenshot &shot) {
        return shot.count(750, 580, 1000, 600, [&](Rgba c) {
            return std::abs(c.r - mark.x * 255) < 3 && std::abs(c.g - mark.y * 255) < 3 && std::abs(c.b - mark.z * 255) < 3;
        });
    };
    EXPECT_EQ(marked(ui.screenshot("status_idle")), 0);
    corvane::eventBus->fire_event<corvane::SetIsProcessingEvent>({});
    // The bars slide through the right quarter and start again from the left, hidden for a
    // part of each pass: look over at least one whole pass (2.25 s at 200 units a second).
    int busy = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (busy <= 20 && std::chrono::steady_clock::now() < end)
    {
        busy = marked(ui.screenshot("status_busy"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    corvane::eventBus->fire_event<corvane::SetIsDoneProcessingEvent>({});
    EXPECT_GT(busy, 20) << "bars in the right quarter of the bar";
    EXPECT_EQ(marked(ui.screenshot("status_done")), 0);
}
