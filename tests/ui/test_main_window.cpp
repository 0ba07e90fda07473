// The main window in a real window: menus, status bar, toasts, opened images, themes and
// font scales, windows kept inside the display, read back through the screenshot harness.

#include "flowgraph_editor_window.h"
#include "scoped_setting.h"
#include "ui_harness.h"
#include "handlers/dsp_flowgraph/dsp_flowgraph_handler.h"
#include "handlers/image/image_handler.h"

#include "main_ui.h"
#include "settings.h"
#include "core/config.h"
#include "core/event_bus.h"
#include "core/ui_events.h"
#include "core/logger.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "support/temp_dir.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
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

    // The pixels the handler shows (its processed image, else its source image).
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

    // On screen: the odd pixel is there, and wherever the mouse rests on the image, the screen
    // shows the image pixel the view reports (screen pixels on an edge between two image
    // pixels are left out).
    test_ui::Screenshot shot = ui.screenshot("image_open_view");
    EXPECT_GT(shot.count(240, 30, 1000, 580, [](Rgba p) { return p == Rgba{250, 128, 3, 255}; }), 4);
    int mx = -1, my = -1;
    handler->additionalMouseCallback = [&](int x, int y) { mx = x, my = y; };
    int checked = 0;
    for (int sx = 270; sx < 980; sx += 61)
        for (int sy = 45; sy < 570; sy += 47)
        {
            const Rgba p = shot.pixel(sx, sy);
            if (!(p == shot.pixel(sx + 1, sy + 1)) || !(p == shot.pixel(sx - 1, sy - 1)))
                continue;
            mx = my = -1;
            ui.moveMouse((float)sx, (float)sy);
            if (mx < 0)
                continue; // not over the image
            EXPECT_EQ(p, at(mx, my)) << "screen " << sx << "," << sy << " image " << mx << "," << my;
            checked++;
        }
    EXPECT_GE(checked, 40);
    ui.moveMouse(-100, -100);
    handler->additionalMouseCallback = [](int, int) {};
}

