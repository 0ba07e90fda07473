// Whole demodulator chains at the rates of a 6 MS/s, 2.33 Msym/s QPSK downlink, in input
// samples per second of wall time. Every inner block runs on its own thread in both
// systems: ours as the chain block starts them, GNU Radio's (root-raised-cosine FIR, AGC,
// Costas loop, Mueller and Müller recovery, M2M4 SNR probe) in a top block fed by a
// repeating vector source. Both include starting and ending the chain once per iteration.
// The audio chain stands alone, at 1 MS/s.

#include "dsp/hier/audio_demod.h"
#include "dsp/hier/psk_demod.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#ifdef TESSARY_HAVE_GNURADIO
#include <gnuradio/analog/agc_cc.h>
#include <gnuradio/blocks/head.h>
#include <gnuradio/blocks/null_sink.h>
#include <gnuradio/blocks/vector_source.h>
#include <gnuradio/digital/clock_recovery_mm_cc.h>
#include <gnuradio/digital/costas_loop_cc.h>
#include <gnuradio/digital/probe_mpsk_snr_est_c.h>
#include <gnuradio/filter/fir_filter_blk.h>
#include <gnuradio/filter/firdes.h>
#include <gnuradio/top_block.h>
#endif

using namespace corvane::ndsp;

namespace
{
    constexpr double SAMPLERATE = 6e6;
    constexpr double SYMBOLRATE = 2.33e6;
    constexpr int BUFFER = 8192;
    constexpr int BUFFERS = 256; // about a third of a second of signal per iteration

    // Rectangular-pulse QPSK with a carrier offset: what the filters and loops cost does not
    // depend on the pulse shape.
    std::vector<complex_t> qpsk(size_t n)
    {
        std::mt19937 rng(3);
        std::normal_distribution<float> noise(0, 0.1f);
        std::vector<complex_t> x(n);
        const double sps = SAMPLERATE / SYMBOLRATE;
        float re = 0.7f, im = 0.7f;
        for (size_t i = 0; i < n; i++)
        {
            if (std::fmod((double)i, sps) < 1.0)
            {
                re = (rng() & 1) ? 0.7f : -0.7f;
                im = (rng() & 1) ? 0.7f : -0.7f;
            }
            double ph = 2 * M_PI * 20e3 / SAMPLERATE * i;
            float c = (float)std::cos(ph), s = (float)std::sin(ph);
            x[i] = complex_t(re * c - im * s + noise(rng), re * s + im * c + noise(rng));
        }
        return x;
    }

    // Starts the chain, feeds it BUFFERS copies of x (BUFFER samples) and a terminator, and
    // stops it once its output has ended.
    void runChainOnce(Block &chain, const std::vector<complex_t> &x)
    {
        auto in = std::make_shared<DSPStream>(4);
        chain.set_input({"in", COMPLEX, in, nullptr}, 0);
        auto out = chain.get_output(0, 4).stream;
        chain.start();
        std::thread drain([&] {
            while (true)
            {
                DSPBuffer b;
                out->filled_queue.wait_dequeue(b);
                bool end = b.is_terminator();
                out->free_queue.wait_enqueue(b);
                if (end)
                    return;
            }
        });
        for (int i = 0; i < BUFFERS; i++)
        {
            DSPBuffer b = in->alloc(BUFFER * sizeof(complex_t));
            std::memcpy(b.data, x.data(), BUFFER * sizeof(complex_t));
            b.type = SAMPLES;
            b.max_size = BUFFER;
            b.size = BUFFER;
            in->filled_queue.wait_enqueue(b);
        }
        in->send_terminator();
        drain.join();
        chain.stop();
    }

    template <typename Chain>
    void BM_Chain(benchmark::State &state)
    {
        auto x = qpsk(BUFFER);
        Chain chain;
        chain.set_cfg("constellation", "qpsk");
        chain.set_cfg("samplerate", SAMPLERATE);
        chain.set_cfg("symbolrate", SYMBOLRATE);
        for (auto _ : state)
            runChainOnce(chain, x);
        state.SetItemsProcessed(state.iterations() * (int64_t)BUFFER * BUFFERS);
    }

    void BM_PskChain_Ours(benchmark::State &state) { BM_Chain<PSKDemodHierBlock>(state); }
    void BM_PskChainFast_Ours(benchmark::State &state) { BM_Chain<PSKDemodFastHierBlock>(state); }
    void BM_PskChainSuperFast_Ours(benchmark::State &state) { BM_Chain<PSKDemodSuperFastHierBlock>(state); }
    BENCHMARK(BM_PskChain_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_PskChainFast_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_PskChainSuperFast_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);

    // The audio chain's upper-sideband path (its longest filter) on 1 MS/s baseband: above
    // 1 M items per second it keeps up with real time.
    void BM_AudioChainUsb_Ours(benchmark::State &state)
    {
        const double fs = 1e6;
        std::vector<complex_t> x(BUFFER);
        for (int i = 0; i < BUFFER; i++)
            x[i] = complex_t(0.2f * (float)std::cos(2 * M_PI * 1000 / fs * i), 0.2f * (float)std::sin(2 * M_PI * 1000 / fs * i));
        AudioDemodHierBlock chain;
        chain.set_cfg("samplerate", fs);
        chain.set_cfg("mode", "usb");
        for (auto _ : state)
            runChainOnce(chain, x);
        state.SetItemsProcessed(state.iterations() * (int64_t)BUFFER * BUFFERS);
    }
    BENCHMARK(BM_AudioChainUsb_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef TESSARY_HAVE_GNURADIO
    void BM_PskChain_GnuRadio(benchmark::State &state)
    {
        auto x = qpsk(BUFFER);
        std::vector<gr_complex> data(x.size());
        for (size_t i = 0; i < x.size(); i++)
            data[i] = gr_complex(x[i].real, x[i].imag);
        const double sps = SAMPLERATE / SYMBOLRATE;
        for (auto _ : state)
        {
            auto tb = gr::make_top_block("psk_chain");
            auto src = gr::blocks::vector_source_c::make(data, true);
            auto head = gr::blocks::head::make(sizeof(gr_complex), (uint64_t)BUFFER * BUFFERS);
            auto rrc = gr::filter::fir_filter_ccf::make(1, gr::filter::firdes::root_raised_cosine(1.0, SAMPLERATE, SYMBOLRATE, 0.35, 31));
            auto agc = gr::analog::agc_cc::make(1e-4f, 0.6f, 1.0f);
            agc->set_max_gain(65536);
            auto costas = gr::digital::costas_loop_cc::make(0.004f, 4, false);
            auto mm = gr::digital::clock_recovery_mm_cc::make((float)sps, 1.89225e-5f, 0.5f, 0.0087f, 0.005f);
            auto snr = gr::digital::probe_mpsk_snr_est_c::make(gr::digital::SNR_EST_M2M4, 10000, 0.001);
            auto sink = gr::blocks::null_sink::make(sizeof(gr_complex));
            tb->connect(src, 0, head, 0);
            tb->connect(head, 0, rrc, 0);
            tb->connect(rrc, 0, agc, 0);
            tb->connect(agc, 0, costas, 0);
            tb->connect(costas, 0, mm, 0);
            tb->connect(mm, 0, sink, 0);
            tb->connect(mm, 0, snr, 0);
            tb->run();
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)BUFFER * BUFFERS);
    }
    BENCHMARK(BM_PskChain_GnuRadio)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
} // namespace
