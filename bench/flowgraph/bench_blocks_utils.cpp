// Per-buffer cost of the utility blocks' process() beside the bare VOLK kernels they stand on:
// the frequency shift against the rotator alone, the quadrature demodulator against the
// conjugate product and atan2 kernels on a caller-managed history and against GNU Radio's
// quadrature_demod_cf (its work() called directly, no scheduler), and the reshape buffer
// (its work() driven on one thread through its streams) against memcpy of the same bytes, and
// the 65-tap Hilbert transform (driven the same way) against GNU Radio's hilbert_fc.

#include "dsp/utils/freq_shift.h"
#include "dsp/utils/hilbert.h"
#include "dsp/utils/quadrature_demod.h"
#include "dsp/utils/reshape_buffer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <volk/volk.h>
#include <volk/volk_alloc.hh>

#include <cmath>
#include <cstring>

#ifdef TESSARY_HAVE_GNURADIO
#include <gnuradio/analog/quadrature_demod_cf.h>
#include <gnuradio/filter/hilbert_fc.h>
#endif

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

#ifdef TESSARY_HAVE_GNURADIO
    // GNU Radio multiplies by its gain where ours divides: gain 1 on both sides.
    void BM_QuadDemod_GnuRadio(benchmark::State &state)
    {
        auto in = tone(); // sample 0 is the history GNU Radio looks back on
        volk::vector<float> out(N);
        auto demod = gr::analog::quadrature_demod_cf::make(1.0f);
        gr_vector_const_void_star ins = {in.data()};
        gr_vector_void_star outs = {out.data()};
        for (auto _ : state)
        {
            demod->work(N - 1, ins, outs);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * (N - 1));
    }
    BENCHMARK(BM_QuadDemod_GnuRadio);
#endif

    // Input buffers of 10000 complex samples re-cut into 4096-sample buffers.
    constexpr uint32_t RESHAPE_IN = 10000;

    void BM_Reshape_Ours(benchmark::State &state)
    {
        ReshapeBufferBlock<complex_t> reshape;
        reshape.set_cfg("buffer_size", 4096);
        auto in = std::make_shared<DSPStream>(8);
        reshape.set_input({"in", COMPLEX, in, nullptr}, 0);
        std::shared_ptr<DSPStream> out = reshape.get_output(0, 8).stream;
        for (auto _ : state)
        {
            // The input descriptors circulate with whatever they hold: only the block is timed.
            DSPBuffer b = in->alloc(RESHAPE_IN * sizeof(complex_t));
            b.type = SAMPLES;
            b.max_size = b.size = RESHAPE_IN;
            in->filled_queue.wait_enqueue(b);
            reshape.work();
            DSPBuffer o;
            while (out->filled_queue.try_dequeue(o))
            {
                benchmark::DoNotOptimize(o.data);
                out->free_queue.wait_enqueue(o);
            }
        }
        state.SetItemsProcessed(state.iterations() * RESHAPE_IN);
    }
    BENCHMARK(BM_Reshape_Ours);

    void BM_Reshape_Memcpy(benchmark::State &state)
    {
        volk::vector<lv_32fc_t> a(RESHAPE_IN), b(RESHAPE_IN);
        for (auto _ : state)
        {
            std::memcpy(b.data(), a.data(), RESHAPE_IN * sizeof(lv_32fc_t));
            benchmark::DoNotOptimize(b.data());
        }
        state.SetItemsProcessed(state.iterations() * RESHAPE_IN);
    }
    BENCHMARK(BM_Reshape_Memcpy);

    void BM_Hilbert_Ours(benchmark::State &state)
    {
        HilbertBlock hilbert;
        auto in = std::make_shared<DSPStream>(4);
        hilbert.set_input({"in", FLOAT, in, nullptr}, 0);
        std::shared_ptr<DSPStream> out = hilbert.get_output(0, 4).stream;
        hilbert.init();
        for (auto _ : state)
        {
            DSPBuffer b = in->alloc(N * sizeof(float));
            b.type = SAMPLES;
            b.max_size = b.size = N;
            in->filled_queue.wait_enqueue(b);
            hilbert.work();
            DSPBuffer o;
            while (out->filled_queue.try_dequeue(o))
            {
                benchmark::DoNotOptimize(o.data);
                out->free_queue.wait_enqueue(o);
            }
        }
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_Hilbert_Ours);

#ifdef TESSARY_HAVE_GNURADIO
    void BM_Hilbert_GnuRadio(benchmark::State &state)
    {
        auto hilbert = gr::filter::hilbert_fc::make(65);
        volk::vector<float> in(N + 64, 0.25f);
        volk::vector<lv_32fc_t> out(N);
        gr_vector_const_void_star ins = {in.data()};
        gr_vector_void_star outs = {out.data()};
        for (auto _ : state)
        {
            hilbert->work(N, ins, outs);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * N);
    }
    BENCHMARK(BM_Hilbert_GnuRadio);
#endif
} // namespace
