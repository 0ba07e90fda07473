// DSP kernels beside liquid-dsp (and a bare FFTW transform for the spectra), on the same
// input in the same program. Items are input samples.

#include "common/dsp/demod/clock_recovery.h"
#include "common/dsp/fft/power_spectrum.h"
#include "common/dsp/filter/fft_filter.h"
#include "common/dsp/filter/fir.h"
#include "common/dsp/filter/firdes.h"

#include <benchmark/benchmark.h>
#include <complex>
#include <cstring>
#include <mutex>
#include <fftw3.h>
#include <random>
#include <vector>

#ifdef TESSARY_HAVE_LIQUID
#include <liquid/liquid.h>
#endif

namespace
{
    // A power of two suits the transforms, and the length also divides by the decimation factor 4
    // and by liquid's 1024-sample filter block, so no benchmark leaves a remainder.
    constexpr int BLOCK = 65536;

    // Complex Gaussian noise from a fixed seed, built once and shared, so both libraries filter
    // the same samples.
    const std::vector<complex_t> &input()
    {
        static const std::vector<complex_t> x = [] {
            std::mt19937 rng(1);
            std::normal_distribution<float> g;
            std::vector<complex_t> v(BLOCK);
            for (auto &s : v)
                s = complex_t(g(rng), g(rng));
            return v;
        }();
        return x;
    }

    // BPSK at exactly 4 samples per symbol, RRC-shaped and matched-filtered: what a clock
    // recovery sees in a demodulator.
    const std::vector<complex_t> &symbol_stream()
    {
        static const std::vector<complex_t> x = [] {
            std::mt19937 rng(2);
            std::vector<complex_t> up(BLOCK);
            // One real ±1 impulse every fourth sample, 16384 symbols in all; the transmit filter
            // turns them into pulses.
            for (int i = 0; i < BLOCK; i += 4)
                up[i] = complex_t((rng() & 1) ? 1.0f : -1.0f, 0.0f);
            auto rrc = dsp::firdes::root_raised_cosine(1.0, 4, 1, 0.35, 31);
            // The same root-raised-cosine taps serve both ends. Two in cascade make a raised
            // cosine, which has almost no interference between symbols at the right sampling
            // instants.
            dsp::FIRFilter<complex_t> tx(rrc), rx(rrc);
            std::vector<complex_t> y(BLOCK);
            tx.filter(up.data(), y.data(), BLOCK);
            // Filters in place, so it relies on filter() accepting the same buffer as input and
            // output.
            rx.filter(y.data(), y.data(), BLOCK);
            return y;
        }();
        return x;
    }

    std::vector<float> lowpass(int ntaps)
    {
        auto t = dsp::firdes::root_raised_cosine(1.0, 4, 1, 0.35, ntaps);
        // Forces the exact length whatever the design returns: surplus taps are cut and missing
        // ones become zero. Both libraries then do the same number of products per sample.
        t.resize(ntaps);
        return t;
    }

    // The filter is created once, outside the loop, so tap setup is not timed and its history
    // carries over from one block to the next.
    void fir_ours(benchmark::State &state, int ntaps)
    {
        dsp::FIRFilter<complex_t> fir(lowpass(ntaps));
        std::vector<complex_t> out(BLOCK);
        for (auto _ : state)
        {
            fir.filter(input().data(), out.data(), BLOCK);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * BLOCK);
    }

    void BM_Fir64_Ours(benchmark::State &state) { fir_ours(state, 64); }
    void BM_Fir361_Ours(benchmark::State &state) { fir_ours(state, 361); }

    std::vector<complex_t> complex_lowpass(int ntaps)
    {
        // The transition width shrinks as the filter grows: for 64 taps it is 10.5 / 64, about
        // 0.164 of the sample rate. The pass band is 0.05 to 0.2, on one side of zero only, which
        // is why the taps are complex.
        auto t = dsp::firdes::complex_band_pass(1.0, 1.0, 0.05, 0.2, 0.5 * 21 / ntaps);
        t.resize(ntaps);
        return t;
    }

    void BM_FirComplexTaps64_Ours(benchmark::State &state)
    {
        // The second template argument makes the taps complex, so each tap costs a full complex
        // product instead of two real ones.
        dsp::FIRFilter<complex_t, complex_t> fir(complex_lowpass(64));
        std::vector<complex_t> out(BLOCK);
        for (auto _ : state)
        {
            fir.filter(input().data(), out.data(), BLOCK);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * BLOCK);
    }

