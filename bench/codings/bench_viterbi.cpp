// K = 7 rate-1/2 Viterbi decoding on one input: our decoder (branch metrics, kernel,
// chainback), libfec's viterbi27 and VOLK's bare butterfly kernel; plus the phase search
// of the synchronising decoders.

#include "../quiet_logger.h"
#include "common/codings/cc_codec.h"
#include "common/codings/viterbi_depunc.h"
#include "common/codings/viterbi_search.h"
#include "core/logger.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>
#include <volk/volk.h>

extern "C"
{
#include <fec.h>
}

namespace
{
    // The length has to divide by 8, for libfec's packed output, and by the stream benchmark's
    // 2048-bit frame: 8192 gives 1024 bytes and four frames.
    constexpr int BLOCK_BITS = 8192;


    // Symbols of a random stream at the given Eb/N0, unsigned, with the look-ahead after it.
    std::vector<uint8_t> make_symbols(double ebn0_db)
    {
        std::mt19937 rng(1);
        // Unit-amplitude symbols at rate 1/2 carry half a bit each, so the noise variance 1 / (2 ·
        // R · Eb/N0) reduces to 1 / (Eb/N0). At 3 dB that is 1 / 1.995, a deviation of about 0.71;
        // at 7 dB it is about 0.45.
        std::normal_distribution<double> noise(0.0, std::sqrt(1.0 / std::pow(10.0, ebn0_db / 10)));
        // Two symbols per bit plus K - 1 = 6 look-ahead bits: 16384 + 12 = 16396 symbols. Kernels
        // that run BLOCK_BITS + 6 trellis steps read right up to the end.
        std::vector<uint8_t> s(2 * BLOCK_BITS + 12);
        int state = 0;
        for (int i = 0; i < BLOCK_BITS + 6; i++)
        {
            state = (state << 1) | (rng() & 1);
            for (int j = 0; j < 2; j++)
            {
                // The newest bit sits at bit 0 and both masks reach only the low seven bits. The
                // first symbol of a pair uses 0x4F and the second 0x6D, an order the decoders'
                // polynomials have to match.
                int bit = parity(state & (j ? 0x6D : 0x4F));
                // Without noise a symbol is 168 for a one and 88 for a zero, centred on 128. Noise
                // can push it past a byte, so the next line clamps to 0..255 before the cast,
                // which would otherwise wrap a strong symbol to the opposite sign.
                double v = 128 + ((bit ? 1 : -1) + noise(rng)) * 40;
                s[2 * i + j] = (uint8_t)std::lround(std::fmax(0, std::fmin(255, v)));
            }
        }
        return s;
    }

    // Eb/N0 3 dB: the decoders' work is the same at any noise level.
    const std::vector<uint8_t> &noisy_symbols()
    {
        // Built on the first call and then shared, so the decoders that use it work on identical
        // symbols.
        static std::vector<uint8_t> sym = make_symbols(3.0);
        return sym;
    }

