// The demodulator test panel: its settings reach the blocks, a start that fails leaves it
// stopped, and the BPSK recording made for the demodulator tests, played through its chain
// from the real window, ends in a locked constellation.

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "looks.h"
#include "test_window.h"
#include "ui_harness.h"
#include "window_text.h"

#include "dsp/agc/agc.h"
#include "dsp/clock_recovery/clock_recovery.h"
#include "dsp/device/options_displayer.h"
#include "dsp/displays/const_disp.h"
#include "dsp/filter/designs.h"
#include "dsp/io/iq_source.h"
#include "dsp/pll/costas.h"
#include "explorer/explorer.h"
#include "handlers/experimental/dsp/cyclo_helper.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

using corvane::handlers::CycloHelperHandler;

TEST(CycloHelper, RatesAndModulationReachTheBlocks)
{
    test_ui::BareContext ctx;
    CycloHelperHandler panel;
    EXPECT_EQ(panel.getName(), "Cyclo Helper");
    EXPECT_EQ(panel.getID(), "cyclo_helper_handler");
    EXPECT_EQ(panel.costas->get_cfg("order"), 2);
    EXPECT_EQ(panel.rrc->get_cfg("samplerate").get<double>(), 6e6);
    EXPECT_EQ(panel.rrc->get_cfg("symbolrate").get<double>(), 2e6);
    EXPECT_DOUBLE_EQ(panel.mm_recovery->get_cfg("omega").get<double>(), 3.0);
    EXPECT_EQ(panel.iq_source->get_cfg("type"), "cs16");

    // QPSK changes only the loop's order; equal rates give an omega of 1, and the RRC
    // editor shows what the filter took.
    panel.modulation = 1;
    panel.applyParams();
    EXPECT_EQ(panel.costas->get_cfg("order"), 4);
    EXPECT_DOUBLE_EQ(panel.mm_recovery->get_cfg("omega").get<double>(), 3.0);
    panel.symbolrate_input.set(6000000);
    panel.applyParams();
    EXPECT_DOUBLE_EQ(panel.mm_recovery->get_cfg("omega").get<double>(), 1.0);
    bool shown = false;
    for (auto &o : panel.rrc_options->opts)
        if (o.id == "symbolrate")
            {
                shown = true;
                EXPECT_EQ(o.float_val, 6e6);
            }
    EXPECT_TRUE(shown);
    EXPECT_FALSE(panel.is_started);
}

// A start on a recording that does not exist fails saying so, and leaves the panel stopped:
// no block runs, Start is offered and the input stays editable. It had shown Stop, its input
// greyed, as if the chain ran. A start on a recording that exists then runs.
TEST(CycloHelper, AStartThatFailsLeavesItStopped)
{
    test_ui::BareContext ctx;
    test_support::TempDir dir;
    CycloHelperHandler panel;
    // A recording that is not there, or a folder named as one: the start says why, once.
    const std::string missing = dir.file("missing.cs16"), folder = dir.file("folder.cs16");
    std::filesystem::create_directory(folder);
    const std::pair<std::string, std::string> unplayable[] = {{missing, "Invalid file " + missing},
                                                              {folder, folder + " is a directory, not a recording"}};
    for (const auto &[file, error] : unplayable)
    {
        SCOPED_TRACE(file);
        panel.iq_source->set_cfg("file", file);
        panel.input_options->update();
        test_support::LogCapture log;
        panel.start();
        EXPECT_FALSE(panel.is_started);
        EXPECT_EQ(log.count(error, slog::LOG_ERROR), 1) << log.all();
        EXPECT_EQ(log.count("", slog::LOG_ERROR), 1) << log.all();
    }
    for (corvane::ndsp::Block *block : std::initializer_list<corvane::ndsp::Block *>{panel.iq_source.get(), panel.agc.get(), panel.constellation.get()})
        EXPECT_FALSE(block->running()) << block->block_id;
    const std::string shown = test_ui::drawnTextOf(ctx, ImVec2(1000, 600), [&]() { panel.drawMenu(); });
    EXPECT_NE(shown.find("Start\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Stop\n"), std::string::npos) << shown;

    panel.iq_source->set_cfg("file", std::string(TESSARY_TEST_DATA_DIR) + "/demod/bpsk_cc_6db.cs16");
    panel.start();
    EXPECT_TRUE(panel.is_started);
    panel.stop();
    EXPECT_FALSE(panel.iq_source->running());
}

