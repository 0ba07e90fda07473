// Carrier loops, resamplers, gain control and the rotator against liquid-dsp and the bare
// VOLK kernel, on the same input. Items are samples in.

#include "common/dsp/agc/agc.h"
#include "common/dsp/pll/carrier_loops.h"
#include "common/dsp/resamp/rational_resampler.h"
#include "common/dsp/resamp/smart_resampler.h"
#include "common/dsp/shift/freq_shift.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <complex>
#include <vector>
#include <volk/volk.h>

#ifdef TESSARY_HAVE_LIQUID
#include <liquid/liquid.h>
#endif

using namespace dsp;

namespace
{
    // Each benchmark sets up its object and output buffer before the timed loop, then passes the
    // same N input samples through it per iteration, so filter design and allocation stay out of
    // the timing and loop state carries over between iterations. N also sizes the output, which is
    // enough because the resamplers here only reduce the rate: 4/5 gives 48000 samples.
    constexpr int N = 60000; // a multiple of 5, 125 and 6000000 / 288000's chunking

    // The function-local static is built on the first call, and later calls return the same
    // vector, so no benchmark may write to it.
    const std::vector<complex_t> &qpsk_input()
    {
        static const std::vector<complex_t> x = [] {
            std::vector<complex_t> v(N);
            for (int k = 0; k < N; k++)
            {
                // The product needs 64 bits: at k = 59999, 7 * k * k is about 2.5e10, past the
                // range of int.
                int s = (int)(((long long)k * k * 7 + k * 3) % 4);
                // The last term is a carrier offset of 0.003 rad per sample, 180 rad over the
                // buffer, which gives the carrier loops something to track. The sum stays in
                // double so the phase keeps its precision until the narrowing to float.
                double a = M_PI / 4 + s * M_PI / 2 + 0.003 * k;
                v[k] = complex_t((float)std::cos(a), (float)std::sin(a));
            }
            return v;
        }();
        return x;
    }

    void BM_RationalResampler_Ours(benchmark::State &state)
    {
        RationalResamplerBlock<complex_t> r(nullptr, 4, 5);
        std::vector<complex_t> out(N);
        for (auto _ : state)
            benchmark::DoNotOptimize(r.process(qpsk_input().data(), N, out.data()));
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_RationalResampler_Ours);

    void BM_SmartResampler_Ours(benchmark::State &state)
    {
        // The ratio reduces to 6/125, so 60000 samples in make about 2880 out.
        SmartResamplerBlock<complex_t> r(nullptr, 288000, 6000000);
        std::vector<complex_t> out(N);
        for (auto _ : state)
            benchmark::DoNotOptimize(r.process(qpsk_input().data(), N, out.data()));
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_SmartResampler_Ours);

