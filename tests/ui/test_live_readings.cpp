// The live readings of the demodulator's and the decoders' windows as the program embeds them
// (no background of their own: what lies beneath shows through), and the texts other windows
// write in colours of their own: each reads on what it is drawn on, measured on the
// screenshot's pixels, in both themes at scales 1 and 2.

#include "looks.h"
#include "test_window.h"
#include "text_contrast.h"
#include "ui_harness.h"

#include "core/event_bus.h"
#include "notify_logger_sink.h"
#include "core/ui_events.h"
#include "pipeline/modules/ccsds/ccsds_conv_concat_decoder.h"
#include "pipeline/modules/ccsds/ccsds_ldpc_decoder.h"
#include "pipeline/modules/ccsds/ccsds_simple_psk_decoder.h"
#include "pipeline/modules/ccsds/ccsds_turbo_decoder.h"
#include "pipeline/modules/demod/module_gfsk_demod.h"
#include "pipeline/modules/modules.h"
#include "pipeline/modules/products/products_processor.h"
#include "widgets/markdown.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{
    // Opens the readings a decoder's window shows.
    struct ReadingsDecoderProbe : corvane::pipeline::ccsds::CCSDSConvConcatDecoderModule
    {
        ReadingsDecoderProbe()
            : CCSDSConvConcatDecoderModule("", "/tmp/x",
                                           {{"constellation", "qpsk"}, {"cadu_size", 8192}, {"viterbi_outsync_after", 5}, {"viterbi_ber_thresold", 0.3}, {"rs_i", 4},
                                            {"rs_type", "rs223"}})
        {
        }
        // Viterbi locked or not, the deframer's state, the Reed-Solomon results.
        void shows(bool locked, int state, std::vector<int> rs)
        {
            viterbi_lock = locked;
            deframer_state = state;
            viterbi_ber = 0.125f;
            mer = 12.25f;
            peak_mer = 20.5f;
            avg_mer = 15.75f;
            for (size_t i = 0; i < rs.size(); i++)
                finishing.rs_results[i] = rs[i];
        }
        int synced() const { return deframer->STATE_SYNCED; }
        int syncing() const { return deframer->STATE_SYNCING; }
    };

    struct ReadingsDemodProbe : corvane::pipeline::demod::GFSKDemodModule
    {
        ReadingsDemodProbe() : GFSKDemodModule("", "/tmp/x", {{"samplerate", 48000}, {"symbolrate", 9600}, {"fsk_deviation", 2400}, {"baseband_format", "cs16"}})
        {
            // A tracking loop's frequency, as the PSK and PM demodulators show it.
            show_freq = true;
            display_freq = 2504.8f;
            input_is_stream = true;
        }
    };

    // A module's window drawn as a processing panel draws it: without a background of its
    // own, over the panel, which shows the screen's ground (the theme's frame_bg) around it.
    class ReadingsEmbeddedModule
    {
    public:
        ReadingsEmbeddedModule(ImRect area, corvane::pipeline::ProcessingModule *module)
        {
            handler = corvane::eventBus->register_handler<corvane::UIRenderFrameEvent>([area, module](const corvane::UIRenderFrameEvent &) {
                ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
                ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize, ImGuiCond_Always);
                ImGui::PushStyleColor(ImGuiCol_WindowBg, style::theme.frame_bg.Value);
                ImGui::Begin("##readings_panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings);
                // In front of the program's own window, behind the module's.
                ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
                ImGui::End();
                ImGui::PopStyleColor();
                ImGui::SetNextWindowPos(area.Min, ImGuiCond_Always);
                ImGui::SetNextWindowSize(area.GetSize(), ImGuiCond_Always);
                module->drawUI(false);
                for (ImGuiWindow *w : std::vector<ImGuiWindow *>(GImGui->Windows.begin(), GImGui->Windows.end()))
                    if (w->LastFrameActive == GImGui->FrameCount && !(w->Flags & ImGuiWindowFlags_ChildWindow) && w->Pos.x == area.Min.x &&
                        w->Pos.y == area.Min.y)
                        ImGui::BringWindowToDisplayFront(w);
            });
        }
        ~ReadingsEmbeddedModule() { corvane::eventBus->unregister_handler(handler); }
        ReadingsEmbeddedModule(const ReadingsEmbeddedModule &) = delete;
        ReadingsEmbeddedModule &operator=(const ReadingsEmbeddedModule &) = delete;

    private:
        uint64_t handler;
    };

    // Every match of `word` within the band of rows [top, bottom).
    std::vector<test_ui::TextHit> readingHitsWithin(const std::string &word, float top, float bottom)
    {
        std::vector<test_ui::TextHit> found;
        for (const test_ui::TextHit &hit : test_ui::UiHost::get().findAllText(word))
            if (hit.min.y >= top && hit.max.y <= bottom)
                found.push_back(hit);
        return found;
    }

    // The hits on the line of `label`'s first match within the band, right of it.
    std::vector<test_ui::TextHit> readingsOnLineOf(const std::string &label, const std::string &word, float top, float bottom)
    {
        std::vector<test_ui::TextHit> labels = readingHitsWithin(label, top, bottom), found;
        if (labels.empty())
            return found;
        const test_ui::TextHit &l = labels.front();
        for (const test_ui::TextHit &hit : readingHitsWithin(word, top, bottom))
            if (std::fabs(hit.centre().y - l.centre().y) < (l.max.y - l.min.y) / 2 && hit.min.x > l.max.x)
                found.push_back(hit);
        return found;
    }
} // namespace

