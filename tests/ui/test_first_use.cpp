// What a first-time user meets in the main window: the help menu and About, processing the
// shipped recording into a folder that does not exist yet, opening and saving an image, the
// welcome page, side panel and icons at larger scales, and toasts that say what happened
// without the source position the log keeps.

#include "processing_window.h"
#include "scoped_setting.h"
#include "test_window.h"
#include "ui_harness.h"
#include "window_text.h"

#include "main_ui.h"
#include "notify_logger_sink.h"
#include "offline.h"
#include "core/config.h"
#include "core/logger.h"
#include "handlers/image/image_handler.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "support/cadu_frames.h"
#include "support/temp_dir.h"
#include "widgets/style.h"

#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

using test_ui::Rgba;
using test_ui::UiHost;
namespace fs = std::filesystem;

namespace
{
    std::string sourcePath(const std::string &rel) { return std::string(TESSARY_SOURCE_DIR) + "/" + rel; }

    // A configuration value for the life of the object; the next frame rebuilds style and fonts.
    struct Setting : test_ui::ScopedSetting
    {
        Setting(std::string section, std::string key, nlohmann::ordered_json value)
            : ScopedSetting(std::move(section), std::move(key), std::move(value), true)
        {
        }
    };

    std::vector<ImGuiToast> toasts()
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        return ImGui::notifications;
    }

    bool anyErrorToast()
    {
        for (const ImGuiToast &t : toasts())
            if (t.type == ImGuiToastType_Error)
                return true;
        return false;
    }

    // The window Dear ImGui drew this frame under that name, if it did.
    ImGuiWindow *shownWindow(const char *name)
    {
        ImGuiWindow *w = ImGui::FindWindowByName(name);
        return w != nullptr && w->WasActive ? w : nullptr;
    }

    // Back to the welcome page: nothing selected, no window of an earlier test open.
    void toWelcomePage(UiHost &ui)
    {
        corvane::explorer_app->selectHandler(nullptr);
        corvane::offline_en = false;
        corvane::about_en = false;
        ui.moveMouse(-100, -100);
        ui.frames(3);
    }
} // namespace

TEST(FirstUse, TheHelpMenuOpensAtTheFirstClickAndAboutShowsTheCredits)
{
    UiHost &ui = UiHost::get();
    for (float scale : {1.0f, 1.5f})
    {
        SCOPED_TRACE(scale);
        Setting scaled("user_interface", "manual_dpi_scaling", scale);
        toWelcomePage(ui);
        ASSERT_TRUE(ui.click("?"));
        ui.frames(1);
        // One click: the menu stays open with all three entries.
        EXPECT_TRUE(ui.findText("Demos"));
        EXPECT_TRUE(ui.findText("Documentation"));
        ASSERT_TRUE(ui.findText("About"));
        ui.screenshot(scale == 1.0f ? "help_menu_open" : "help_menu_open_1.5");

        ASSERT_TRUE(ui.click("About"));
        ui.frames(3);
        EXPECT_TRUE(corvane::about_en);
        ImGuiWindow *about = shownWindow("About");
        ASSERT_NE(about, nullptr) << "the About window is on screen";
        // 750 wide at scale 1, never wider than the display.
        const float room = ui.windowSize().x - 2 * ImGui::GetStyle().DisplaySafeAreaPadding.x;
        EXPECT_NEAR(about->Size.x, std::min(750 * ui_scale, room), 1);
        EXPECT_GE(about->Pos.x, 0);
        EXPECT_LE(about->Pos.x + about->Size.x, ui.windowSize().x);
        EXPECT_LE(about->Pos.y + about->Size.y, ui.windowSize().y);
        EXPECT_TRUE(ui.findText("workstation.")) << "the credits";
        EXPECT_FALSE(ui.findText("Documentation")) << "the menu closed";
        const ImVec2 size = ui.windowSize();
        ui.screenshot(scale == 1.0f ? "about_open" : "about_open_1.5");

        // The Demos sub-menu opens from the same menu.
        corvane::about_en = false;
        ui.frames(2);
        ASSERT_TRUE(ui.click("?"));
        ASSERT_TRUE(ui.click("Demos"));
        ui.frames(1);
        EXPECT_TRUE(ui.findText("ImPlot3D Demo"));
        ui.moveMouse(-100, -100);
        ui.key(ImGuiKey_Escape);
        ui.clickAt(size.x - 20, size.y / 2);
        ui.frames(2);
    }
}

