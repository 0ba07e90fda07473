// The program's hooks in its real window (textures, mouse, content scale) and what the main
// window offers beyond the explorer: the log window, recorders from the menu, the event and
// a recording.

#include "explorer_tree.h"
#include "ui_harness.h"

#include "app.h"
#include "backend.h"
#include "main_ui.h"
#include "recorder.h"
#include "common/dsp_source_sink/file_source.h"
#include "explorer/tree_events.h"
#include "texture_hooks.h"
#include "core/event_bus.h"
#include "db/db_handler.h"
#include "core/ui_events.h"
#include "widgets/backend_hooks.h"
#include "widgets/texture.h"
#include "support/log_capture.h"

#include <nlohmann/json.hpp>

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

using test_ui::UiHost;

// Each upload is checked by reading the texture back from GL, once for the plain and once for the
// mip-mapped function, so both must store the same level 0.
TEST(TextureHooks, UploadWhatTheyAreGivenAndLeaveNoTextureBound)
{
    // Comes first because the GL calls below need a current context.
    UiHost::get();
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    EXPECT_EQ(maxTextureSize, max_size);
    EXPECT_GE(maxTextureSize, 2048);

    // Six different values for a 3 x 2 image, so swapped channels, rows or columns would show. In
    // little-endian memory 0xFF0000FF is the bytes FF 00 00 FF, opaque red when read as GL_RGBA.
    const unsigned int pixels[6] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80FFFFFF, 0x00000000, 0x12345678};
    for (bool mipmapped : {false, true})
    {
        unsigned int texture = makeImageTexture();
        ASSERT_NE(texture, 0u);
        (mipmapped ? updateMMImageTexture : updateImageTexture)(texture, const_cast<unsigned int *>(pixels), 3, 2);
        // Starts at -1 so that a query that wrote nothing cannot pass for "no texture bound".
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);

        glBindTexture(GL_TEXTURE_2D, texture);
        unsigned int back[6] = {};
        // A row is 3 pixels of 4 bytes, 12 in all, a multiple of GL's default pack alignment of 4,
        // so no padding is written and the 24 bytes fit `back` exactly.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
        GLint mag = 0, level1_width = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
        // Level 1 of a 3 pixel wide texture is 3 / 2 = 1 wide, rounded down; a level that was
        // never defined reports 0.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1_width);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(std::vector<unsigned int>(back, back + 6), std::vector<unsigned int>(pixels, pixels + 6));
        EXPECT_EQ(mag, GL_NEAREST) << "enlarged images show their pixels sharply";
        EXPECT_EQ(level1_width, mipmapped ? 1 : 0) << "mip-maps only for the mip-mapped upload";
        deleteImageTexture(texture);
        EXPECT_FALSE(glIsTexture(texture));
    }
}

// The offset and the scale are globals that outlive the test. Its checks are all EXPECTs, so a
// failed one still reaches the lines that put them back.
TEST(BackendHooks, MouseAndContentScale)
{
    UiHost &ui = UiHost::get();
    // The offset moves only the system cursor: 10 + 5 gives 15 in the window, while ImGui is told
    // 10.
    backend::mouse_set_offset_x = 5;
    backend::mouse_set_offset_y = 0;
    backend::setMousePos(10, 20);
    double x = 0, y = 0;
    glfwGetCursorPos(corvane::ui::window, &x, &y);
    EXPECT_DOUBLE_EQ(x, 15);
    EXPECT_DOUBLE_EQ(y, 20);
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 10);
    EXPECT_EQ(ImGui::GetIO().MousePos.y, 20);
    backend::mouse_set_offset_x = 0;

    const float scale = backend::device_scale;
    // Cleared first, so that finding it true can only be the callback's doing.
    corvane::update_ui = false;
    // The two scales differ to show that the horizontal one, 1.5, is kept.
    corvane::ui::window_content_scale_callback(corvane::ui::window, 1.5f, 3.0f);
    EXPECT_TRUE(corvane::update_ui);
    EXPECT_FLOAT_EQ(backend::device_scale, 1.5f);
    corvane::ui::window_content_scale_callback(corvane::ui::window, scale, scale);
    ui.frames(2);
}

