// The waterfall's cost per frame: 8192 bins, one new line per frame (60 lines a second at 60
// frames a second), drawn 1000 x 500 in a window of the real program through its texture
// hooks (upload included), on the thread's CPU clock.
//
//   BM_WaterfallFrame8192_Ours:  a frame with the waterfall window: one spectrum pushed,
//                                the raster shifted, the texture updated and drawn.
//   BM_WaterfallFrameEmpty_Ours: the same window empty: the frame's own cost, to subtract.
//   BM_WaterfallPush8192_Ours:   one spectrum made a line, without drawing (the DSP side).
//   BM_RasterShift_Memcpy:       the raster moved down a line with memmove alone: the floor
//                                of a line's cost.

#include "frame_cost.h"
#include "test_window.h"
#include "ui_harness.h"

#include "widgets/waterfall_plot.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    std::vector<float> noiseSpectrum()
    {
        std::vector<float> s(8192);
        for (size_t i = 0; i < s.size(); i++)
            s[i] = -80.0f + 10.0f * std::sin((float)i * 0.37f) + (i == 3000 ? 70.0f : 0.0f);
        return s;
    }

    void frameWith(benchmark::State &state, bool with_waterfall)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        auto plot = std::make_shared<corvane::widgets::WaterfallPlot>(8192, 500);
        plot->set_rate(60, 60);
        plot->scale_min = -100;
        plot->scale_max = 0;
        std::vector<float> spectrum = noiseSpectrum();
        test_ui::TestWindow window("Waterfall", ImVec2(0, 20), ImVec2(1000, 560), [&]() {
            if (with_waterfall)
                plot->draw(ImVec2(1000, 500), true);
        });
        bench_ui::measureFrames(state, [&]() {
            if (with_waterfall)
                plot->push_fft(spectrum.data());
            ui.frames(1);
        });
    }

    void BM_WaterfallFrame8192_Ours(benchmark::State &state) { frameWith(state, true); }
    void BM_WaterfallFrameEmpty_Ours(benchmark::State &state) { frameWith(state, false); }

    void BM_WaterfallPush8192_Ours(benchmark::State &state)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        auto plot = std::make_shared<corvane::widgets::WaterfallPlot>(8192, 500);
        plot->set_rate(60, 60);
        plot->scale_min = -100;
        plot->scale_max = 0;
        {
            test_ui::TestWindow window("Waterfall", ImVec2(0, 20), ImVec2(1000, 560), [&]() { plot->draw(ImVec2(1000, 500), true); });
            ui.frames(1);
        }
        std::vector<float> spectrum = noiseSpectrum();
        for (auto _ : state)
            plot->push_fft(spectrum.data());
        state.SetItemsProcessed(state.iterations());
    }

    void BM_RasterShift_Memcpy(benchmark::State &state)
    {
        std::vector<uint32_t> raster(1000 * 500);
        for (auto _ : state)
        {
            std::memmove(raster.data() + 1000, raster.data(), 1000 * 499 * sizeof(uint32_t));
            benchmark::DoNotOptimize(raster.data());
        }
        state.SetItemsProcessed(state.iterations());
    }
} // namespace

BENCHMARK(BM_WaterfallFrameEmpty_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WaterfallFrame8192_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WaterfallPush8192_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RasterShift_Memcpy)->Unit(benchmark::kMicrosecond);
