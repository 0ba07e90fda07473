// Filter and gain-control blocks beside GNU Radio 3.10's kernels on the same input, one
// thread each: FIR with 31 and 361 root-raised-cosine taps (fir_filter_ccf), the FFT filter
// (fft_filter_ccc), the rational resampler (rational_resampler_ccf), the down-converters
// (freq_xlating_fir_filter_ccf, freq_xlating_fft_filter_ccc) and gain control (agc_cc).
// Ours are driven through process()/the FFT filter kernel the block wraps, as GNU Radio's are
// through their kernel classes, so neither side pays for threads (the FFT down-converter,
// whose work is only reachable through its streams, passes its buffers through them).

#include "common/dsp/filter/fft_filter.h"
#include "common/dsp/filter/firdes.h"
#include "dsp/agc/agc.h"
#include "dsp/agc/agc_fast.h"
#include "dsp/ddc/ddc.h"
#include "dsp/ddc/ddc_common.h"
#include "dsp/ddc/fft_ddc.h"
#include "dsp/filter/decimating_fir.h"
#include "dsp/filter/fir.h"
#include "dsp/resampling/rational_resampler.h"
#include "../stdout_to_stderr.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>
#include <volk/volk.h>

#ifdef TESSARY_HAVE_GNURADIO
#include <gnuradio/analog/agc.h>
#include <gnuradio/blocks/rotator.h>
#include <gnuradio/filter/fft_filter.h>
#include <gnuradio/filter/fir_filter.h>
#endif

using namespace corvane::ndsp;

namespace
{
    constexpr int BUFFER = 8192;

    std::vector<complex_t> signal(size_t n)
    {
        std::vector<complex_t> x(n);
        for (size_t i = 0; i < n; i++)
            x[i] = complex_t(std::cos(0.01f * i) + 0.1f * std::sin(1.3f * i), std::sin(0.01f * i));
        return x;
    }

    std::vector<float> rrc(int ntaps) { return dsp::firdes::root_raised_cosine(1.0, 6e6, 2.2e6, 0.35, ntaps); }

    void BM_Fir_Ours(benchmark::State &state)
    {
        FIRBlock<complex_t, float> fir("");
        fir.taps = rrc((int)state.range(0));
        fir.init();
        auto x = signal(BUFFER);
        std::vector<complex_t> y(BUFFER);
        for (auto _ : state)
            benchmark::DoNotOptimize(fir.process(x.data(), BUFFER, y.data()));
        state.SetItemsProcessed(state.iterations() * BUFFER);
    }
    BENCHMARK(BM_Fir_Ours)->Arg(31)->Arg(361);

    void BM_DecimatingFir4_Ours(benchmark::State &state)
    {
        DecimatingFIRBlock<complex_t, float> fir("");
        fir.taps = rrc((int)state.range(0));
        fir.decimation = 4;
        fir.init();
        auto x = signal(BUFFER);
        std::vector<complex_t> y(BUFFER);
        for (auto _ : state)
            benchmark::DoNotOptimize(fir.process(x.data(), BUFFER, y.data()));
        state.SetItemsProcessed(state.iterations() * BUFFER);
    }
    BENCHMARK(BM_DecimatingFir4_Ours)->Arg(31)->Arg(361);

    void BM_FftFilter_Ours(benchmark::State &state)
    {
        auto taps = rrc((int)state.range(0));
        dsp::FFTFilter f(taps, dsp::FFTFilter::legacy_block_fft_size((int)taps.size()));
        auto x = signal(BUFFER);
        std::vector<complex_t> y(BUFFER + f.block_length());
        for (auto _ : state)
            benchmark::DoNotOptimize(f.process(x.data(), BUFFER, y.data()));
        state.SetItemsProcessed(state.iterations() * BUFFER);
    }
    BENCHMARK(BM_FftFilter_Ours)->Arg(31)->Arg(361);