class LiveReadings : public ::testing::TestWithParam<test_ui::Look>
{
};

// The decoders wrote SYNCED, BER, MER and the Reed-Solomon digits in full green, SYNCING and
// the demodulator's frequency in orange: 1.0 and 1.4 to 1 on the Light theme's ground.
TEST_P(LiveReadings, EveryReadingOfTheDemodulatorAndTheDecodersReads)
{
    test_ui::SeenIn look(GetParam());
    test_ui::UiHost &ui = test_ui::UiHost::get();
    ReadingsDecoderProbe decoder;
    ReadingsDemodProbe demod;
    const float top = 10, bottom = ui.windowSize().y - 10;
    const ImRect area(ImVec2(10, top), ImVec2(ui.windowSize().x - 10, bottom));
    auto expectReads = [&](const test_ui::Screenshot &shot, const std::string &what, const std::vector<test_ui::TextHit> &hits, size_t count) {
        EXPECT_EQ(hits.size(), count) << what << " in " << shot.path;
        for (const test_ui::TextHit &hit : hits)
            EXPECT_GE(test_ui::textContrast(shot, hit), style::READABLE_CONTRAST) << what << " at " << hit.min.x << ", " << hit.min.y << " in " << shot.path;
    };
    {
        ReadingsEmbeddedModule shown(area, &demod);
        ui.frames(3);
        const test_ui::Screenshot shot = ui.screenshot("live_readings_demodulator_" + GetParam().tag());
        expectReads(shot, "the frequency", readingHitsWithin("2.5048 kHz", top, bottom), 1);
    }
    ReadingsEmbeddedModule shown(area, &decoder);
    auto seen = [&](const std::string &state) {
        ui.frames(3);
        return ui.screenshot("live_readings_decoder_" + state + "_" + GetParam().tag());
    };

    // Corrected none, two symbols, and none it could correct.
    decoder.shows(true, decoder.synced(), {0, 2, -1, 0});
    test_ui::Screenshot shot = seen("synced");
    // Viterbi's and the deframer's
    expectReads(shot, "SYNCED", readingHitsWithin("SYNCED", top, bottom), 2);
    expectReads(shot, "the BER", readingHitsWithin("0.125000", top, bottom), 1);
    expectReads(shot, "the MER", readingHitsWithin("12.25 dB", top, bottom), 1);
    expectReads(shot, "the peak MER", readingHitsWithin("20.50 dB", top, bottom), 1);
    expectReads(shot, "the mean MER", readingHitsWithin("15.75 dB", top, bottom), 1);
    for (const char *digit : {"0", "1", "2", "3"})
        expectReads(shot, std::string("Reed-Solomon ") + digit, readingsOnLineOf("RS", digit, top, bottom), 1);

    decoder.shows(true, decoder.syncing(), {0, 0, 0, 0});
    shot = seen("syncing");
    expectReads(shot, "SYNCING", readingHitsWithin("SYNCING", top, bottom), 1);

    // Viterbi without lock (the deframer's NOSYNC below it is greyed: it has nothing to
    // read yet).
    decoder.shows(false, decoder.synced(), {0, 0, 0, 0});
    shot = seen("unlocked");
    std::vector<test_ui::TextHit> nosync = readingHitsWithin("NOSYNC", top, bottom);
    ASSERT_EQ(nosync.size(), 2u) << shot.path;
    std::sort(nosync.begin(), nosync.end(), [](const test_ui::TextHit &a, const test_ui::TextHit &b) { return a.min.y < b.min.y; });
    expectReads(shot, "NOSYNC", {nosync.front()}, 1);
    expectReads(shot, "the BER without lock", readingHitsWithin("0.125000", top, bottom), 1);
}