TEST(FirstUse, ProcessingTheShippedRecordingIntoANewFolderShowsTheFramesItWrote)
{
    UiHost &ui = UiHost::get();
    Setting open_after("user_interface", "open_explorer_post_processing", true);
    Setting no_products("corvane_general", "auto_process_products", false);
    toWelcomePage(ui);
    test_support::TempDir dir;
    const std::string out = dir.file("runs/first");
    ASSERT_FALSE(fs::exists(dir.file("runs")));

    corvane::PipelineUISelector &selector = *corvane::offline::pipeline_selector;
    selector.select_pipeline("ccsds_qpsk_generic");
    selector.input_level_index = 0;
    selector.input_file_select.setPath(sourcePath("resources/recordings/ccsds_qpsk_demo.wav"));
    selector.output_dir_select.setPath(out);
    selector.getParamsFromInput();

    corvane::offline_en = true;
    {
        test_ui::ScrolledToEnd scrolled("Start Processing");
        ui.frames(3);
        ui.screenshot("processing_new_folder");
        ASSERT_TRUE(test_ui::clickStart(ui));
        ui.frames(2);
    }
    EXPECT_FALSE(ui.findText("Output folder is invalid!"));
    EXPECT_FALSE(corvane::offline_en) << "the run started and the window closed";
    EXPECT_TRUE(fs::is_directory(out)) << "made, as the command line does";

    // The run ends with a notice of what it wrote, not with an attempt to open the frames.
    auto decoded = [&]() {
        for (const ImGuiToast &t : toasts())
            if (t.content.rfind("Decoded ", 0) == 0)
                return true;
        return false;
    };
    ASSERT_TRUE(ui.waitFor(decoded, 20000));
    ui.frames(3);
    test_ui::Screenshot shot = ui.screenshot("processing_done_notice");
    EXPECT_FALSE(anyErrorToast());

    // The count shown is the count of frames in the file the run wrote, each one of those
    // the shipped recording carries.
    std::vector<std::string> written;
    for (auto &entry : fs::recursive_directory_iterator(out))
        if (entry.path().extension() == ".cadu")
            written.push_back(entry.path().string());
    ASSERT_EQ(written.size(), 1u);
    const std::vector<std::string> frames = test_support::readCadus(written[0], 1024);
    EXPECT_GE(frames.size(), 10u);
    EXPECT_TRUE(test_support::framesInSequence(frames, test_support::readCadus(sourcePath("resources/recordings/ccsds_qpsk_demo.cadu"), 1024)));
    const std::string count = "Decoded " + std::to_string(frames.size()) + " frames";
    bool on_screen = false;
    for (const std::string &line : ui.textLines())
        on_screen |= line.find(count) != std::string::npos;
    EXPECT_TRUE(on_screen) << count;
}

TEST(FirstUse, AFolderThatCannotBeMadeIsReportedByTheProcessingWindow)
{
    UiHost &ui = UiHost::get();
    toWelcomePage(ui);
    test_support::TempDir dir;
    std::ofstream(dir.file("a_file")) << "x";
    corvane::PipelineUISelector &selector = *corvane::offline::pipeline_selector;
    selector.select_pipeline("ccsds_qpsk_generic");
    selector.input_file_select.setPath(sourcePath("resources/recordings/ccsds_qpsk_demo.wav"));
    selector.output_dir_select.setPath(dir.file("a_file/out"));
    corvane::offline_en = true;
    {
        test_ui::ScrolledToEnd scrolled("Start Processing");
        ui.frames(3);
        ASSERT_TRUE(test_ui::clickStart(ui));
        ui.frames(2);
        EXPECT_TRUE(corvane::offline_en) << "nothing started";
        EXPECT_TRUE(ui.findText("Could not create the output folder!"));
        ui.screenshot("processing_folder_refused");
    }
    corvane::offline_en = false;
    ui.frames(2);
}

