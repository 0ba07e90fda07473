// Per-buffer cost of the utility blocks' process() beside the bare VOLK kernels they stand on:
// the frequency shift against the rotator alone, the quadrature demodulator against the
// conjugate product and atan2 kernels on a caller-managed history.

#include "dsp/utils/freq_shift.h"
#include "dsp/utils/quadrature_demod.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <volk/volk.h>
#include <volk/volk_alloc.hh>

#include <cmath>

using namespace corvane::ndsp;

namespace
{
    constexpr uint32_t N = 8192;

    volk::vector<lv_32fc_t> tone()
    {
        volk::vector<lv_32fc_t> v(N);
        for (uint32_t i = 0; i < N; i++)
            v[i] = lv_cmake(std::cos(0.01f * i), std::sin(0.01f * i));
        return v;
    }

    void BM_FreqShift_Ours(benchmark::State &state)
    {
        auto in = tone();
        volk::vector<lv_32fc_t> out(N);
        FreqShiftBlock shift;
        shift.set_cfg("samplerate", 1000000);
        shift.set_cfg("freq_shift", 100000);
        for (auto _ : state)
        {
            shift.process((complex_t *)in.data(), N, (complex_t *)out.data());
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_FreqShift_Ours);

    void BM_FreqShift_Volk(benchmark::State &state)
    {
        auto in = tone();
        volk::vector<lv_32fc_t> out(N);
        lv_32fc_t phase = lv_cmake(1.0f, 0.0f);
        lv_32fc_t delta = lv_cmake(std::cos(0.2f * (float)M_PI), std::sin(0.2f * (float)M_PI));
        for (auto _ : state)
        {
            volk_32fc_s32fc_x2_rotator_32fc(out.data(), in.data(), delta, &phase, N);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_FreqShift_Volk);

    void BM_QuadDemod_Ours(benchmark::State &state)
    {
        auto in = tone();
        volk::vector<float> out(N);
        QuadratureDemodBlock demod;
        for (auto _ : state)
        {
            demod.process((complex_t *)in.data(), N, out.data());
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_QuadDemod_Ours);

    void BM_QuadDemod_Volk(benchmark::State &state)
    {
        auto in = tone();
        volk::vector<lv_32fc_t> prod(N);
        volk::vector<float> out(N);
        for (auto _ : state)
        {
            volk_32fc_x2_multiply_conjugate_32fc(prod.data() + 1, in.data() + 1, in.data(), N - 1);
            volk_32fc_s32f_atan2_32f(out.data(), prod.data(), 1.0f, N);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_QuadDemod_Volk);
} // namespace