    void BM_DecimatingFir_Ours(benchmark::State &state)
    {
        // Keeps one sample in four, about 16384 per block, so the output buffer is larger than
        // needed. The rate is still counted in input samples.
        dsp::DecimatingFIRFilter<complex_t> fir(lowpass(64), 4);
        std::vector<complex_t> out(BLOCK);
        for (auto _ : state)
            benchmark::DoNotOptimize(fir.process(input().data(), BLOCK, out.data()));
        state.SetItemsProcessed(state.iterations() * BLOCK);
    }

    void BM_FftFilter1000_Ours(benchmark::State &state)
    {
        dsp::FFTFilter fir(lowpass(1000));
        // A block filter may hold samples back in one call and release them in a later one, so the
        // output has room for one filter block beyond the input.
        std::vector<complex_t> out(BLOCK + fir.block_length());
        for (auto _ : state)
            benchmark::DoNotOptimize(fir.process(input().data(), BLOCK, out.data()));
        state.SetItemsProcessed(state.iterations() * BLOCK);
    }

    void BM_MMClockRecovery_Ours(benchmark::State &state)
    {
        // The first value is the expected number of samples per symbol and has to match the 4 used
        // by symbol_stream().
        dsp::MMClockRecovery<complex_t> mm({4.0f, 0.25f * 0.05f * 0.05f, 0.5f, 0.05f, 0.005f, 128, 8});
        // The stream carries data on the real axis only, so the timing error has to be formed for
        // BPSK decisions.
        mm.bpsk_mode = true;
        std::vector<complex_t> out(BLOCK);
        for (auto _ : state)
            benchmark::DoNotOptimize(mm.process(symbol_stream().data(), BLOCK, out.data(), BLOCK));
        state.SetItemsProcessed(state.iterations() * BLOCK);
    }

    void BM_PowerSpectrum65536_Ours(benchmark::State &state)
    {
        dsp::FFTPowerSpectrum fft;
        fft.set_fft_settings(BLOCK, BLOCK, 1); // one spectrum per 65536 samples
        float sink = 0;
        // Summing one bin per spectrum gives the result a use, so the computation cannot be
        // optimised away.
        fft.on_fft = [&](float *bins) { sink += bins[0]; };
        fft.feed(input().data(), 1); // so that each block completes one spectrum
        for (auto _ : state)
            fft.feed(input().data(), BLOCK);
        benchmark::DoNotOptimize(sink);
        state.SetItemsProcessed(state.iterations() * BLOCK);
    }