    // Call it after the timing loop, when the iteration count is final. It takes decoded bits, not
    // symbols, so decoders with different output formats stay comparable.
    void rate_counter(benchmark::State &state, double bits_per_iteration)
    {
        state.SetItemsProcessed((int64_t)(bits_per_iteration * (double)state.iterations()));
        // kIsRate divides the total by the measured time, so the total is given in millions of
        // bits to read as Mbit/s.
        state.counters["Mbit/s"] = benchmark::Counter(bits_per_iteration * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    }
} // namespace

static void BM_Viterbi_Ours(benchmark::State &state)
{
    bench_support::quietLogger();
    const auto &sym = noisy_symbols();
    viterbi::CCDecoder dec(BLOCK_BITS, 7, 2, viterbi::CCSDS_R2_K7_POLYS);
    std::vector<uint8_t> out(BLOCK_BITS);
    for (auto _ : state)
    {
        dec.work(sym.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // The kernel depends on the machine, so the label records which one produced the figure.
    state.SetLabel(dec.kernel_name());
    rate_counter(state, BLOCK_BITS);
}
BENCHMARK(BM_Viterbi_Ours);

// The same decoder on the bundled AVX2 kernel (used where VOLK has no spiral kernel).
static void BM_ViterbiAvx2Kernel_Ours(benchmark::State &state)
{
    bench_support::quietLogger();
    // This check comes before the kernel is ever called, because AVX2 instructions fault on a CPU
    // that lacks them.
    if (!volk_fixed::avx2_available())
    {
        state.SkipWithError("no AVX2");
        return;
    }
    const auto &sym = noisy_symbols();
    viterbi::CCDecoder dec(BLOCK_BITS, 7, 2, viterbi::CCSDS_R2_K7_POLYS);
    // Only the kernel pointer is replaced, so the difference from BM_Viterbi_Ours comes from the
    // kernel alone.
    dec.kernel = volk_fixed::conv_k7_r2_avx2;
    std::vector<uint8_t> out(BLOCK_BITS);
    for (auto _ : state)
    {
        dec.work(sym.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    rate_counter(state, BLOCK_BITS);
}
BENCHMARK(BM_ViterbiAvx2Kernel_Ours);

static void BM_Viterbi_Libfec(benchmark::State &state)
{
    // libfec chooses its implementation from the detected CPU mode, so detection comes before the
    // polynomials are set and the decoder is created.
    find_cpu_mode();
    const auto &sym = noisy_symbols();
    int polys[2] = {0x4F, 0x6D};
    set_viterbi27_polynomial(polys);
    void *vp = create_viterbi27(BLOCK_BITS);
    std::vector<uint8_t> packed(BLOCK_BITS / 8);
    for (auto _ : state)
    {
        // Each pass starts afresh from state 0, where make_symbols starts its encoder. The call
        // also rewinds libfec's decision storage, which holds one block and its tail; without it a
        // second update would run past the end.
        init_viterbi27(vp, 0);
        update_viterbi27_blk(vp, (unsigned char *)sym.data(), BLOCK_BITS + 6);
        chainback_viterbi27(vp, packed.data(), BLOCK_BITS, 0);
        benchmark::DoNotOptimize(packed.data());
    }
    delete_viterbi27(vp);
    rate_counter(state, BLOCK_BITS);
}
BENCHMARK(BM_Viterbi_Libfec);

static void BM_Viterbi_Volk(benchmark::State &state)
{
    bench_support::quietLogger();
    const auto &sym = noisy_symbols();
    // This decoder never runs. It only lends its branch table, so its 16-bit frame is kept small.
    viterbi::CCDecoder probe(16, 7, 2, viterbi::CCSDS_R2_K7_POLYS);
    uint8_t *X = (uint8_t *)volk_malloc(64, volk_get_alignment());
    uint8_t *Y = (uint8_t *)volk_malloc(64, volk_get_alignment());
    // One decision bit for each of the 2^6 = 64 states makes 8 bytes per trellis step, 8 · 8198 =
    // 65584 bytes in all. The metric arrays above hold one byte per state.
    uint8_t *dec = (uint8_t *)volk_malloc(8 * (BLOCK_BITS + 6), volk_get_alignment());
    // Equal metrics favour no starting state. They are set once and not reset between iterations.
    std::memset(X, 31, 64);
    std::memset(Y, 0, 64);
    std::memset(dec, 0, 8 * (BLOCK_BITS + 6));
    for (auto _ : state)
    {
        // The manual call names the implementation, so VOLK's own choice of kernel plays no part.
        // No chainback follows, so this figure covers less work than a full decoder's.
        volk_8u_x4_conv_k7_r2_8u_manual(Y, X, (unsigned char *)sym.data(), dec, BLOCK_BITS, 6, probe.branchtab, "spiral");
        benchmark::DoNotOptimize(dec);
    }
    volk_free(X), volk_free(Y), volk_free(dec);
    rate_counter(state, BLOCK_BITS);
}
BENCHMARK(BM_Viterbi_Volk);

static void BM_ViterbiPortableKernel_Ours(benchmark::State &state)
{
    bench_support::quietLogger();
    const auto &sym = noisy_symbols();
    viterbi::CCDecoder probe(16, 7, 2, viterbi::CCSDS_R2_K7_POLYS);
    std::vector<uint8_t> X(64, 31), Y(64, 0), dec(8 * (BLOCK_BITS + 6));
    for (auto _ : state)
    {
        // Clearing the decisions is inside the timed loop, so its cost is part of this figure.
        std::memset(dec.data(), 0, dec.size());
        volk_fixed::volk_8u_x4_conv_k7_r2_8u_generic(Y.data(), X.data(), (unsigned char *)sym.data(), dec.data(), BLOCK_BITS, 6, probe.branchtab);
        benchmark::DoNotOptimize(dec.data());
    }
    rate_counter(state, BLOCK_BITS);
}
BENCHMARK(BM_ViterbiPortableKernel_Ours);

// Tracking a locked rate-1/2 stream: rotation, conversion, decode and BER per call.
static void BM_Viterbi12Tracking_Ours(benchmark::State &state)
{
    bench_support::quietLogger();
    const int bs = 2 * BLOCK_BITS;
    const auto sym = make_symbols(7.0); // clean enough to stay locked
    std::vector<int8_t> soft(bs);
    // Moves the unsigned symbols to signed ones around zero: 168 becomes 40 and 88 becomes -40.
    // The 12 look-ahead symbols are left out.
    for (int i = 0; i < bs; i++)
        soft[i] = (int8_t)((int)sym[i] - 128);
    viterbi::Viterbi1_2 v(0.2f, 5, bs, {PHASE_0, PHASE_90}, true);
    std::vector<int8_t> in(bs);
    std::vector<uint8_t> out(bs / 2);
    for (auto _ : state)
    {
        // work() receives a writable buffer, so the input is restored before each call, with the
        // clock stopped to keep the copy out of the figure.
        state.PauseTiming();
        in = soft;
        state.ResumeTiming();
        benchmark::DoNotOptimize(v.work(in.data(), bs, out.data()));
    }
    // A decoder that lost lock would have been timed searching instead of tracking, so the result
    // is rejected.
    if (v.getState() != 1)
        state.SkipWithError("did not lock");
    rate_counter(state, bs / 2);
}
BENCHMARK(BM_Viterbi12Tracking_Ours);

// The plain byte-output decoder on a continuous stream, 2048 bits a call.
static void BM_Viterbi27Stream_Ours(benchmark::State &state)
{
    bench_support::quietLogger();
    const int frame = 2048;
    const auto &sym = noisy_symbols();
    viterbi::Viterbi27 v(frame, viterbi::CCSDS_R2_K7_POLYS);
    std::vector<uint8_t> out(frame / 8);
    int block = 0;
    for (auto _ : state)
    {
        // Two symbols per bit put the blocks at offsets 0, 4096, 8192 and 12288. After the fourth
        // the index wraps to the first, so reads stay inside the shared symbols.
        v.work(&sym[2 * frame * block], out.data(), true);
        block = (block + 1) % (BLOCK_BITS / frame);
        benchmark::DoNotOptimize(out.data());
    }
    rate_counter(state, frame);
}
BENCHMARK(BM_Viterbi27Stream_Ours);

// One unlocked call: the whole search fails on noise (phases 0 and 90, with I/Q swap).
static void BM_Viterbi12SearchPerUnlockedCall_Ours(benchmark::State &state)
{
    bench_support::quietLogger();
    const int bs = 2 * BLOCK_BITS;
    std::mt19937 rng(3);
    std::vector<int8_t> noise(bs);
    // The remainder 0..254 less 127 gives -127..127, symmetric about zero, so the noise leans
    // towards neither bit value.
    for (auto &n : noise)
        n = (int8_t)((int)(rng() % 255) - 127);
    viterbi::Viterbi1_2 v(0.2f, 5, bs, {PHASE_0, PHASE_90}, true);
    std::vector<uint8_t> out(bs / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(v.work(noise.data(), bs, out.data()));
    // A fixed number, not a measurement: it has to be updated by hand if the phase list or the
    // swap flag above changes.
    state.counters["test_decodes"] = 8;
}
BENCHMARK(BM_Viterbi12SearchPerUnlockedCall_Ours)->Unit(benchmark::kMicrosecond);

// The widest punctured search: rate 7/8, phases 0..3 and I/Q swap (128 test decodes).
static void BM_ViterbiDepunc78SearchPerUnlockedCall_Ours(benchmark::State &state)
{
    bench_support::quietLogger();
    const int bs = 8192;
    std::mt19937 rng(4);
    std::vector<int8_t> noise(bs);
    for (auto &n : noise)
        n = (int8_t)((int)(rng() % 255) - 127);
    viterbi::Viterbi_Depunc v(std::make_shared<viterbi::puncturing::Depunc78>(), 0.2f, 5, bs, {PHASE_0, PHASE_90, PHASE_180, PHASE_270}, true);
    // At rate 7/8, 8192 symbols carry 7168 bits, so 32768 bytes leave ample room even at one byte
    // per bit.
    std::vector<uint8_t> out(4 * bs);
    for (auto _ : state)
        benchmark::DoNotOptimize(v.work(noise.data(), bs, out.data()));
    state.counters["test_decodes"] = 128;
}
BENCHMARK(BM_ViterbiDepunc78SearchPerUnlockedCall_Ours)->Unit(benchmark::kMillisecond);