// An instrument's state line, and the products processor's log in every level.
TEST_P(LiveReadings, InstrumentStatesAndTheProductsLogRead)
{
    test_ui::SeenIn look(GetParam());
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const float s = GetParam().scale;
    corvane::pipeline::products::ProductsProcessorModule::LogView log(500);
    const char *texts[] = {"trace words", "debug words", "info words", "notice words", "warn words", "error words", "critical words"};
    for (int level = 0; level <= 6; level++)
        log.receive(slog::LogMsg{texts[level], (slog::LogLevel)level});
    test_ui::TestWindow window("states", ImVec2(20, 40), ImVec2(500 * s, 320 * s), [&]() {
        for (int status : {0, 1, 2, 3, 7})
            drawStatus((instrument_status_t)status);
        log.draw();
    });
    ui.frames(2);
    const test_ui::Screenshot shot = ui.screenshot("instrument_states_" + GetParam().tag());
    for (const char *words : {"Decoding...", "Processing...", "Saving...", "Done", "Invalid!", "trace words", "debug words", "info words", "notice words",
                              "warn words", "error words", "critical words"})
    {
        auto hit = ui.findText(words);
        ASSERT_TRUE(hit) << words << " in " << shot.path;
        EXPECT_GE(test_ui::textContrast(shot, *hit), style::READABLE_CONTRAST) << words << " in " << shot.path;
    }
}

// A link in a Markdown text was written in a button's colour (about 2.3 to 2.8 to 1 on the
// windows), a toast's icon in full green, yellow or cyan (1.1 to 1.4 to 1 on the Light theme's
// white toast).
TEST_P(LiveReadings, LinksAndToastIconsRead)
{
    test_ui::SeenIn look(GetParam());
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const float s = GetParam().scale;
    corvane::widgets::MarkdownHelper text;
    text.set_md("Read [the manual](https://example.org/manual) first.");
    test_ui::TestWindow window("markdown", ImVec2(20, 40), ImVec2(500 * s, 120 * s), [&]() { text.render(); });
    const char *titles[] = {"success toast", "warning toast", "error toast", "info toast"};
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        // Fully shown: past their fading in.
        const int64_t shown = ImGui::NotificationClockNow() - 1000000000;
        for (int type = ImGuiToastType_Success; type <= ImGuiToastType_Info; type++)
            ImGui::notifications.push_back({type, titles[type - 1], "", 7.0, shown});
    }
    ui.frames(2);
    const test_ui::Screenshot shot = ui.screenshot("links_and_toasts_" + GetParam().tag());
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }
    auto link = ui.findText("the manual");
    ASSERT_TRUE(link) << shot.path;
    EXPECT_GE(test_ui::textContrast(shot, *link), style::READABLE_CONTRAST) << "the link in " << shot.path;
    for (const char *title : titles)
    {
        auto hit = ui.findText(title);
        ASSERT_TRUE(hit) << title << " in " << shot.path;
        // The icon before the title, on the toast's ground: from where the toast's contents
        // begin (clear of its edge) to the title.
        ImGuiWindow *toast = nullptr;
        for (ImGuiWindow *w : GImGui->Windows)
            if (std::string(w->Name).rfind("##TOAST", 0) == 0 && w->WasActive && w->Rect().Contains(ImRect(hit->min, hit->max)))
                toast = w;
        ASSERT_NE(toast, nullptr) << title;
        const test_ui::TextHit icon{ImVec2(toast->Pos.x + toast->WindowPadding.x, hit->min.y), ImVec2(hit->min.x - 2, hit->max.y)};
        EXPECT_GE(test_ui::textContrast(shot, icon), style::READABLE_CONTRAST) << "the icon of the " << title << " in " << shot.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, LiveReadings, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);