TEST(FirstUse, AnOpenedImageIsShownAtOnceAndSaveOffersItsFolder)
{
    UiHost &ui = UiHost::get();
    toWelcomePage(ui);
    ASSERT_TRUE(ui.findText("Welcome to Tessary!"));
    test_support::TempDir dir;
    fs::create_directories(dir.file("pictures"));
    corvane::image::Image img(8, 40, 30, 3);
    for (size_t i = 0; i < img.size(); i++)
        img.set(i, (i * 37) % 256);
    const std::string path = dir.file("pictures/first.png");
    corvane::image::save_png(img, path);

    ASSERT_TRUE(ui.open(path));
    ui.frames(3);
    auto image = std::dynamic_pointer_cast<corvane::handlers::ImageHandler>(corvane::explorer_app->getSelectedHandler());
    ASSERT_TRUE(image) << "the opened image is the selected panel";
    EXPECT_EQ(image->getName(), "first");
    EXPECT_FALSE(ui.findText("Welcome to Tessary!"));
    ui.screenshot("image_opened_selected");

    // Save starts in the image's own folder while no image folder is configured, in the
    // configured one otherwise, and in the working folder for an image from no file.
    {
        Setting none("corvane_directories", "default_image_output_directory", "");
        EXPECT_EQ(image->saveDirectory(), dir.file("pictures"));
        corvane::handlers::ImageHandler from_nowhere(img, "made");
        EXPECT_EQ(from_nowhere.saveDirectory(), fs::current_path().string());
    }
    {
        Setting configured("corvane_directories", "default_image_output_directory", dir.path + "/");
        EXPECT_EQ(image->saveDirectory(), dir.path);
    }
    toWelcomePage(ui);
}

TEST(FirstUse, TheSidePanelWidensWithTheScale)
{
    UiHost &ui = UiHost::get();
    toWelcomePage(ui);
    ui.frames(2);
    const float at_1 = corvane::explorer_app->last_panel_width;
    ASSERT_GT(at_1, 100);
    ui.screenshot("side_panel_scale_1");
    {
        Setting scaled("user_interface", "manual_dpi_scaling", 1.5);
        ui.frames(3);
        ASSERT_FLOAT_EQ(ui_scale, 1.5f);
        const float at_1_5 = corvane::explorer_app->last_panel_width;
        EXPECT_NEAR(at_1_5 / at_1, 1.5, 0.05);
        ui.screenshot("side_panel_scale_1.5");
        // The panel's title fits in it, as at scale 1.
        auto root = ui.findText("Root");
        ASSERT_TRUE(root);
        EXPECT_LT(root->max.x, at_1_5);
    }
    ui.frames(3);
    EXPECT_NEAR(corvane::explorer_app->last_panel_width / at_1, 1.0, 0.05) << "and back";
}

