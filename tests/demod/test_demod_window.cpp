// The demodulator window and its audible SNR: drawn in a bare Dear ImGui context without a
// window, the time-left text, the FFT window's scale range, and the tone's length and pitch
// through a recording audio sink.

#include "common/audio/audio_sink.h"
#include "demod_test_support.h"
#include "pipeline/modules/demod/module_gfsk_demod.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace corvane::pipeline;
using namespace corvane::pipeline::demod;
using namespace demod_test;

namespace
{
    // Opens the members the window and the tone work on.
    struct WindowProbe : GFSKDemodModule
    {
        using GFSKDemodModule::GFSKDemodModule;
        using BaseDemodModule::finishOutput;
        using BaseDemodModule::show_fft;
        using BaseDemodModule::show_waterfall;
        using BaseDemodModule::snr;
        using BaseDemodModule::audio_playing;
        using BaseDemodModule::constellation;
    };

    nlohmann::json params() { return {{"samplerate", 48000}, {"symbolrate", 9600}, {"fsk_deviation", 2400}, {"baseband_format", "cs16"}}; }

    struct BareImGui
    {
        BareImGui()
        {
            ImGui::CreateContext();
            ImGuiIO &io = ImGui::GetIO();
            io.DisplaySize = ImVec2(1280, 720);
            io.IniFilename = nullptr;
            unsigned char *pixels;
            int w, h;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        }
        ~BareImGui() { ImGui::DestroyContext(); }
    };

    // Keeps what it is asked to play.
    struct RecordingSink : audio::AudioSink
    {
        static inline std::vector<int16_t> played;
        static inline int rate = 0;
        static inline int starts = 0, stops = 0;
        void set_samplerate(int samplerate) override { rate = samplerate; }
        void start() override { starts++; }
        void stop() override { stops++; }
        void push_samples(int16_t *samples, int count) override { played.insert(played.end(), samples, samples + count); }
    };

    // Sign changes of a block: twice the cycles it holds.
    int zeroCrossings(const std::vector<int16_t> &s)
    {
        int count = 0;
        for (size_t i = 1; i < s.size(); i++)
            count += (s[i - 1] < 0) != (s[i] < 0);
        return count;
    }
} // namespace

TEST(DemodWindow, TimeLeftText)
{
    EXPECT_EQ(BaseDemodModule::render_eta_string(3725), "01:02:05");
    EXPECT_EQ(BaseDemodModule::render_eta_string(59), "00:59");
    EXPECT_EQ(BaseDemodModule::render_eta_string(0), "00:00");
    // Far beyond what 16 characters of the old form could hold, still whole.
    EXPECT_EQ(BaseDemodModule::render_eta_string(360000000L * 1000), "100000000:00:00");

    WindowProbe m("in", "out", params());
    EXPECT_EQ(m.etaText(0, 0.5), "--:--");   // the first second
    EXPECT_EQ(m.etaText(10, 0.0005), "--:--"); // before 0.1 % of the file
    EXPECT_EQ(m.etaText(100, 0.5), "01:40");  // the first estimate is taken whole
    EXPECT_EQ(m.etaText(100, 0.5), "01:40");
    // Then 1 % of each new one: 0.01 x 300 + 0.99 x 100 = 102.
    EXPECT_EQ(m.etaText(100, 0.25), "01:42");
}

TEST(DemodWindow, FftScaleRangeFollowsTheShift)
{
    int start, count;
    BaseDemodModule::fftScaleRange(0, 6000000, start, count);
    EXPECT_EQ(start, 819);
    EXPECT_EQ(count, 6554);
    BaseDemodModule::fftScaleRange(-1500000, 6000000, start, count);
    EXPECT_EQ(start, 2867);
}

TEST(DemodWindow, DrawsInABareContext)
{
    BareImGui imgui;
    auto m = std::make_shared<WindowProbe>(DATA + "gfsk_9600_48k.cs16", "out", params());
    m->setInputType(MODULE_DATA_FILE);
    m->init();
    const float symbols[] = {1, -1, 0.5f};
    m->pushConstellationReal(symbols, 3);

    for (bool own_window : {true, false})
    {
        ImGui::NewFrame();
        m->drawUI(own_window);
        ImGui::Render();
        ImGuiWindow *window = ImGui::FindWindowByName("GFSK Demodulator");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->Flags & ImGuiWindowFlags_NoMove, own_window ? 0 : ImGuiWindowFlags_NoMove);
        EXPECT_EQ(ImGui::FindWindowByName("Baseband FFT"), nullptr);
    }

    // "Show FFT" on, without the waterfall: a 400 x 200 window.
    m->show_fft = true;
    m->show_waterfall = false;
    ImGui::NewFrame();
    m->drawUI(true);
    ImGui::Render();
    ImGuiWindow *fft = ImGui::FindWindowByName("Baseband FFT");
    ASSERT_NE(fft, nullptr);
    EXPECT_EQ(fft->Size.x, 400);
    EXPECT_EQ(fft->Size.y, 200);

    EXPECT_EQ(m->constellation.points().size(), 3u);
    EXPECT_EQ(m->constellation.points()[1].real, -1);
}

