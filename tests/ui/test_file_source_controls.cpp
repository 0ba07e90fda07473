// The file source's controls in the recorder: choosing a file, the rate, the format and IQ
// swap while stopped, "Fast" and the playback position while playing.

#include "bare_input.h"
#include "test_window.h"
#include "ui_harness.h"
#include "ui_harness_input.h"

#include "common/dsp_source_sink/file_source.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace
{
    std::shared_ptr<dsp::FileSource> newSource() { return std::make_shared<dsp::FileSource>(dsp::SourceDescriptor{"file", "File Source", "0", false}); }

    // The rows of the controls: the file, then the sample rate.
    ImVec2 row(int n) { return ImVec2(60, 8 + ImGui::GetFrameHeight() * (n + 0.5f) + ImGui::GetStyle().ItemSpacing.y * n); }
} // namespace

TEST(FileSourceControls, ChoosingAFileTakesWhatItsNameTellsAndStartPlaysIt)
{
    test_support::TempDir dir;
    std::ofstream(dir.file("pass_137100000Hz_2.4M.cs8")) << std::string(4096, '\x10');
    auto src = newSource();
    src->set_settings({{"file_path", dir.file("ignored.cf32")}});
    test_ui::BareContext ctx;
    test_ui::BareInput input(ctx, [&]() { src->drawControlUI(); });
    input.frame();

    // Once the controls were drawn, start plays what they chose: here nothing yet.
    try
    {
        src->start();
        ADD_FAILURE() << "started without a file";
    }
    catch (std::exception &e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("Invalid file path ", 0), 0u) << e.what();
        EXPECT_EQ(std::string(e.what()).find("ignored"), std::string::npos) << e.what();
    }

    input.enter(row(0), dir.file("pass_137100000Hz_2.4M.cs8"));
    EXPECT_EQ(src->get_samplerate(), 2400000u);
    EXPECT_EQ(std::string(src->get_baseband_type()), "cs8");
    EXPECT_EQ(src->get_settings()["file_path"], dir.file("pass_137100000Hz_2.4M.cs8"));

    // A typed rate in SI notation; a bad one is refused where it is typed.
    input.enter(row(1), "1.2 Msps");
    EXPECT_EQ(src->get_samplerate(), 1200000u);
    input.enter(row(1), "fast");
    EXPECT_EQ(src->get_samplerate(), 1200000u);

    src->start();
    input.frames(2); // drawn while playing: the controls that must not change are disabled
    input.enter(row(1), "48k");
    EXPECT_EQ(src->get_samplerate(), 1200000u) << "no new rate while playing";
    src->stop();

    // A path that does not exist changes only the path.
    input.enter(row(0), dir.file("nothing_250k.cu8"));
    EXPECT_EQ(src->get_samplerate(), 1200000u);
    EXPECT_EQ(std::string(src->get_baseband_type()), "cs8");
}

TEST(FileSourceControlsWindow, DrawnAsTheRecorderDrawsThem)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    auto src = newSource();
    src->select_file(std::string(TESSARY_SOURCE_DIR) + "/resources/recordings/ccsds_qpsk_demo.wav");
    test_ui::TestWindow window("File source", ImVec2(270, 30), ImVec2(700, 220), [&]() { src->drawControlUI(); });
    ui.frames(2);
    test_ui::Screenshot stopped = ui.screenshot("file_source_controls_stopped");
    for (const char *shown : {"Open", "Format", "IQ Swap", "Fast", "Progress", "cs16", "Samplerate"})
        EXPECT_TRUE(ui.findText(shown)) << shown;
    EXPECT_TRUE(ui.findText(std::string(TESSARY_SOURCE_DIR) + "/resources/recordings/ccsds_qpsk_demo.wav")) << "the chosen file in the selector";
    EXPECT_TRUE(ui.findText("1 Msps")) << "the rate its header gives";
    EXPECT_FALSE(ui.findText("ZIQ seeking may be slow!"));

    // Playing: the file, rate and format are greyed, "Fast" and the position are not.
    src->start();
    std::thread consumer([stream = src->output_stream]() {
        while (stream->read() >= 0)
            stream->flush();
    });
    EXPECT_TRUE(ui.waitFor([&]() { return src->get_progress() > 0; }, 600)) << "the file never plays";
    ui.frames(2);
    test_ui::Screenshot playing = ui.screenshot("file_source_controls_playing");
    auto format = ui.findText("Format");
    auto fast = ui.findText("Fast");
    ASSERT_TRUE(format && fast);
    auto brightness = [](test_ui::Rgba p) { return p.r + p.g + p.b; };
    int lit_stopped = stopped.count((int)format->min.x, (int)format->min.y, (int)format->max.x, (int)format->max.y, [&](test_ui::Rgba p) { return brightness(p) > 500; });
    int lit_playing = playing.count((int)format->min.x, (int)format->min.y, (int)format->max.x, (int)format->max.y, [&](test_ui::Rgba p) { return brightness(p) > 500; });
    EXPECT_GT(lit_stopped, 10);
    EXPECT_EQ(lit_playing, 0) << "the format's label is dimmed while playing";
    ui.clickAt(fast->min.x - 12, fast->centre().y);
    EXPECT_TRUE(src->get_fast()) << "usable while playing";
    ui.clickAt(fast->min.x - 12, fast->centre().y);
    EXPECT_FALSE(src->get_fast());
    src->stop();
    src->output_stream->stopReader();
    consumer.join();
    ui.frames(1);

    // ZIQ: its warning shows, also while stopped.
    auto cs16 = ui.findText("cs16");
    ASSERT_TRUE(cs16);
    ui.clickAt(cs16->centre().x, cs16->centre().y);
    ui.frames(1);
    ASSERT_TRUE(ui.click("ziq"));
    ui.frames(2);
    ui.screenshot("file_source_controls_ziq");
    EXPECT_EQ(std::string(src->get_baseband_type()), "ziq");
    EXPECT_TRUE(ui.findText("ZIQ seeking may be slow!"));
}