    // A lower bound for the spectrum above: the transform alone, on the same number of samples.
    void BM_PowerSpectrum65536_Fftw(benchmark::State &state)
    {
        fftwf_plan plan;
        fftwf_complex *in = fftwf_alloc_complex(BLOCK), *out = fftwf_alloc_complex(BLOCK);
        {
            // FFTW's planner is not thread-safe, so plans are made under the mutex shared with the
            // DSP code. The inner scope releases it before the timed loop, as executing a plan
            // needs no lock.
            std::lock_guard<std::mutex> lock(dsp::fftw_planner_mutex());
            plan = fftwf_plan_dft_1d(BLOCK, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
        }
        // Copies raw bytes, which relies on complex_t being two floats, real part first, like
        // fftwf_complex. An out-of-place transform leaves its input intact, so one copy serves
        // every iteration.
        std::memcpy(in, input().data(), sizeof(complex_t) * BLOCK);
        for (auto _ : state)
        {
            fftwf_execute(plan);
            benchmark::DoNotOptimize(out);
        }
        state.SetItemsProcessed(state.iterations() * BLOCK);
        // Destroying a plan touches the planner's shared state too, so the lock is taken again.
        std::lock_guard<std::mutex> lock(dsp::fftw_planner_mutex());
        fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
    }

#ifdef TESSARY_HAVE_LIQUID
    using lcf = std::complex<float>;
    // Reinterprets the samples without copying, relying on complex_t and std::complex<float>
    // having the same layout. Callers cast the const away because liquid's functions take plain
    // pointers.
    const lcf *liquid_input() { return (const lcf *)input().data(); }

    void fir_liquid(benchmark::State &state, int ntaps)
    {
        auto taps = lowpass(ntaps);
        // Uses the same tap vector as fir_ours. liquid objects are plain C handles, so each create
        // here needs the matching destroy after the loop.
        firfilt_crcf q = firfilt_crcf_create(taps.data(), (unsigned)taps.size());
        std::vector<lcf> out(BLOCK);
        for (auto _ : state)
        {
            firfilt_crcf_execute_block(q, (lcf *)liquid_input(), BLOCK, out.data());
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * BLOCK);
        firfilt_crcf_destroy(q);
    }

    void BM_Fir64_Liquid(benchmark::State &state) { fir_liquid(state, 64); }
    void BM_Fir361_Liquid(benchmark::State &state) { fir_liquid(state, 361); }

    void BM_FirComplexTaps64_Liquid(benchmark::State &state)
    {
        auto taps = complex_lowpass(64);
        firfilt_cccf q = firfilt_cccf_create((lcf *)taps.data(), (unsigned)taps.size());
        std::vector<lcf> out(BLOCK);
        for (auto _ : state)
        {
            firfilt_cccf_execute_block(q, (lcf *)liquid_input(), BLOCK, out.data());
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * BLOCK);
        firfilt_cccf_destroy(q);
    }

    void BM_DecimatingFir_Liquid(benchmark::State &state)
    {
        auto taps = lowpass(64);
        firdecim_crcf q = firdecim_crcf_create(4, taps.data(), (unsigned)taps.size());
        std::vector<lcf> out(BLOCK / 4);
        for (auto _ : state)
        {
            // The count is in output samples: 16384 outputs consume 4 · 16384 = 65536 inputs.
            // Passing BLOCK would read and write far beyond both buffers.
            firdecim_crcf_execute_block(q, (lcf *)liquid_input(), BLOCK / 4, out.data());
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * BLOCK);
        firdecim_crcf_destroy(q);
    }

    void BM_FftFilter1000_Liquid(benchmark::State &state)
    {
        auto taps = lowpass(1000);
        const unsigned n = 1024; // liquid's transform is 2n; n must exceed the tap count
        fftfilt_crcf q = fftfilt_crcf_create(taps.data(), (unsigned)taps.size(), n);
        std::vector<lcf> out(BLOCK);
        for (auto _ : state)
        {
            // Each call takes exactly n samples, so the block is fed in 64 steps of 1024, the last
            // at 64512. The condition stops before a partial step that would read past the end.
            for (unsigned pos = 0; pos + n <= BLOCK; pos += n)
                fftfilt_crcf_execute(q, (lcf *)liquid_input() + pos, out.data() + pos);
            benchmark::DoNotOptimize(out.data());
        }
        // Counts only the samples really filtered. Here that is all 65536, but n = 1500 would give
        // 43 · 1500 = 64500.
        state.SetItemsProcessed(state.iterations() * (BLOCK / n) * n);
        fftfilt_crcf_destroy(q);
    }

    void BM_MMClockRecovery_Liquid(benchmark::State &state)
    {
        // The Kaiser-interpolator variant expects matched-filtered input, as ours does.
        symsync_crcf q = symsync_crcf_create_kaiser(4, 3, 0.35f, 32);
        symsync_crcf_set_lf_bw(q, 0.02f);
        std::vector<lcf> out(BLOCK);
        for (auto _ : state)
        {
            unsigned produced = 0;
            // The number of outputs depends on the timing loop and comes back in produced. At
            // about one per four inputs it is near 16384, well within the buffer.
            symsync_crcf_execute(q, (lcf *)symbol_stream().data(), BLOCK, out.data(), &produced);
            benchmark::DoNotOptimize(produced);
        }
        state.SetItemsProcessed(state.iterations() * BLOCK);
        symsync_crcf_destroy(q);
    }
#endif
} // namespace

BENCHMARK(BM_Fir64_Ours);
BENCHMARK(BM_Fir361_Ours);
BENCHMARK(BM_FirComplexTaps64_Ours);
BENCHMARK(BM_DecimatingFir_Ours);
BENCHMARK(BM_FftFilter1000_Ours);
BENCHMARK(BM_MMClockRecovery_Ours);
BENCHMARK(BM_PowerSpectrum65536_Ours);
BENCHMARK(BM_PowerSpectrum65536_Fftw);
#ifdef TESSARY_HAVE_LIQUID
// Registered under the same condition as the definitions, since without liquid-dsp these functions
// do not exist.
BENCHMARK(BM_Fir64_Liquid);
BENCHMARK(BM_Fir361_Liquid);
BENCHMARK(BM_FirComplexTaps64_Liquid);
BENCHMARK(BM_DecimatingFir_Liquid);
BENCHMARK(BM_FftFilter1000_Liquid);
BENCHMARK(BM_MMClockRecovery_Liquid);
#endif
