// The local test recorder on the built-in file source offered as a device: spectrum,
// attachments, a recording, stop and start again, and closing while everything runs.

#include "scoped_recording_path.h"
#include "test_window.h"
#include "ui_harness.h"
#include "window_text.h"

#include "flowgraph/remote/remote_fixture.h"
#include "support/temp_dir.h"

#include "core/config.h"
#include "dsp/displays/const_disp.h"
#include "dsp/displays/level_helper.h"
#include "dsp/io/iq_sink.h"
#include "handlers/experimental/dsp/newrec.h"

#include <gtest/gtest.h>

#include <filesystem>

using corvane::handlers::NewRecHandler;

TEST(NewRec, ListsReceiveDevicesAndOpensNone)
{
    test_ui::BareContext ctx;
    remote_test::DeviceProvider devices({remote_test::fileDeviceInfo("/nonexistent.cf32")});
    NewRecHandler panel;
    EXPECT_EQ(panel.getName(), "NewRec TODOREWORK");
    EXPECT_EQ(panel.getID(), "newrec_test_handler");
    ASSERT_EQ(panel.device_list.size(), 1u);
    ctx.frame([&]() {
        ImGui::Begin("w");
        panel.drawMenu();
        ImGui::End();
    });
    EXPECT_FALSE(panel.is_started);
    EXPECT_EQ(panel.device, nullptr);
}

namespace
{
    float peakBin(NewRecHandler &panel, int *bin)
    {
        std::lock_guard<std::mutex> lock(panel.fft_plot->mtx);
        int best = 0;
        for (int i = 1; i < panel.fft_plot->spectrum_size; i++)
            if (panel.fft_plot->spectrum[i] > panel.fft_plot->spectrum[best])
                best = i;
        *bin = best;
        return panel.fft_plot->spectrum[best];
    }
} // namespace

TEST(NewRecWindow, RecordsAndRewiresWhileTheDeviceRuns)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_support::TempDir dir;
    const std::string tone_path = dir.file("tone.cf32"), recordings = dir.path + "/recordings";
    remote_test::writeToneFile(tone_path, 1e6, 250e3, 4);
    std::filesystem::create_directories(recordings);
    test_ui::ScopedRecordingPath recording_path(recordings);
    remote_test::DeviceProvider devices({remote_test::fileDeviceInfo(tone_path, 1e6, 137e6)});
    auto panel = std::make_shared<NewRecHandler>();

    bool menu_at_bottom = false; // the side menu is taller than the window: scrolled for the recording controls
    test_ui::TestWindow window("Local recorder", ImVec2(10, 30), ImVec2(980, 540), [&]() {
        ImGui::BeginChild("menu", ImVec2(300, 0), true);
        panel->drawMenu();
        ImGui::SetScrollY(menu_at_bottom ? ImGui::GetScrollMaxY() : 0);
        ImGui::EndChild();
        ImGui::SameLine();
        panel->drawContents(ImVec2(620, 480));
    });
    test_ui::WindowText texts(ui, ImVec2(10, 30), ImVec2(980, 540));
    ui.frames(2);
    ASSERT_TRUE(texts.click("Start"));
    ui.frames(1);
    EXPECT_FALSE(panel->is_started) << "no device yet";

    auto labels = texts.findAll("Device"); // the header, then the combo
    ASSERT_GE(labels.size(), 2u);
    auto label = labels.back();
    ui.clickAt(label.min.x - 60, label.centre().y); // the combo's frame, left of its label
    ui.frames(2);
    ASSERT_TRUE(texts.click(devices.offered[0].name));
    ui.frames(2);
    ASSERT_NE(panel->device, nullptr);
    EXPECT_TRUE(texts.find("samplerate")) << "the device's settings editor";

    ASSERT_TRUE(texts.click("Start"));
    EXPECT_TRUE(panel->is_started);
    int bin = -1;
    // 250 kHz above the centre of a 1 MS/s band, on 65536 bins.
    ASSERT_TRUE(ui.waitFor([&] { return peakBin(*panel, &bin) > -60 && bin == 32768 + 16384; }, 900)) << bin;

    ASSERT_TRUE(texts.click("Add Const"));
    menu_at_bottom = true;
    ui.frames(2);
    ASSERT_TRUE(texts.click("Add Level"));
    {
        // A folder that cannot take the file: the failure is shown and Rec Start comes back.
        test_ui::ScopedRecordingPath missing(dir.path + "/no/such/folder");
        ASSERT_TRUE(texts.click("Rec Start"));
        panel->wait_for_actions();
        ui.frames(2);
        EXPECT_FALSE(panel->is_recording);
        EXPECT_NE(panel->last_error(), "");
        // The log has where the error was raised; the panel only what happened.
        EXPECT_EQ(panel->last_error().find(" => "), std::string::npos) << panel->last_error();
        EXPECT_FALSE(texts.find("=>"));
        EXPECT_TRUE(texts.find("Rec Start"));
    }
    ui.screenshot("newrec_recording_refused"); // the reason in red under the controls
    ASSERT_TRUE(texts.click("Rec Start"));
    ASSERT_TRUE(ui.waitFor([&] { return panel->iq_sink->bytes_written > 200000; }, 900)) << panel->last_error();
    ui.frames(2);
    EXPECT_TRUE(texts.find("Rec Stop"));
    EXPECT_TRUE(texts.find("Del Level"));
    EXPECT_TRUE(panel->show_constellation);
    EXPECT_GT(panel->level_display->peak_fraction(), 0.1f);
    test_ui::Screenshot shot = ui.screenshot("newrec_recording");

    // Stop leaves the attachments wired; Start again feeds them and the spectrum.
    menu_at_bottom = false;
    ui.frames(2);
    ASSERT_TRUE(texts.click("Stop"));
    panel->wait_for_actions();
    ui.frames(2);
    ui.screenshot("newrec_stopped");
    ASSERT_TRUE(texts.click("Start"));
    panel->wait_for_actions();
    const uint64_t before = panel->iq_sink->bytes_written;
    ASSERT_TRUE(ui.waitFor([&] { return panel->iq_sink->bytes_written > before + 100000; }, 900));

    menu_at_bottom = true;
    ui.frames(2);
    ASSERT_TRUE(texts.click("Rec Stop"));
    panel->wait_for_actions();
    const std::string recorded = panel->iq_sink->get_output_path();
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(std::filesystem::path(recorded).parent_path(), std::filesystem::path(recordings));
    EXPECT_EQ(std::filesystem::file_size(recorded), panel->iq_sink->bytes_written.load());
    EXPECT_EQ(panel->last_error(), "");

    // Closing with the device and two views running stops them first.
    window.~TestWindow();
    new (&window) test_ui::TestWindow("Local recorder", ImVec2(10, 30), ImVec2(10, 10), []() {});
    panel.reset();
    ui.frames(1);
}