    template <typename B>
    void agcOurs(benchmark::State &state)
    {
        B agc;
        agc.set_cfg("rate", 1e-3);
        auto x = signal(BUFFER);
        std::vector<complex_t> y(BUFFER);
        for (auto _ : state)
            benchmark::DoNotOptimize(agc.process(x.data(), BUFFER, y.data()));
        state.SetItemsProcessed(state.iterations() * BUFFER);
    }
    void BM_Agc_Ours(benchmark::State &state) { agcOurs<AGCBlock<complex_t>>(state); }
    void BM_AgcFast_Ours(benchmark::State &state) { agcOurs<AGCFastBlock<complex_t>>(state); }
    BENCHMARK(BM_Agc_Ours);
    BENCHMARK(BM_AgcFast_Ours);

    // GNU Radio's rational_resampler_ccf has no kernel class to call alone: its pair is
    // rebuilt from fir_filter_ccf kernels below; gnuradio_resampler.py times the real block in
    // a flowgraph on the same ratio.
    void BM_Resampler6Over125_Ours(benchmark::State &state)
    {
        RationalResamplerBlock<complex_t> r;
        r.interpolation = 6;
        r.decimation = 125;
        r.init();
        auto x = signal(BUFFER);
        std::vector<complex_t> y(BUFFER);
        for (auto _ : state)
            benchmark::DoNotOptimize(r.process(x.data(), BUFFER, y.data()));
        state.SetItemsProcessed(state.iterations() * BUFFER);
    }
    BENCHMARK(BM_Resampler6Over125_Ours);

    // One down-converter channel, 601 taps, decimation 10: the block's rotation and
    // decimating filter over one buffer.
    void BM_Ddc_Ours(benchmark::State &state)
    {
        DDC_Block::IOInfo io;
        io.bw = 20e3;
        io.dec = 10;
        io.freq = 100.1e6;
        io.set_rotation(100e6, 1e6);
        io.recalc_bw(1e6);
        auto x = signal(BUFFER);
        std::vector<complex_t> y(BUFFER);
        const lv_32fc_t step(io.phase_delta.real, io.phase_delta.imag);
        for (auto _ : state)
        {
            volk_32fc_s32fc_x2_rotator_32fc((lv_32fc_t *)y.data(), (const lv_32fc_t *)x.data(), step, (lv_32fc_t *)&io.phase, BUFFER);
            benchmark::DoNotOptimize(io.fir.process(y.data(), BUFFER, y.data()));
        }
        state.SetItemsProcessed(state.iterations() * BUFFER);
    }
    BENCHMARK(BM_Ddc_Ours);

    // The FFT down-converter's channel: 14401 taps, 32768-point transforms, decimation 16
    // (a whole number of outputs per block, as GNU Radio's kernel needs). Its work() is run
    // on the benchmark's thread between its streams, which this thread feeds and drains, so
    // no other thread takes part.
    constexpr double FFT_DDC_RATE = 6e6, FFT_DDC_OFFSET = 1.1e6, FFT_DDC_BW = 200e3;
    constexpr int FFT_DDC_DEC = 16;

