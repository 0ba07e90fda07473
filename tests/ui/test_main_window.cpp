// The main window in a real window: menus, status bar, toasts, opened images, themes and
// font scales, read back through the screenshot harness.

#include "ui_harness.h"

#include "main_ui.h"
#include "core/config.h"
#include "core/logger.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "support/temp_dir.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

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
    // The explorer's place: its list and its hint.
    EXPECT_TRUE(ui.findText("Nothing open"));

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
    EXPECT_TRUE(ui.findText("The settings window is not available in this version yet."));

    corvane::settings_en = false;
    ui.frames(3);
    EXPECT_FALSE(ui.findText("The settings window is not available in this version yet."));
}