TEST(MainWindow, ClickingTheStatusLineOpensTheLogWindowOverTheLowerPart)
{
    UiHost &ui = UiHost::get();
    logger->info("Click me for the log");
    // The message must be drawn before a click can find it by its text.
    ui.frames(1);
    ASSERT_TRUE(ui.click("Click me for the log"));
    ui.frames(2);
    EXPECT_TRUE(corvane::status_logger_sink->is_log_shown());
    ui.screenshot("log_window");
    auto title = ui.findText("Tessary Log");
    ASSERT_TRUE(title);
    // The log window starts 70% of the way down: 600 * 0.7 = 420, give or take 12 pixels.
    EXPECT_NEAR(title->min.y, 600 * 0.7, 12);
    // Its lines: the message again, after its time stamp.
    EXPECT_EQ(ui.findAllText("Click me for the log").size(), 2u);
    // Its close button, at the right end of its title bar.
    ui.clickAt(1000 - 12, title->centre().y);
    ui.frames(1);
    EXPECT_FALSE(corvane::status_logger_sink->is_log_shown());
    EXPECT_FALSE(ui.findText("Tessary Log"));
}

TEST(MainWindow, RecordersComeFromTheMenuAndTheEventAndPlayARecording)
{
    UiHost &ui = UiHost::get();
    // Recorders of earlier runs (a repeated run) would push this one's Start below the window.
    test_ui::clearExplorerTree();
    test_support::LogCapture log;
    // Counted after the clearing; the waits below expect one more for the menu and two more once
    // the event has fired.
    const size_t before = corvane::explorer_app->countHandlers();
    ASSERT_TRUE(ui.click("Add"));
    ui.frames(1);
    // The menu's item, drawn over the welcome page's "Add Recorder" button.
    auto items = ui.findAllText("Recorder");
    ASSERT_FALSE(items.empty());
    ui.clickAt(items.back().centre().x, items.back().centre().y);
    ASSERT_TRUE(ui.waitFor([&]() { return corvane::explorer_app->countHandlers() == before + 1; }));
    // Only the event's path logs this line, so its absence shows that the menu added the recorder
    // by itself.
    EXPECT_FALSE(log.contains("Adding Recorder!"));
    corvane::eventBus->fire_event<corvane::AddRecorderEvent>({});
    ASSERT_TRUE(ui.waitFor([&]() { return corvane::explorer_app->countHandlers() == before + 2; }));
    EXPECT_TRUE(log.hasLine("Adding Recorder!", slog::LOG_NOTICE));

    // A recording opens as a recorder on the file source, which plays it on Start. The open
    // ends with the new recorder selected (not the one the event added before it).
    const std::string recording = std::string(TESSARY_SOURCE_DIR) + "/resources/recordings/ccsds_qpsk_demo.wav";
    ASSERT_TRUE(ui.open(recording));
    auto recorder = std::dynamic_pointer_cast<corvane::RecorderApplication>(corvane::explorer_app->getSelectedHandler());
    ASSERT_TRUE(recorder);
    auto source = std::dynamic_pointer_cast<dsp::FileSource>(recorder->getSource());
    ASSERT_TRUE(source);
    // The empty default makes a missing key fail the comparison instead of throwing.
    ASSERT_EQ(source->get_settings().value("file_path", ""), recording) << "the selected recorder plays the recording";
    ui.frames(2);
    ASSERT_TRUE(ui.click("Start"));
    EXPECT_TRUE(ui.waitFor([&]() { return recorder->started(); }, 300)) << recorder->sdrError();
    // Lets it play for a while, so that "Stop" is looked for in a recorder that kept running.
    ui.frames(30);
    ui.screenshot("recorder_playing");
    EXPECT_TRUE(ui.findText("Stop"));
    ASSERT_TRUE(ui.click("Stop"));
    // Checked with no wait: the recorder has to be stopped by the time the click returns.
    EXPECT_FALSE(recorder->started());
    EXPECT_TRUE(recorder->sdrError().empty());
}

// Nothing clicks Start here; the attempt comes from `start_recorder_device` in the settings, and
// its error must be both kept and drawn.
TEST(MainWindow, ARecorderWithoutARecordingShowsWhyItCannotStart)
{
    UiHost &ui = UiHost::get();
    // No file remembered from an earlier recorder.
    corvane::db->set_user_json("recorder_sdr_settings", nullptr);
    auto recorder = std::make_shared<corvane::RecorderApplication>(nlohmann::json{{"samplerate", 2400000}, {"start_recorder_device", true}});
    corvane::explorer_app->addHandler(recorder, true, false);
    ui.frames(2);
    EXPECT_FALSE(recorder->started());
    EXPECT_FALSE(recorder->sdrError().empty());
    // The failed start does not cost the source the sample rate it was given.
    EXPECT_EQ(recorder->getSource()->get_samplerate(), 2400000u);
    ui.screenshot("recorder_error");
    EXPECT_TRUE(ui.findText("Invalid file path")) << recorder->sdrError();
}