TEST(DemodWindow, ConstellationKeepsTheNewest2048)
{
    SymbolScatter scatter(1, 1);
    std::vector<complex_t> values(3000);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = complex_t{(float)i, 0};
    scatter.pushComplex(values.data(), 1000);
    scatter.pushComplex(values.data() + 1000, 2000);
    auto points = scatter.points();
    ASSERT_EQ(points.size(), 2048u);
    EXPECT_EQ(points.front().real, 952);
    EXPECT_EQ(points.back().real, 2999);
}

TEST(DemodAudibleSNR, BlockLengthsFollowRealTimeWithAQuarterSecondCap)
{
    SNRTone tone;
    const int64_t second = 1000000000;
    EXPECT_TRUE(tone.block(5 * second, 10).empty()); // starts the clock
    EXPECT_EQ(tone.block(6 * second, 10).size(), 12000u); // 1 s later: capped
    EXPECT_NEAR((double)tone.block(6 * second + second / 100, 10).size(), 480, 1); // 10 ms
    // Blocks shorter than a sample carry their fraction on: 100 blocks 10 us apart (0.48
    // samples each) still add up to 1 ms of sound.
    size_t total = 0;
    for (int i = 1; i <= 100; i++)
        total += tone.block(6 * second + second / 100 + i * 10000, 10).size();
    EXPECT_NEAR((double)total, 48, 1);
}

TEST(DemodAudibleSNR, PitchFollowsTheSmoothedSNR)
{
    EXPECT_DOUBLE_EQ(SNRTone::pitch(0), 440);
    EXPECT_DOUBLE_EQ(SNRTone::pitch(12.5), 1420);
    EXPECT_DOUBLE_EQ(SNRTone::pitch(25), 2400);

    const int64_t quarter = 250000000;
    struct Case
    {
        float snr;
        double hz;
    };
    for (Case c : {Case{30, 2400}, Case{12.5f, 1420}, Case{std::numeric_limits<float>::quiet_NaN(), 440}, Case{-3, 440}})
    {
        SNRTone tone;
        tone.block(0, c.snr);
        tone.block(quarter, c.snr); // chirps from 440 Hz to the target
        auto steady = tone.block(2 * quarter, c.snr);
        ASSERT_EQ(steady.size(), 12000u);
        // Zero crossings of a quarter second: 2 x 0.25 x f.
        EXPECT_NEAR(zeroCrossings(steady), 0.5 * c.hz, 3) << c.snr;
        EXPECT_DOUBLE_EQ(tone.frequency(), c.hz);
        int peak = 0;
        for (int16_t s : steady)
            peak = std::max(peak, std::abs((int)s));
        EXPECT_GT(peak, 2550); // sin x 2621.36, sampled
        EXPECT_LE(peak, 2621);
    }
    // Smoothing: 5 % of each new value once it holds one.
    SNRTone tone;
    tone.block(0, 10);
    tone.block(quarter, 10);
    tone.block(2 * quarter, 20);
    EXPECT_FLOAT_EQ(tone.smoothedSNR(), 10.5f);
}

TEST(DemodAudibleSNR, OnlyLiveRunsSoundAndTheToneStopsWithTheRun)
{
    audio::sink_registry["portaudio"] = [] { return std::make_shared<RecordingSink>(); };
    RecordingSink::played.clear();

    // A file run goes faster than real time: silent.
    WindowProbe file("in", "out", params());
    file.setInputType(MODULE_DATA_FILE);
    file.pushSNRAudioFeedback(100, 9600);
    EXPECT_FALSE(file.audio_playing);

    nlohmann::json live_params = params();
    live_params["snr_audio_feedback"] = true;
    WindowProbe live("", "out", live_params);
    live.setInputType(MODULE_DATA_SAMPLE_STREAM);
    live.pushSNRAudioFeedback(0, 9600); // no symbols: nothing starts
    EXPECT_FALSE(live.audio_playing);
    live.pushSNRAudioFeedback(100, 9600);
    EXPECT_TRUE(live.audio_playing);
    EXPECT_EQ(RecordingSink::rate, 48000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    live.pushSNRAudioFeedback(100, 9600);
    EXPECT_GE(RecordingSink::played.size(), 900u); // about 20 ms at 48 kHz
    EXPECT_LE(RecordingSink::played.size(), 12000u);

    int stops = RecordingSink::stops;
    live.finishOutput();
    EXPECT_FALSE(live.audio_playing);
    EXPECT_EQ(RecordingSink::stops, stops + 1);
    audio::sink_registry.erase("portaudio");
}
