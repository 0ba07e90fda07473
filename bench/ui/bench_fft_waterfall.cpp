// The receiver panel's cost: a 65536-bin spectrum (the recorder's default size) drawn as a
// trace of one point per pixel, the frequency axis, three VFOs and the waterfall taking one
// new line per frame, 1000 x 500 in a window of the real program, on the thread's CPU clock.
//
//   BM_ReceiverPanelFrame65536_Ours: a frame with the panel (push, trace, upload, drawing).
//   BM_ReceiverPanelFrameEmpty_Ours: the same window empty: the frame's own cost, to subtract.
//   BM_ReceiverPanelPush65536_Ours:  one spectrum made a waterfall line (the stream side).
//   BM_ReceiverPanelRowShift_Memcpy: the image moved down a line with memmove alone.

#include "frame_cost.h"
#include "test_window.h"
#include "ui_harness.h"

#include "widgets/fft_waterfall.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    constexpr int BINS = 65536;

    std::vector<float> spectrum()
    {
        std::vector<float> s(BINS);
        for (size_t i = 0; i < s.size(); i++)
            s[i] = -80.0f + 10.0f * std::sin((float)i * 0.37f) + (i == 20000 ? 70.0f : 0.0f);
        return s;
    }

    void frameWith(benchmark::State &state, bool with_panel)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        auto panel = std::make_shared<corvane::widgets::FFTWaterfallWidget>();
        std::vector<float> s = spectrum();
        {
            std::lock_guard<std::mutex> lock(panel->fft_mutex);
            panel->fft_buffer = s.data();
            panel->fft_size = BINS;
        }
        panel->fft_min = panel->waterfall_min = -100;
        panel->fft_max = panel->waterfall_max = 0;
        panel->set_waterfall_rate(60, 60);
        test_ui::TestWindow window("Receiver", ImVec2(0, 20), ImVec2(1000, 560), [&]() {
            if (with_panel)
                panel->draw(ImVec2(1000, 500), true);
        });
        bench_ui::measureFrames(state, [&]() {
            if (with_panel)
                panel->push_waterfall_fft(s.data(), BINS);
            ui.frames(1);
        });
    }

    void BM_ReceiverPanelFrame65536_Ours(benchmark::State &state) { frameWith(state, true); }
    void BM_ReceiverPanelFrameEmpty_Ours(benchmark::State &state) { frameWith(state, false); }

    void BM_ReceiverPanelPush65536_Ours(benchmark::State &state)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        auto panel = std::make_shared<corvane::widgets::FFTWaterfallWidget>();
        panel->set_waterfall_rate(60, 60);
        panel->waterfall_min = -100;
        panel->waterfall_max = 0;
        {
            test_ui::TestWindow window("Receiver", ImVec2(0, 20), ImVec2(1000, 560), [&]() { panel->draw(ImVec2(1000, 500), true); });
            ui.frames(1);
        }
        std::vector<float> s = spectrum();
        for (auto _ : state)
            panel->push_waterfall_fft(s.data(), BINS);
        state.SetItemsProcessed(state.iterations());
    }

    void BM_ReceiverPanelRowShift_Memcpy(benchmark::State &state)
    {
        // The waterfall's share of a 1000 x 500 panel: 1000 x 330 lines.
        std::vector<uint32_t> image(1000 * 330);
        for (auto _ : state)
        {
            std::memmove(image.data() + 1000, image.data(), 1000 * 329 * sizeof(uint32_t));
            benchmark::DoNotOptimize(image.data());
        }
        state.SetItemsProcessed(state.iterations());
    }
} // namespace

BENCHMARK(BM_ReceiverPanelFrameEmpty_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReceiverPanelFrame65536_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReceiverPanelPush65536_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReceiverPanelRowShift_Memcpy)->Unit(benchmark::kMicrosecond);
