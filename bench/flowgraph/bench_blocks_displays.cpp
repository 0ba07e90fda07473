// Display sinks beside the bare copy of what they keep: how many samples per second a
// display takes from its branch, the rate below which it would hold back a splitter.

#include "dsp/displays/const_disp.h"
#include "dsp/displays/time_disp.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <vector>

using namespace corvane::ndsp;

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
} // namespace

BENCHMARK(BM_DisplayConstellation_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplayConstellation_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayTime_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplayTime_Memcpy)->Unit(benchmark::kMillisecond);
