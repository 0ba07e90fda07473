#pragma once

// The CPU time of one frame on the calling thread: what the user interface costs. Mesa's
// software rasteriser works on threads of its own, whose time is not counted (the thread's
// CPU clock, not the wall clock).

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>

namespace bench_ui
{
    inline double threadCpuSeconds()
    {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec + t.tv_nsec * 1e-9;
    }

    // Five frames to settle, then one timed frame per iteration (use with UseManualTime).
    inline void measureFrames(benchmark::State &state, const std::function<void()> &frame)
    {
        for (int i = 0; i < 5; i++)
            frame();
        for (auto _ : state)
        {
            const double start = threadCpuSeconds();
            frame();
            state.SetIterationTime(threadCpuSeconds() - start);
        }
        state.SetItemsProcessed(state.iterations());
    }
} // namespace bench_ui