TEST(FirstUse, TheWelcomePageKeepsItsRowsApartAndOnThePageAtEveryScale)
{
    UiHost &ui = UiHost::get();
    for (float scale : {1.0f, 1.25f, 1.5f, 2.0f})
    {
        SCOPED_TRACE(scale);
        Setting scaled("user_interface", "manual_dpi_scaling", scale);
        toWelcomePage(ui);
        ASSERT_FLOAT_EQ(ui_scale, scale);
        ui.screenshot("welcome_scale_" + std::to_string((int)std::lround(scale * 100)));

        ImGuiWindow *page = nullptr;
        for (ImGuiWindow *w : GImGui->Windows)
            if (w->WasActive && std::string(w->Name).find("WelcomeChild") != std::string::npos)
                page = w;
        ASSERT_NE(page, nullptr);

        // From the title down: the title, the tip's lines, and the two buttons.
        std::vector<test_ui::TextHit> rows;
        auto row = [&](std::string text) {
            text.erase(0, text.find_first_not_of(' '));
            auto hit = ui.findText(text);
            ASSERT_TRUE(hit) << text;
            rows.push_back(*hit);
        };
        row("Welcome to Tessary!");
        for (const std::string &line : corvane::explorer::ExplorerApplication::cutTipLines(corvane::explorer_app->tip_of_the_day))
            row(line);
        row("Start Processing");
        row("Add Recorder");
        ASSERT_FALSE(HasFailure()) << "every row on screen";

        // Each row is clear of the one above: a tip line of a text line's height, and a button
        // of its frame's, its frame reaching a padding above its text; at the page's font
        // scale, as a page short of room shows it all smaller.
        const float line = ImGui::GetTextLineHeight() * page->FontWindowScale, pad = ImGui::GetStyle().FramePadding.y;
        const size_t first_button = rows.size() - 2;
        EXPECT_GE(rows[1].min.y, rows[0].max.y);
        for (size_t k = 2; k < rows.size(); k++)
        {
            const float needed = k < first_button ? line : k == first_button ? line + pad : line + 2 * pad;
            EXPECT_GE(rows[k].min.y - rows[k - 1].min.y, needed - 1) << "row " << k;
        }
        // All of it on the page.
        for (const test_ui::TextHit &r : rows)
        {
            EXPECT_GE(r.min.x, page->Pos.x);
            EXPECT_LE(r.max.x, page->Pos.x + page->Size.x);
            EXPECT_GE(r.min.y, page->Pos.y);
        }
        EXPECT_LE(rows.back().max.y + pad, page->Pos.y + page->Size.y);
    }
    toWelcomePage(ui);
}

TEST(FirstUse, TheRefreshIconHasAGlyphAtEveryScale)
{
    UiHost &ui = UiHost::get();
    for (float scale : {1.0f, 2.0f})
    {
        SCOPED_TRACE(scale);
        Setting scaled("user_interface", "manual_dpi_scaling", scale);
        ui.frames(2);
        test_ui::TestWindow window("Icons", ImVec2(300, 100), ImVec2(300, 150), []() { ImGui::Button(" \uead2 "); });
        ui.frames(3);
        // Drawn with Font Awesome's refresh glyph (U+F021), not the fallback "?".
        test_ui::WindowText texts(ui, ImVec2(300, 100), ImVec2(300, 150));
        EXPECT_TRUE(texts.find("\xef\x80\xa1"));
        EXPECT_FALSE(texts.find("?"));
        ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
        const ImFontGlyph *glyph = font->FindGlyph(0xEAD2);
        ASSERT_NE(glyph, nullptr);
        EXPECT_NE(glyph, font->FallbackGlyph);
        ui.screenshot(scale == 1.0f ? "refresh_icon" : "refresh_icon_2");
    }
    ui.frames(2);
}