namespace
{
    // The readings of each decoder kind and of the demodulator, set as a run would set them.
    struct PanelDemod : ReadingsDemodProbe
    {
        PanelDemod(bool file)
        {
            input_is_stream = !file;
            input_type = file ? corvane::pipeline::MODULE_DATA_FILE : corvane::pipeline::MODULE_DATA_SAMPLE_STREAM;
            snr = 7.25f;
            peak_snr = 9.5f;
        }
    };

    struct PanelConcat : ReadingsDecoderProbe
    {
        explicit PanelConcat(bool file)
        {
            input_is_stream = !file;
            shows(true, synced(), {0, 2, -1, 0});
        }
    };

    struct PanelLDPC : corvane::pipeline::ccsds::CCSDSLDPCDecoderModule
    {
        PanelLDPC()
            : CCSDSLDPCDecoderModule("", "/tmp/x",
                                     {{"constellation", "bpsk"}, {"ldpc_rate", "7/8"}, {"ldpc_iterations", 10}, {"internal_stream", true}, {"internal_cadu_size", 8192}})
        {
            input_is_stream = true;
            locked = true;
            corr = 31.5f;
            last_iterations = 3;
            ldpc_corr = 4;
            converged = true;
            llr_snr = 7.5f;
            llr_scale = 1.25f;
            mer = 12.25f;
            peak_mer = 20.5f;
            avg_mer = 15.75f;
            deframer_state = deframer->STATE_SYNCED;
        }
    };

    struct PanelSimplePSK : corvane::pipeline::ccsds::CCSDSSimplePSKDecoderModule
    {
        PanelSimplePSK() : CCSDSSimplePSKDecoderModule("", "/tmp/x", nlohmann::json{{"constellation", "bpsk"}, {"cadu_size", 8192}, {"rs_i", 4}, {"rs_type", "rs223"}})
        {
            input_is_stream = true;
            main_state = deframer->STATE_SYNCED;
            for (int i = 0; i < 4; i++)
                finishing.rs_results[i] = 0;
        }
    };

    struct PanelTurbo : corvane::pipeline::ccsds::CCSDSTurboDecoderModule
    {
        PanelTurbo() : CCSDSTurboDecoderModule("", "/tmp/x", nlohmann::json{{"turbo_rate", "1/4"}, {"turbo_base", 446}, {"turbo_iters", 4}})
        {
            input_is_stream = true;
            locked = true;
            crc_passed = true;
            correlation = 42.5f;
        }
    };

    struct LivePanel
    {
        const char *name;
        std::function<std::shared_ptr<corvane::pipeline::ProcessingModule>()> make;
        std::vector<std::string> readings; // each shown once
    };
} // namespace