TEST(MainWindow, ABrokenFileShowsAnErrorInsteadOfAPanel)
{
    UiHost &ui = UiHost::get();
    test_support::TempDir dir;
    const std::string path = dir.file("broken.png");
    std::ofstream(path) << "\x89PNG but not really";
    const size_t before = corvane::explorer_app->countHandlers();
    corvane::explorer_app->tryOpenFileInExplorer(path);
    // The decoder's reason, once, with the file.
    EXPECT_TRUE(ui.waitFor([&]() {
        const std::string shown = corvane::status_logger_sink->get_last_message();
        return shown.rfind("PNG: ", 0) == 0 && shown.find("(" + path + ")") != std::string::npos;
    })) << corvane::status_logger_sink->get_last_message();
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
    // part of each pass: look over at least one whole pass (2.25 s at 200 units a second), and
    // over as many as a loaded machine needs to take a screenshot while they are there.
    int busy = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (busy <= 20 && std::chrono::steady_clock::now() < end)
    {
        busy = marked(ui.screenshot("status_busy"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    corvane::eventBus->fire_event<corvane::SetIsDoneProcessingEvent>({});
    EXPECT_GT(busy, 20) << "bars in the right quarter of the bar";
    EXPECT_EQ(marked(ui.screenshot("status_done")), 0);
}

TEST(MainWindow, WindowsAreKeptInsideTheDisplay)
{
    test_ui::BareContext bare;
    using corvane::WindowPlace;
    struct Case
    {
        const char *name;
        WindowPlace window, expected;
    };
    const ImVec2 display(1000, 600), margin(3, 3);
    const Case cases[] = {
        {"inside: left alone", {{10, 20}, {300, 200}}, {{10, 20}, {300, 200}}},
        {"the whole display: left alone", {{0, 0}, {1000, 600}}, {{0, 0}, {1000, 600}}},
        {"past the right and bottom: moved in", {{800, 500}, {300, 200}}, {{697, 397}, {300, 200}}},
        {"past the left and top: moved in", {{-50, -10}, {300, 200}}, {{3, 3}, {300, 200}}},
        {"wider and higher than the display: shrunk", {{250, 100}, {1500, 900}}, {{3, 3}, {994, 594}}},
    };
    for (const Case &c : cases)
    {
        const WindowPlace got = corvane::insideDisplay(c.window, display, margin);
        EXPECT_EQ(got.pos.x, c.expected.pos.x) << c.name;
        EXPECT_EQ(got.pos.y, c.expected.pos.y) << c.name;
        EXPECT_EQ(got.size.x, c.expected.size.x) << c.name;
        EXPECT_EQ(got.size.y, c.expected.size.y) << c.name;
    }

    // At the start of a frame, as the main window does, the windows of the last frame are
    // brought inside.
    auto draw = [&](bool placed, bool fit) {
        bare.frame([&]() {
            if (fit)
                corvane::keepWindowsInsideDisplay();
            if (placed)
            {
                ImGui::SetNextWindowPos(ImVec2(600, 300));
                ImGui::SetNextWindowSize(ImVec2(1200, 400));
            }
            ImGui::Begin("Large", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ImGui::End();
        });
    };
    draw(true, false);
    draw(false, true);
    ImGuiWindow *w = ImGui::FindWindowByName("Large");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Pos.x, 3);
    EXPECT_EQ(w->Pos.y, 197);
    EXPECT_EQ(w->Size.x, 994);
    EXPECT_EQ(w->Size.y, 400);
}

TEST(MainWindow, SettingsSavedAtScaleTwoStayInsideTheDisplayAndEscapeClosesThem)
{
    UiHost &ui = UiHost::get();
    corvane::params::EditableParameter *scale_row = nullptr;
    for (auto &row : corvane::settings::settings_user_interface)
        if (row.first == "manual_dpi_scaling")
            scale_row = &row.second;
    ASSERT_NE(scale_row, nullptr);
    const int theme_before = corvane::settings::selected_theme;
    int light = -1;
    for (size_t k = 0; k < corvane::settings::themes.size(); k++)
        if (corvane::settings::themes[k] == "Light")
            light = (int)k;
    ASSERT_GE(light, 0);

    ASSERT_TRUE(ui.click("File"));
    ui.frames(1);
    ASSERT_TRUE(ui.click("Settings"));
    ui.frames(3);
    ASSERT_TRUE(ui.findText("Core Settings"));
    ui.screenshot("settings_scale_1");

    // As a user would: scale 2 and the Light theme chosen in the window, then Save.
    scale_row->setValue(2.0);
    corvane::settings::selected_theme = light;
    ASSERT_TRUE(ui.click("Save"));
    ui.frames(5);
    EXPECT_FLOAT_EQ(ui_scale, 2.0f);
    test_ui::Screenshot shot = ui.screenshot("settings_saved_scale_2");
    ImGuiWindow *w = ImGui::FindWindowByName("Settings");
    ASSERT_TRUE(w != nullptr && w->WasActive);
    EXPECT_GE(w->Pos.x, 0);
    EXPECT_GE(w->Pos.y, 0);
    EXPECT_LE(w->Pos.x + w->Size.x, 1000) << "its close button off the right edge";
    EXPECT_LE(w->Pos.y + w->Size.y, 600);

    // "Settings saved" in the new theme's text colour: dark ink on the light window.
    auto saved = ui.findText("Settings saved");
    ASSERT_TRUE(saved);
    const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    const int ink = shot.count((int)saved->min.x, (int)saved->min.y, (int)saved->max.x + 1, (int)saved->max.y + 1, [&](Rgba c) {
        return std::abs(c.r - text.x * 255) < 40 && std::abs(c.g - text.y * 255) < 40 && std::abs(c.b - text.z * 255) < 40;
    });
    EXPECT_GT(ink, 30) << "drawn in the theme's text colour";

    // Grown by a section opened, it stays whole: no higher than the display, moved up.
    ASSERT_TRUE(ui.click("General Tessary"));
    ui.frames(3);
    ui.screenshot("settings_saved_scale_2_opened");
    w = ImGui::FindWindowByName("Settings");
    EXPECT_GE(w->Pos.y, 0);
    EXPECT_LE(w->Pos.y + w->Size.y, 600);
    EXPECT_LE(w->Pos.x + w->Size.x, 1000);
    ASSERT_TRUE(ui.click("General Tessary")); // closed again, as later tests expect it
    ui.frames(2);

    // Escape closes the window.
    ui.moveMouse(w->Pos.x + w->Size.x / 2, w->Pos.y + 60);
    ui.key(ImGuiKey_Escape);
    ui.frames(2);
    EXPECT_FALSE(corvane::settings_en);
    EXPECT_FALSE(ui.findText("Core Settings"));

    scale_row->setValue(1.0);
    corvane::settings::selected_theme = theme_before;
    setUiSetting("manual_dpi_scaling", 1.0);
    setUiSetting("theme", corvane::settings::themes[theme_before]);
    ui.frames(2);
    EXPECT_FLOAT_EQ(ui_scale, 1.0f);
}

class StatusBarScales : public ::testing::TestWithParam<float>
{
};

TEST_P(StatusBarScales, AFlowgraphErrorIsShownWithItsBlockAndWithoutItsSourcePosition)
{
    UiHost &ui = UiHost::get();
    const float scale = GetParam();
    test_ui::ScopedSetting scaled("user_interface", "manual_dpi_scaling", scale, true);
    ui.frames(2);
    class Editor : public corvane::handlers::DSPFlowGraphHandler
    {
    public:
        Editor() : DSPFlowGraphHandler("") {}
        corvane::ContainedContext &view() { return contained_ctx; }
    } editor;
    test_ui::EditorProbe probe;
    const uint64_t drawn = corvane::eventBus->register_handler<corvane::UIRenderFrameEvent>([&](const corvane::UIRenderFrameEvent &) {
        test_ui::drawEditorWindow("Editor with an error", editor, editor.view(), editor.flowgraph.nodes, probe);
    });
    // A source whose output is linked nowhere: the run refuses to start.
    std::string block, output;
    {
        std::lock_guard<std::mutex> lock(editor.flowgraph.flow_mtx);
        for (auto &[id, reg] : editor.flowgraph.node_internal_registry)
            if (reg.menu_name == "IO/Waveform C")
            {
                auto node = editor.flowgraph.addNode(id, reg.factory(&editor.flowgraph));
                block = node->title;
                for (auto &port : node->io)
                    if (port.is_out)
                        output = port.name;
            }
    }
    ASSERT_FALSE(block.empty());
    editor.startFlowgraph();
    ASSERT_TRUE(ui.waitFor([&]() { return editor.flowgraph.hasError() && !editor.flowgraph.is_running; }));
    ui.frames(2);
    ui.screenshot("flowgraph_error_scale_" + std::to_string((int)std::lround(scale * 100)));
    corvane::eventBus->unregister_handler(drawn);

    const std::string what = "Block (" + block + ") has unconnected output \"" + output + "\"!";
    EXPECT_NE(editor.flowgraph.getLastError().find(" => src-core/"), std::string::npos) << "the log keeps where it was raised";
    EXPECT_EQ(corvane::status_logger_sink->get_last_message(), "Error running flowgraph : " + what);
    // What was drawn: the bar along the bottom and the editor's red line.
    bool in_bar = false, in_editor = false;
    for (const std::string &line : ui.textLines())
    {
        EXPECT_EQ(line.find(" => "), std::string::npos) << line;
        EXPECT_EQ(line.find(".cpp"), std::string::npos) << line;
        in_bar |= line.find("Error running flowgraph : Block (" + block.substr(0, 3)) != std::string::npos;
        in_editor |= line.find("Flowgraph error : Block (" + block + ")") != std::string::npos;
    }
    EXPECT_TRUE(in_bar);
    EXPECT_TRUE(in_editor);
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }
    // The bar's line with its block: whole in its cell, or, where large text cuts it there,
    // whole on hover.
    ImGuiWindow *bar = ImGui::FindWindowByName("##MainStatusBar");
    ASSERT_NE(bar, nullptr);
    ui.moveMouse(bar->Pos.x + 135 * scale, bar->Pos.y + bar->Size.y / 2);
    ui.frames(3);
    ui.screenshot("flowgraph_error_bar_hover_scale_" + std::to_string((int)std::lround(scale * 100)));
    std::string shown;
    for (const std::string &line : ui.textLines())
        shown += line + " ";
    EXPECT_NE(shown.find("Error running flowgraph : " + what), std::string::npos) << shown;
    ui.moveMouse(990, 300);
    ui.frames(2);
}

// A message longer than its cell ends before the separator of the right-hand cell, cut, and
// shows whole on hover.
TEST_P(StatusBarScales, ALongLineStaysInItsCellAndShowsWholeOnHover)
{
    UiHost &ui = UiHost::get();
    const float scale = GetParam();
    test_ui::ScopedSetting scaled("user_interface", "manual_dpi_scaling", scale, true);
    ui.frames(2);
    std::string message = "Firstword";
    for (int i = 0; i < 30; i++)
        message += " of a long line";
    message += " Lastword";
    ASSERT_TRUE(ui.waitFor([&]() { return corvane::status_logger_sink->get_processing_count() == 0; })) << "no activity drawn in the right cell";
    logger->info("%s", message.c_str());
    ui.moveMouse(990, 300);
    ui.frames(2);
    const std::string tag = "_scale_" + std::to_string((int)std::lround(scale * 100));
    test_ui::Screenshot shot = ui.screenshot("status_line_long" + tag);
    ImGuiWindow *bar = ImGui::FindWindowByName("##MainStatusBar");
    ASSERT_NE(bar, nullptr);
    auto first = ui.findText("Firstword");
    ASSERT_TRUE(first);
    EXPECT_FALSE(ui.findText("Lastword")) << "the end of the line is cut";
    // Nothing of the message right of the cell's separator: the right-hand cell holds only
    // the bar's own colour.
    const int right_cell = (int)(bar->Pos.x + bar->Size.x * 0.75f) + 4;
    const int top = (int)bar->Pos.y + 2, bottom = (int)(bar->Pos.y + bar->Size.y) - 2;
    const Rgba ground = shot.pixel((int)(75 * scale) - 6, (int)first->centre().y);
    EXPECT_EQ(shot.count(right_cell, top, (int)(bar->Pos.x + bar->Size.x) - 2, bottom,
                         [&](Rgba c) { return std::abs(brightness(c) - brightness(ground)) > 30; }),
              0);

    ui.moveMouse(first->centre().x, first->centre().y);
    ui.frames(3);
    ui.screenshot("status_line_long_hover" + tag);
    EXPECT_TRUE(ui.findText("Lastword")) << "the whole message on hover";
    ui.moveMouse(990, 300);
    ui.frames(2);
}

INSTANTIATE_TEST_SUITE_P(Scales, StatusBarScales, ::testing::Values(1.0f, 2.0f));