TEST(FirstUse, AToastShowsTheMessageWithoutWhereInTheSourceItWasRaised)
{
    struct Case
    {
        std::string logged, shown;
    };
    const Case cases[] = {
        {"Error opening file! => Couldn't get block portaudio_sink_f => src-core/handlers/experimental/dsp/block_lookup.cpp:12",
         "Error opening file! => Couldn't get block portaudio_sink_f"},
        {"Bad => src-core/a.cpp:1 => plugins/x/y.h:200", "Bad"},
        {"Input file /data/in.cf32 does not exist!", "Input file /data/in.cf32 does not exist!"},
        // Not a source position: kept as written.
        {"Saved => /tmp/out.png", "Saved => /tmp/out.png"},
        {"Ratio => 3:2", "Ratio => 3:2"},
        {"Listening => 127.0.0.1:8080", "Listening => 127.0.0.1:8080"},
        {"Odd => src-core/a.cpp:", "Odd => src-core/a.cpp:"},
        {"Spaced => my file.cpp:12", "Spaced => my file.cpp:12"},
        {" => src-core/only.cpp:3", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(corvane::withoutSourcePosition(c.logged), c.shown) << c.logged;

    // In the window: the toast and the status bar have the message, the log the whole line.
    UiHost &ui = UiHost::get();
    toWelcomePage(ui);
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }
    logger->error("Could not start the audio => src-core/handlers/experimental/dsp/block_lookup.cpp:12");
    ui.frames(30);
    ui.screenshot("toast_without_source");
    std::vector<ImGuiToast> shown = toasts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].content, "Could not start the audio");
    EXPECT_EQ(corvane::status_logger_sink->get_last_message(), "Could not start the audio");
    for (const std::string &line : ui.textLines())
        EXPECT_EQ(line.find("block_lookup.cpp"), std::string::npos) << line;
    std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
    ImGui::notifications.clear();
}

TEST(FirstUse, AFilterRunKeepsTheImageViewsZoomAndPan)
{
    UiHost &ui = UiHost::get();
    toWelcomePage(ui);
    test_support::TempDir dir;
    corvane::image::Image img(8, 200, 150, 3);
    for (size_t i = 0; i < img.size(); i++)
        img.set(i, (i * 13) % 256);
    corvane::image::save_png(img, dir.file("zoomed.png"));
    ASSERT_TRUE(ui.open(dir.file("zoomed.png")));
    ui.frames(3);
    auto image = std::dynamic_pointer_cast<corvane::handlers::ImageHandler>(corvane::explorer_app->getSelectedHandler());
    ASSERT_TRUE(image);

    // Zoomed in twice, a wheel step each, and dragged a little to the side.
    const ImageViewWidget::Range opened = image->image_view.shownRange();
    image->image_view.zoomInRequested = true;
    ui.frames(2);
    image->image_view.zoomInRequested = true;
    ui.frames(2);
    const ImVec2 size = ui.windowSize();
    const ImVec2 middle((size.x * 0.23f + size.x) / 2, size.y / 2);
    ui.moveMouse(middle.x, middle.y);
    ui.holdMouse(true);
    ui.moveMouse(middle.x - 60, middle.y - 30);
    ui.moveMouse(middle.x - 120, middle.y - 40);
    ui.holdMouse(false);
    ui.moveMouse(-100, -100);
    ui.frames(2);
    const ImageViewWidget::Range before = image->image_view.shownRange();
    ASSERT_LT(before.x_max - before.x_min, 0.9 * (opened.x_max - opened.x_min)) << "zoomed in";
    ASSERT_GT(std::abs((before.x_min + before.x_max) - (opened.x_min + opened.x_max)) / 2, 10) << "and moved";
    ui.screenshot("image_zoomed_before_filter");

    image->filter_chain.push_back({"invert", corvane::handlers::ActiveFilter()});
    image->asyncProcess();
    ASSERT_TRUE(ui.waitFor([&]() { return !image->is_processing && !image->image_updated; }, 2000));
    ui.frames(3);
    ASSERT_TRUE(image->getProcessedImage());
    const ImageViewWidget::Range after = image->image_view.shownRange();
    ui.screenshot("image_zoomed_after_filter");
    EXPECT_NEAR(after.x_min, before.x_min, 0.01);
    EXPECT_NEAR(after.x_max, before.x_max, 0.01);
    EXPECT_NEAR(after.y_min, before.y_min, 0.01);
    EXPECT_NEAR(after.y_max, before.y_max, 0.01);
    toWelcomePage(ui);
}