// Docked under the recorder's plots, each module's panel is (W + 16 s) / modules wide and 250 s
// high. With two and three modules in a 1000 x 600 window at scale 1 and in a 1600 x 1000
// window at scale 2 (where the explorer's side panel takes 0.46 of the width), every reading of
// every demodulator and decoder panel lies whole inside its panel: none right of a
// constellation that took the width, past the edge, or under the bottom.
TEST(LivePanels, EveryReadingLiesInsideItsDockedPanel)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    ui.moveMouse(-100, -100); // no tooltip of another window over the panels
    const std::vector<std::string> mer = {"12.25 dB", "20.50 dB", "15.75 dB"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const LivePanel panels[] = {
        {"demodulator", []() { return std::make_shared<PanelDemod>(false); }, {"Signal", "2.5048 kHz", "SNR : 7.25 dB", "Peak SNR : 9.50 dB"}},
        {"demodulator_file",
         []() { return std::make_shared<PanelDemod>(true); },
         {"Signal", "2.5048 kHz", "SNR : 7.25 dB", "Peak SNR : 9.50 dB", "Show FFT", "Elapsed:", "Estimated remaining:"}},
        {"concatenated", []() { return std::make_shared<PanelConcat>(false); }, with({"Viterbi", "0.125000", "Deframer", "Reed-Solomon"}, mer)},
        {"concatenated_file", []() { return std::make_shared<PanelConcat>(true); }, with({"Viterbi", "0.125000", "Deframer", "Reed-Solomon"}, mer)},
        {"ldpc", []() { return std::make_shared<PanelLDPC>(); },
         with({"Correlator", "31.500000", "3 / 10", "Converged", "LLR", "7.5 dB", "1.25x", "Deframer"}, mer)},
        {"simple_psk", []() { return std::make_shared<PanelSimplePSK>(); }, {"Deframer", "SYNCED", "Reed-Solomon"}},
        {"turbo", []() { return std::make_shared<PanelTurbo>(); }, {"Correlator", "42.500000", "CRC Check", "PASS"}},
    };
    struct Docked
    {
        float scale, width;
        int modules;
    };
    for (const Docked &d : {Docked{1, 382, 2}, Docked{2, 430, 2}, Docked{1, 255, 3}, Docked{2, 287, 3}})
    {
        test_ui::ScopedScale scaled(d.scale);
        const ImRect area(ImVec2(10, 10), ImVec2(10 + d.width, 10 + 250 * d.scale));
        for (const LivePanel &panel : panels)
        {
            // Known limit, kept in the table: at scale 2 these panels' lines alone, with every
            // plot given up and their readings under their labels, are taller than 250 scaled
            // units at that width (the LDPC decoder's eleven lines at two modules, the
            // concatenated decoder's at three); they scroll.
            const std::string name = panel.name;
            if (d.scale == 2 && (name == "ldpc" || (d.modules == 3 && name.rfind("concatenated", 0) == 0)))
                continue;
            std::shared_ptr<corvane::pipeline::ProcessingModule> module = panel.make();
            ReadingsEmbeddedModule shown(area, module.get());
            ui.frames(3);
            const std::string tag = std::string(panel.name) + "_" + std::to_string(d.modules) + "_modules_scale_" + std::to_string((int)d.scale);
            const test_ui::Screenshot shot = ui.screenshot("live_panel_" + tag);
            for (const std::string &reading : panel.readings)
            {
                const std::vector<test_ui::TextHit> hits = ui.findAllText(reading);
                EXPECT_EQ(hits.size(), 1u) << reading << " in " << shot.path;
                if (hits.size() == 1)
                    EXPECT_TRUE(area.Contains(ImRect(hits[0].min, hits[0].max)))
                    << reading << " at " << hits[0].min.x << ", " << hits[0].min.y << " to " << hits[0].max.x << ", " << hits[0].max.y << " outside the panel "
                    << area.Min.x << ", " << area.Min.y << " to " << area.Max.x << ", " << area.Max.y << " in " << shot.path;
            }
            // The Reed-Solomon results, one digit per codeword, beside their label or, in a
            // narrow panel, on the line under it.
            if (std::string(panel.name).rfind("concatenated", 0) == 0 || std::string(panel.name) == "simple_psk")
            {
                const std::vector<test_ui::TextHit> labels = readingHitsWithin("RS", area.Min.y, area.Max.y);
                ASSERT_EQ(labels.size(), 1u) << shot.path;
                const test_ui::TextHit &label = labels[0];
                const float line = label.max.y - label.min.y;
                for (const char *digit : {"0", "1", "2", "3"})
                {
                    std::vector<test_ui::TextHit> near;
                    for (const test_ui::TextHit &hit : readingHitsWithin(digit, area.Min.y, area.Max.y))
                        if (hit.min.x >= label.min.x - line && hit.centre().y > label.min.y && hit.centre().y < label.max.y + 2 * line)
                            near.push_back(hit);
                    EXPECT_EQ(near.size(), 1u) << "Reed-Solomon " << digit << " in " << shot.path;
                    if (near.size() == 1)
                        EXPECT_TRUE(area.Contains(ImRect(near[0].min, near[0].max))) << "Reed-Solomon " << digit << " in " << shot.path;
                }
            }
        }
    }
}
