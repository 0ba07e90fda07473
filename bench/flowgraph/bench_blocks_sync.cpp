// Carrier loop and clock recovery throughput, in samples per second of input. Ours run the
// block's own per-buffer code on 8192-sample buffers; GNU Radio's blocks run in a minimal
// flowgraph (vector source -> head -> block -> null sink), since they cannot work outside
// one, so their figures include that flowgraph's hand-offs (on other cores).

#include "dsp/clock_recovery/clock_recovery.h"
#include "dsp/pll/costas.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <vector>

#ifdef TESSARY_HAVE_GNURADIO
#include <gnuradio/blocks/head.h>
#include <gnuradio/blocks/null_sink.h>
#include <gnuradio/blocks/vector_source.h>
#include <gnuradio/digital/clock_recovery_mm_cc.h>
#include <gnuradio/digital/costas_loop_cc.h>
#include <gnuradio/top_block.h>
#endif

using namespace corvane::ndsp;

namespace
{
    constexpr int BUFFER = 8192;
    // One iteration handles 64 × 8192 = 524288 samples.
    constexpr int BUFFERS = 64;

    // Makes random QPSK symbols with a carrier offset of 0.01 radians per sample, for the loops to
    // track. The fixed seed gives each run the same data.
    std::vector<complex_t> qpsk_input(size_t n, float sps)
    {
        std::mt19937 rng(7);
        std::vector<complex_t> x(n);
        float sym_re = 1, sym_im = 1;
        for (size_t i = 0; i < n; i++)
        {
            // True on the first sample of each symbol. With sps 2.5751 new symbols start at
            // samples 0, 3, 6, 8 and 11; with sps 1 the remainder is 0 every time, so each sample
            // is a new symbol.
            if (std::fmod((float)i, sps) < 1)
            {
                sym_re = (rng() & 1) ? 0.707f : -0.707f;
                sym_im = (rng() & 1) ? 0.707f : -0.707f;
            }
            float ph = 0.01f * i;
            x[i] = complex_t(sym_re * std::cos(ph) - sym_im * std::sin(ph), sym_re * std::sin(ph) + sym_im * std::cos(ph));
        }
        return x;
    }

    // Runs any block with set_cfg, init and process on the calling thread. The same buffer is
    // replayed and loop state carries over, so at each seam the carrier phase jumps by about 0.24
    // radians (81.92 less 13 turns).
    template <typename B>
    void BM_Costas(benchmark::State &state)
    {
        B b;
        b.set_cfg("order", (int)state.range(0));
        b.init();
        auto x = qpsk_input(BUFFER, 1);
        std::vector<complex_t> y(BUFFER);
        for (auto _ : state)
        {
            for (int i = 0; i < BUFFERS; i++)
                b.process(x.data(), BUFFER, y.data());
            benchmark::DoNotOptimize(y.data());
        }
        state.SetItemsProcessed(state.iterations() * BUFFER * BUFFERS);
    }

    void BM_CostasQpsk_Ours(benchmark::State &state) { BM_Costas<CostasBlock>(state); }
    void BM_CostasFastQpsk_Ours(benchmark::State &state) { BM_Costas<CostasFastBlock>(state); }
    BENCHMARK(BM_CostasQpsk_Ours)->Arg(4);
    BENCHMARK(BM_CostasFastQpsk_Ours)->Arg(4);

    // The output has room for one symbol per input sample, well above the roughly 3181 that 8192 /
    // 2.5751 gives.
    template <typename B>
    void BM_MM(benchmark::State &state)
    {
        const float sps = 2.5751f;
        B b;
        b.set_cfg("omega", sps);
        b.init();
        auto x = qpsk_input(BUFFER, sps);
        std::vector<complex_t> y(BUFFER);
        for (auto _ : state)
        {
            for (int i = 0; i < BUFFERS; i++)
            {
                // The block reads its input from its own buffer, so the samples are copied in
                // before every call, and that copy is part of the time.
                std::copy(x.begin(), x.end(), b.history_input(BUFFER));
                benchmark::DoNotOptimize(b.process_symbols(BUFFER, y.data(), BUFFER));
            }
        }
        state.SetItemsProcessed(state.iterations() * BUFFER * BUFFERS);
    }
    void BM_ClockRecoveryMM_Ours(benchmark::State &state) { BM_MM<MMClockRecoveryBlock<complex_t>>(state); }
    void BM_ClockRecoveryFastMM_Ours(benchmark::State &state) { BM_MM<MMClockRecoveryFastBlock<complex_t>>(state); }
    BENCHMARK(BM_ClockRecoveryMM_Ours);
    BENCHMARK(BM_ClockRecoveryFastMM_Ours);

#ifdef TESSARY_HAVE_GNURADIO
    // The flowgraph is rebuilt inside the timing, but the block under test is made once by the
    // caller and reused in each iteration.
    void run_gnuradio(benchmark::State &state, gr::basic_block_sptr block, float sps)
    {
        auto x = qpsk_input(BUFFER, sps);
        std::vector<gr_complex> data(x.size());
        for (size_t i = 0; i < x.size(); i++)
            data[i] = gr_complex(x[i].real, x[i].imag);
        for (auto _ : state)
        {
            auto tb = gr::make_top_block("bench");
            // The source repeats its 8192 samples without end; head lets 524288 through, which is
            // what makes run() return.
            auto src = gr::blocks::vector_source_c::make(data, true);
            auto head = gr::blocks::head::make(sizeof(gr_complex), (uint64_t)BUFFER * BUFFERS);
            auto sink = gr::blocks::null_sink::make(sizeof(gr_complex));
            tb->connect(src, 0, head, 0);
            tb->connect(head, 0, block, 0);
            tb->connect(block, 0, sink, 0);
            tb->run();
        }
        state.SetItemsProcessed(state.iterations() * BUFFER * BUFFERS);
    }

    void BM_CostasQpsk_GnuRadio(benchmark::State &state)
    {
        // Loop bandwidth 0.004, order 4 and no SNR estimate, on one sample per symbol as in
        // BM_Costas.
        run_gnuradio(state, gr::digital::costas_loop_cc::make(0.004f, 4, false), 1);
    }
    void BM_ClockRecoveryMM_GnuRadio(benchmark::State &state)
    {
        run_gnuradio(state, gr::digital::clock_recovery_mm_cc::make(2.5751f, 1.89225e-5f, 0.5f, 0.0087f, 0.005f), 2.5751f);
    }
    // GNU Radio runs blocks on its own threads, so wall-clock time is used; the cases above work
    // on the calling thread.
    BENCHMARK(BM_CostasQpsk_GnuRadio)->UseRealTime();
    BENCHMARK(BM_ClockRecoveryMM_GnuRadio)->UseRealTime();
#endif
} // namespace