    void BM_FftDdc_Ours(benchmark::State &state)
    {
        FFTDDCBlock ddc;
        ddc.set_cfg(nlohmann::json{{"noutputs", 1}});
        ddc.set_cfg(nlohmann::json{{"frequency", 100e6},
                                   {"output_0_bw", FFT_DDC_BW},
                                   {"output_0_dec", FFT_DDC_DEC},
                                   {"output_0_freq", 100e6 + FFT_DDC_OFFSET},
                                   {"samplerate", FFT_DDC_RATE}});
        auto in_stream = std::make_shared<DSPStream>(4);
        BlockIO io = ddc.get_inputs()[0];
        io.stream = in_stream;
        ddc.set_input(io, 0);
        auto out_stream = ddc.get_output(0, 4).stream;
        {
            StdoutToStderr quiet;
            ddc.init();
        }
        auto x = signal(BUFFER);
        for (auto _ : state)
        {
            DSPBuffer b = in_stream->alloc(BUFFER * sizeof(complex_t));
            std::memcpy(b.data, x.data(), BUFFER * sizeof(complex_t));
            b.type = SAMPLES;
            b.max_size = b.size = BUFFER;
            in_stream->filled_queue.wait_enqueue(b);
            ddc.work();
            while (out_stream->filled_queue.try_dequeue(b))
                out_stream->free_queue.wait_enqueue(b);
        }
        state.SetItemsProcessed(state.iterations() * BUFFER);
    }
    BENCHMARK(BM_FftDdc_Ours);

#ifdef TESSARY_HAVE_GNURADIO
    // freq_xlating_fft_filter_ccc as GNU Radio builds it: fft_filter_ccc with the band-pass
    // taps (the same 14401 as ours), decimating, then a rotator at the output rate.
    void BM_FftDdc_GnuRadio(benchmark::State &state)
    {
        auto lp = corvane::ndsp::ddc::channel_taps(7200, 14.298204980577083, FFT_DDC_BW, FFT_DDC_RATE);
        const double phi = 2 * M_PI * FFT_DDC_OFFSET / FFT_DDC_RATE;
        std::vector<gr_complex> taps(lp.size());
        for (size_t k = 0; k < lp.size(); k++)
            taps[k] = lp[k] * std::complex<float>(std::polar(1.0, std::fmod(k * phi, 2 * M_PI)));
        StdoutToStderr quiet; // GNU Radio's FFT reports its wisdom file on standard output
        gr::filter::kernel::fft_filter_ccc f(FFT_DDC_DEC, taps);
        gr::blocks::rotator rot;
        rot.set_phase_incr(std::complex<float>(std::polar(1.0, -phi * FFT_DDC_DEC)));
        // Whole FFT blocks per call: 18368 input samples each.
        const int per_call = 2 * 18368;
        auto x = signal(per_call + taps.size());
        std::vector<gr_complex> y(per_call / FFT_DDC_DEC);
        for (auto _ : state)
        {
            f.filter(per_call / FFT_DDC_DEC, (const gr_complex *)x.data(), y.data());
            rot.rotateN(y.data(), y.data(), per_call / FFT_DDC_DEC);
        }
        state.SetItemsProcessed(state.iterations() * per_call);
    }
    BENCHMARK(BM_FftDdc_GnuRadio);

    // rational_resampler_ccf's work loop over its polyphase branches (fir_filter_ccf
    // kernels), with the taps it designs for 6/125 (Kaiser β 7, fractional bandwidth 0.4).
    void BM_Resampler6Over125_GnuRadio(benchmark::State &state)
    {
        const unsigned interp = 6, decim = 125;
        auto prototype = dsp::firdes::design_resampler_filter_float(interp, decim, 0.4f);
        std::vector<gr::filter::kernel::fir_filter_ccf> branches;
        const size_t branch_taps = (prototype.size() + interp - 1) / interp;
        for (unsigned i = 0; i < interp; i++)
        {
            std::vector<float> t(branch_taps, 0.0f);
            for (size_t j = 0; j * interp + i < prototype.size(); j++)
                t[j] = prototype[j * interp + i];
            branches.emplace_back(t);
        }
        auto x = signal(BUFFER + branch_taps);
        std::vector<gr_complex> y(BUFFER);
        const gr_complex *in = (const gr_complex *)x.data();
        unsigned ctr = 0;
        for (auto _ : state)
        {
            int count = 0, i = 0;
            while (count < BUFFER)
            {
                y[i++] = branches[ctr].filter(&in[count]);
                ctr += decim;
                while (ctr >= interp)
                {
                    ctr -= interp;
                    count++;
                }
            }
            benchmark::DoNotOptimize(y.data());
        }
        state.SetItemsProcessed(state.iterations() * BUFFER);
    }
    BENCHMARK(BM_Resampler6Over125_GnuRadio);

