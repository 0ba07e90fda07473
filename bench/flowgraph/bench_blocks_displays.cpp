// Display sinks beside the bare copy of what they keep: how many samples per second a
// display takes from its branch, the rate below which it would hold back a splitter; and the
// pace of a splitter with a display on one branch beside its pace with two plain sinks.

#include "dsp/displays/const_disp.h"
#include "dsp/displays/hist_disp.h"
#include "dsp/displays/level_helper.h"
#include "dsp/displays/time_disp.h"
#include "dsp/path/splitter.h"
#include "null_blocks.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <initializer_list>
#include <vector>

using namespace corvane::ndsp;
using namespace bench_flowgraph;

namespace
{
    constexpr uint32_t BUFFER = 8192;
    constexpr int BUFFERS = 512; // 4 Mi samples per iteration

    // Feeds BUFFERS buffers and a terminator through the display's own thread.
    template <typename T>
    void feedDisplay(Block &display, BlockIOType type)
    {
        auto stream = std::make_shared<DSPStream>(8);
        display.set_input({"in", type, stream, nullptr}, 0);
        display.start();
        for (int b = 0; b < BUFFERS; b++)
        {
            DSPBuffer buf = stream->alloc(BUFFER * sizeof(T));
            buf.type = SAMPLES;
            buf.max_size = buf.size = BUFFER;
            stream->filled_queue.wait_enqueue(buf);
        }
        stream->send_terminator();
        display.stop();
    }

    void BM_DisplayConstellation_Ours(benchmark::State &state)
    {
        ConstellationDisplayBlock display;
        for (auto _ : state)
            feedDisplay<complex_t>(display, COMPLEX);
        state.SetItemsProcessed(state.iterations() * BUFFERS * BUFFER);
    }

    void BM_DisplayConstellation_Memcpy(benchmark::State &state)
    {
        std::vector<complex_t> in(BUFFER), history(2048);
        for (auto _ : state)
            for (int b = 0; b < BUFFERS; b++)
            {
                std::memcpy(history.data(), in.data(), history.size() * sizeof(complex_t));
                benchmark::DoNotOptimize(history.data());
            }
        state.SetItemsProcessed(state.iterations() * BUFFERS * BUFFER);
    }

    void BM_DisplayTime_Ours(benchmark::State &state)
    {
        TimeDisplayBlock display;
        for (auto _ : state)
            feedDisplay<float>(display, FLOAT);
        state.SetItemsProcessed(state.iterations() * BUFFERS * BUFFER);
    }

    void BM_DisplayTime_Memcpy(benchmark::State &state)
    {
        std::vector<float> in(BUFFER), history(1024);
        for (auto _ : state)
            for (int b = 0; b < BUFFERS; b++)
            {
                std::memcpy(history.data(), in.data() + BUFFER - history.size(), history.size() * sizeof(float));
                benchmark::DoNotOptimize(history.data());
            }
        state.SetItemsProcessed(state.iterations() * BUFFERS * BUFFER);
    }

    // A splitter feeding `First` (a display, or a second null sink) and a null sink, in
    // streams four buffers deep: samples per second through the splitter.
    template <typename T, typename First>
    void splitterBeside(benchmark::State &state, const char *label)
    {
        for (auto _ : state)
        {
            NullSource<T> source(BUFFERS, BUFFER);
            SplitterBlock<T> splitter;
            splitter.set_cfg("noutputs", 2);
            First first;
            NullSink<T> other;
            splitter.link(&source, 0, 0, 4);
            first.link(&splitter, 0, 0, 4);
            other.link(&splitter, 1, 0, 4);
            for (Block *b : std::initializer_list<Block *>{&first, &other, &splitter, &source})
                b->start();
            for (Block *b : std::initializer_list<Block *>{&first, &other, &splitter, &source})
                b->stop();
        }
        state.SetItemsProcessed(state.iterations() * BUFFERS * BUFFER);
        state.SetLabel(label);
    }

    // Argument: 0 level helper, 1 constellation, 2 histogram (complex), 3 time display (float).
    void BM_SplitterBesideDisplay_Ours(benchmark::State &state)
    {
        switch (state.range(0))
        {
        case 0:
            return splitterBeside<complex_t, LevelHelperDisplayBlock>(state, "level helper");
        case 1:
            return splitterBeside<complex_t, ConstellationDisplayBlock>(state, "constellation");
        case 2:
            return splitterBeside<complex_t, HistogramDisplayBlock>(state, "histogram");
        default:
            return splitterBeside<float, TimeDisplayBlock>(state, "time");
        }
    }

    // Argument: 0 complex, 1 float samples.
    void BM_SplitterBesideDisplay_NullSink(benchmark::State &state)
    {
        if (state.range(0) == 0)
            splitterBeside<complex_t, NullSink<complex_t>>(state, "complex");
        else
            splitterBeside<float, NullSink<float>>(state, "float");
    }
} // namespace

BENCHMARK(BM_DisplayConstellation_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplayConstellation_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayTime_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplayTime_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitterBesideDisplay_Ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplitterBesideDisplay_NullSink)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