TEST(CycloHelperWindow, TheBpskRecordingEndsInALockedConstellation)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    auto panel = std::make_shared<CycloHelperHandler>();
    // bpsk_cc_6db.cs16 (make_demod_fixtures.py): BPSK at 3 samples per symbol, RRC roll-off
    // 0.5, Eb/N0 6 dB, with a carrier offset and a fractional timing offset; 6 MS/s and
    // 2 MS/s are the panel's own rates.
    panel->iq_source->set_cfg("file", std::string(TESSARY_TEST_DATA_DIR) + "/demod/bpsk_cc_6db.cs16");
    panel->input_options->update();
    panel->rrc->set_cfg("alpha", 0.5);
    panel->rrc_options->update();
    // The recording is short (8000 symbols): the level loop starts near its level and is quick.
    panel->agc->set_cfg("gain", 4.0);
    panel->agc->set_cfg("rate", 1e-3);
    panel->agc_options->update();

    test_ui::TestWindow window("Cyclo", ImVec2(10, 30), ImVec2(980, 540), [&]() {
        ImGui::BeginChild("menu", ImVec2(260, 0), true);
        panel->drawMenu();
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("contents", ImVec2(0, 0), false);
        panel->drawContents(ImVec2(0, 0));
        ImGui::SetScrollY(ImGui::GetScrollMaxY()); // the constellation, under the spectra
        ImGui::EndChild();
    });
    test_ui::WindowText texts(ui, ImVec2(10, 30), ImVec2(980, 540));
    ui.frames(2);
    ASSERT_TRUE(texts.click("Start"));
    ASSERT_TRUE(ui.waitFor([&] { return panel->iq_source->total_size > 0 && panel->iq_source->current_position >= panel->iq_source->total_size; }));
    ui.frames(10);
    ASSERT_TRUE(texts.find("Stop")) << "the panel keeps showing Stop after the file ended";
    test_ui::Screenshot shot = ui.screenshot("cyclo_helper_bpsk");

    // The last symbols sit on the real axis at two opposite points. The recording's code
    // symbols have Es/N0 = 3 dB: at best mean |I| is twice the spread in Q, and about 90 %
    // of the symbols lie nearer the real axis; an unlocked loop leaves a round cloud (0.8,
    // 50 %).
    std::vector<complex_t> symbols;
    {
        auto &viewer = panel->constellation->widget;
        std::lock_guard<std::mutex> lock(viewer.mtx);
        symbols.assign(viewer.samples, viewer.samples + viewer.HISTORY);
    }
    int on_axis = 0, positive = 0;
    double spread = 0, level = 0;
    for (auto &s : symbols)
    {
        on_axis += std::fabs(s.real) > std::fabs(s.imag);
        positive += s.real > 0;
        level += std::fabs(s.real);
        spread += s.imag * s.imag;
    }
    const double n = (double)symbols.size();
    EXPECT_GT(on_axis / n, 0.75);
    EXPECT_GT(positive / n, 0.3);
    EXPECT_LT(positive / n, 0.7);
    EXPECT_GT(level / n / std::sqrt(spread / n), 1.6) << "mean |I| against the spread in Q";

    ASSERT_TRUE(texts.click("Stop"));
    ui.frames(2);
    EXPECT_FALSE(panel->is_started);
    EXPECT_TRUE(texts.find("Start"));
    EXPECT_EQ(panel->mm_recovery->get_work_error(), "");
}

TEST(CycloHelperWindow, TheExplorersExperimentalMenuAddsIt)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    auto find = []() {
        std::shared_ptr<corvane::handlers::Handler> found, parent_of;
        corvane::explorer_app->forEachInTree([&](const auto &parent, const auto &child) {
            if (child->getID() == "cyclo_helper_handler")
                found = child, parent_of = parent;
        });
        return std::make_pair(found, parent_of);
    };
    ASSERT_FALSE(find().first);
    corvane::explorer_app->selectHandler(nullptr);
    ui.frames(1);
    ASSERT_TRUE(ui.click("Add"));
    ui.frames(1);
    ASSERT_TRUE(ui.click("Experimental"));
    ui.frames(1);
    ASSERT_TRUE(ui.click("CycloHelper TEST"));
    ui.frames(1);
    auto [panel, parent] = find();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->getName(), "Cyclo Helper");
    corvane::explorer_app->selectHandler(panel);
    ui.frames(3);
    EXPECT_TRUE(ui.findText("Demodulator"));
    EXPECT_TRUE(ui.findText("Symbolrate"));
    ui.screenshot("cyclo_helper_in_explorer");
    corvane::explorer_app->selectHandler(nullptr);
    parent->delSubHandler(panel, true);
    ui.frames(1);
}

// Start clicked on a recording that does not exist: the panel stays stopped, Start offered
// again and its input editable, the reason in the log. At scales 1 and 2, in both themes.
class CycloHelperLooks : public ::testing::TestWithParam<test_ui::Look>
{
};

TEST_P(CycloHelperLooks, AStartOnAMissingRecordingLeavesStartOffered)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const test_ui::Look look = GetParam();
    test_ui::SeenIn seen(look);
    test_support::TempDir dir;
    auto panel = std::make_shared<CycloHelperHandler>();
    const std::string missing = dir.file("missing.cs16");
    panel->iq_source->set_cfg("file", missing);
    panel->input_options->update();
    test_ui::TestWindow window("Cyclo", ImVec2(10, 30), ImVec2(980, 540), [&]() {
        ImGui::BeginChild("menu", ImVec2(260 * look.scale, 0), true);
        panel->drawMenu();
        ImGui::EndChild();
    });
    test_ui::WindowText texts(ui, ImVec2(10, 30), ImVec2(980, 540));
    ui.frames(2);
    test_support::LogCapture log;
    ASSERT_TRUE(texts.click("Start"));
    ui.frames(2);
    EXPECT_FALSE(panel->is_started);
    EXPECT_EQ(log.count("Invalid file " + missing, slog::LOG_ERROR), 1) << log.all();
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }
    ui.frames(2);
    ui.screenshot("cyclo_helper_failed_start_" + look.tag());
    EXPECT_TRUE(texts.find("Start"));
    EXPECT_FALSE(texts.find("Stop"));
}

INSTANTIATE_TEST_SUITE_P(Looks, CycloHelperLooks, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);