    // freq_xlating_fir_filter_ccf's inner work: complex band-pass taps (the low-pass moved
    // to the channel), filtering with decimation, then a rotator on the kept samples.
    void BM_Ddc_GnuRadio(benchmark::State &state)
    {
        auto lp = dsp::firdes::low_pass(1.0, 1e6, 10e3, 26e3, dsp::fft::window::WIN_KAISER, 24.68);
        lp.resize(601, 0.0f);
        std::vector<gr_complex> taps(601);
        for (int k = 0; k < 601; k++)
            taps[k] = lp[k] * std::polar(1.0f, (float)(2 * M_PI * 0.1 * k));
        gr::filter::kernel::fir_filter_ccc fir(taps);
        gr::blocks::rotator rot;
        rot.set_phase_incr(std::polar(1.0f, (float)(-2 * M_PI * 0.1 * 10)));
        auto x = signal(BUFFER + 601);
        std::vector<gr_complex> y(BUFFER / 10);
        for (auto _ : state)
        {
            fir.filterNdec(y.data(), (const gr_complex *)x.data(), BUFFER / 10, 10);
            rot.rotateN(y.data(), y.data(), BUFFER / 10);
        }
        state.SetItemsProcessed(state.iterations() * BUFFER);
    }
    BENCHMARK(BM_Ddc_GnuRadio);

    void BM_Fir_GnuRadio(benchmark::State &state)
    {
        auto taps = rrc((int)state.range(0));
        gr::filter::kernel::fir_filter_ccf fir(taps);
        auto x = signal(BUFFER + taps.size());
        std::vector<gr_complex> y(BUFFER);
        for (auto _ : state)
            fir.filterN(y.data(), (const gr_complex *)x.data(), BUFFER);
        state.SetItemsProcessed(state.iterations() * BUFFER);
    }
    BENCHMARK(BM_Fir_GnuRadio)->Arg(31)->Arg(361);

    void BM_DecimatingFir4_GnuRadio(benchmark::State &state)
    {
        auto taps = rrc((int)state.range(0));
        gr::filter::kernel::fir_filter_ccf fir(taps);
        auto x = signal(BUFFER + taps.size());
        std::vector<gr_complex> y(BUFFER / 4);
        for (auto _ : state)
            fir.filterNdec(y.data(), (const gr_complex *)x.data(), BUFFER / 4, 4);
        state.SetItemsProcessed(state.iterations() * BUFFER);
    }
    BENCHMARK(BM_DecimatingFir4_GnuRadio)->Arg(31)->Arg(361);

    void BM_FftFilter_GnuRadio(benchmark::State &state)
    {
        auto rtaps = rrc((int)state.range(0));
        std::vector<gr_complex> taps(rtaps.begin(), rtaps.end());
        StdoutToStderr quiet; // GNU Radio's FFT reports its wisdom file on standard output
        gr::filter::kernel::fft_filter_ccc f(1, taps);
        // It filters whole FFT blocks, reading and writing past the count asked for.
        auto x = signal(2 * BUFFER + taps.size());
        std::vector<gr_complex> y(2 * BUFFER);
        for (auto _ : state)
            benchmark::DoNotOptimize(f.filter(BUFFER, (const gr_complex *)x.data(), y.data()));
        state.SetItemsProcessed(state.iterations() * BUFFER);
    }
    BENCHMARK(BM_FftFilter_GnuRadio)->Arg(31)->Arg(361);

    void BM_Agc_GnuRadio(benchmark::State &state)
    {
        gr::analog::kernel::agc_cc agc(1e-3, 1.0, 1.0, 65536);
        auto x = signal(BUFFER);
        std::vector<gr_complex> y(BUFFER);
        for (auto _ : state)
            agc.scaleN(y.data(), (const gr_complex *)x.data(), BUFFER);
        state.SetItemsProcessed(state.iterations() * BUFFER);
    }
    BENCHMARK(BM_Agc_GnuRadio);
#endif
} // namespace