    void BM_CostasQpsk_Ours(benchmark::State &state)
    {
        CostasLoopBlock loop(nullptr, 0.01f, 4, 1.0f);
        std::vector<complex_t> out(N);
        for (auto _ : state)
        {
            loop.process(qpsk_input().data(), N, out.data());
            // Handing over the pointer makes the compiler treat the buffer as read, so it can't
            // drop the writes.
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_CostasQpsk_Ours);

    void BM_Agc_Ours(benchmark::State &state)
    {
        AGCBlock<complex_t> agc(nullptr, 1e-3f, 1.0f, 1.0f, 65536.0f);
        std::vector<complex_t> out(N);
        for (auto _ : state)
        {
            agc.process(qpsk_input().data(), N, out.data());
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_Agc_Ours);

    void BM_Rotator_Ours(benchmark::State &state)
    {
        FreqShiftBlock shift(nullptr, 6e6, 123456);
        std::vector<complex_t> out(N);
        for (auto _ : state)
        {
            shift.process(qpsk_input().data(), N, out.data());
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_Rotator_Ours);

    void BM_Rotator_Volk(benchmark::State &state)
    {
        std::vector<complex_t> out(N);
        // The same shift as the block above, as radians per sample: 2π * 123456 / 6e6 is about
        // 0.129, or one turn in some 48.6 samples.
        double w = 2 * M_PI * 123456 / 6e6;
        lv_32fc_t delta = lv_cmake((float)std::cos(w), (float)std::sin(w));
        // The kernel updates the phase through its pointer, so each call continues the rotation
        // where the last one ended.
        lv_32fc_t phase = lv_cmake(1.0f, 0.0f);
        for (auto _ : state)
        {
            volk_32fc_s32fc_x2_rotator_32fc((lv_32fc_t *)out.data(), (const lv_32fc_t *)qpsk_input().data(), delta, &phase, N);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_Rotator_Volk);

#ifdef TESSARY_HAVE_LIQUID
    void BM_RationalResampler_Liquid(benchmark::State &state)
    {
        rresamp_crcf q = rresamp_crcf_create_default(4, 5);
        std::vector<std::complex<float>> out(N);
        // The cast drops const because liquid takes non-const input pointers; it also relies on
        // complex_t being two packed floats, real part first.
        auto *in = (std::complex<float> *)qpsk_input().data();
        for (auto _ : state)
        {
            // The count is in blocks, not samples: each takes 5 in and gives 4 out, so N / 5 =
            // 12000 blocks cover the whole input.
            rresamp_crcf_execute_block(q, in, N / 5, out.data());
            benchmark::DoNotOptimize(out.data());
        }
        rresamp_crcf_destroy(q);
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_RationalResampler_Liquid);

    void BM_SmartResampler_Liquid(benchmark::State &state)
    {
        // The rate is output over input, 0.048, and 60 is the stop-band attenuation in dB.
        msresamp_crcf q = msresamp_crcf_create(288000.0f / 6000000.0f, 60.0f);
        std::vector<std::complex<float>> out(N);
        auto *in = (std::complex<float> *)qpsk_input().data();
        for (auto _ : state)
        {
            unsigned int ny = 0;
            msresamp_crcf_execute(q, in, N, out.data(), &ny);
            benchmark::DoNotOptimize(ny);
        }
        msresamp_crcf_destroy(q);
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_SmartResampler_Liquid);

    // The usual liquid-dsp carrier loop: mix down with an NCO, QPSK decision error, PLL step.
    void BM_CostasQpsk_Liquid(benchmark::State &state)
    {
        nco_crcf nco = nco_crcf_create(LIQUID_VCO);
        nco_crcf_pll_set_bandwidth(nco, 0.01f);
        std::vector<std::complex<float>> out(N);
        auto *in = (std::complex<float> *)qpsk_input().data();
        for (auto _ : state)
        {
            for (int i = 0; i < N; i++)
            {
                std::complex<float> y;
                nco_crcf_mix_down(nco, in[i], &y);
                // The error is zero on the diagonals and its sign gives the direction of the phase
                // error: y = 0.6 + 0.8i gives 0.8 - 0.6 = 0.2, and 0.8 + 0.6i gives -0.2. A
                // component of exactly zero counts as negative.
                float e = (y.real() > 0 ? 1.0f : -1.0f) * y.imag() - (y.imag() > 0 ? 1.0f : -1.0f) * y.real();
                nco_crcf_pll_step(nco, e);
                // The PLL step only applies the correction; this step advances the phase by one
                // sample at the corrected frequency, ready for the next mix.
                nco_crcf_step(nco);
                out[i] = y;
            }
            benchmark::DoNotOptimize(out.data());
        }
        nco_crcf_destroy(nco);
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_CostasQpsk_Liquid);

    void BM_Agc_Liquid(benchmark::State &state)
    {
        agc_crcf q = agc_crcf_create();
        // The same 1e-3 as passed to our AGC above.
        agc_crcf_set_bandwidth(q, 1e-3f);
        std::vector<std::complex<float>> out(N);
        auto *in = (std::complex<float> *)qpsk_input().data();
        for (auto _ : state)
        {
            agc_crcf_execute_block(q, in, N, out.data());
            benchmark::DoNotOptimize(out.data());
        }
        // Liquid objects are plain C handles with no destructor, so they are freed by hand once
        // the loop is done.
        agc_crcf_destroy(q);
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_Agc_Liquid);
#endif
} // namespace
