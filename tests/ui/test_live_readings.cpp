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
