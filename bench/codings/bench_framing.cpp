// Framing throughput: the CADU deframer on hard bits, the derandomiser on bytes and soft
// symbols, and the sync-word correlators.

#include "common/codings/correlator.h"
#include "common/codings/deframing.h"
#include "common/codings/randomization.h"

#include <benchmark/benchmark.h>
#include <random>
#include <vector>

// Measures the deframer, the derandomiser and two sync-word correlators in isolation. Each
// benchmark prepares its input outside the timed loop, from a fixed-seed generator or a constant
// fill, so runs see the same data and the loop holds little beyond the call under test. Counters
// multiply the input size by the iteration count and let kIsRate divide by elapsed time. Hard bits
// are stored one per byte, soft symbols as signed bytes.
static void BM_Deframer_LockedStream(benchmark::State &state)
{
    const int frame_bits = 8192, frames = 64;
    std::mt19937 rng(1);
    std::vector<uint8_t> bits;
    for (int f = 0; f < frames; f++)
    {
        // The marker goes in most significant bit first, then 8160 random bits complete the
        // 8192-bit frame.
        for (int b = 31; b >= 0; b--)
            bits.push_back((0x1ACFFC1Du >> b) & 1);
        for (int b = 32; b < frame_bits; b++)
            bits.push_back(rng() & 1);
    }
    deframing::BPSK_CCSDS_Deframer d(frame_bits);
    // Room for two frames more than the stream holds: 66 * 8192 / 8 = 67584 bytes.
    std::vector<uint8_t> out((frames + 2) * frame_bits / 8);
    // No reset between passes: the deframer carries its state over. The buffer is a whole number
    // of frames, so the next pass puts a marker exactly one frame after the last one.
    for (auto _ : state)
        benchmark::DoNotOptimize(d.work(bits.data(), (int)bits.size(), out.data()));
    state.counters["Mbit/s"] = benchmark::Counter((double)bits.size() * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Deframer_LockedStream);

static void BM_Deframer_Searching(benchmark::State &state)
{
    std::mt19937 rng(2);
    std::vector<uint8_t> bits(1 << 20);
    for (auto &b : bits)
        b = rng() & 1;
    deframing::BPSK_CCSDS_Deframer d(8192);
    std::vector<uint8_t> out((bits.size() / 8192 + 2) * 1024);
    for (auto _ : state)
    {
        // Every pass must start from the initial state, not from whatever the previous pass over
        // the same noise left behind.
        d.reset();
        benchmark::DoNotOptimize(d.work(bits.data(), (int)bits.size(), out.data()));
    }
    state.counters["Mbit/s"] = benchmark::Counter((double)bits.size() * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Deframer_Searching);

static void BM_Derandomiser_Bytes(benchmark::State &state)
{
    std::vector<uint8_t> frame(1020 * 64, 0x5A);
    for (auto _ : state)
    {
        // Works in place, so each pass takes the previous one's output. The randomiser is an XOR,
        // so two passes restore the original bytes.
        derand_ccsds(frame.data(), (int)frame.size());
        benchmark::DoNotOptimize(frame.data());
    }
    state.counters["Mbit/s"] = benchmark::Counter(8.0 * frame.size() * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Derandomiser_Bytes);

static void BM_Derandomiser_Soft(benchmark::State &state)
{
    std::vector<int8_t> soft(8160 * 8, 17);
    for (auto _ : state)
    {
        derand_ccsds_soft(soft.data(), (int)soft.size());
        benchmark::DoNotOptimize(soft.data());
    }
    state.counters["Msym/s"] = benchmark::Counter((double)soft.size() * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Derandomiser_Soft);

// Sync-word search over a block of QPSK soft symbols (all 8 orientations per position).
static void BM_Correlator_Qpsk64(benchmark::State &state)
{
    std::mt19937 rng(3);
    std::vector<int8_t> soft(65536);
    // The remainder is 0 to 254, so values span -127 to 127 and -128 never occurs. The inner cast
    // keeps the subtraction signed, since rng() is unsigned.
    for (auto &s : soft)
        s = (int8_t)((int)(rng() % 255) - 127);
    Correlator c(QPSK, 0x1ACFFC1DF00DBEEFULL);
    phase_t phase;
    bool swap;
    int cor;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.correlate(soft.data(), phase, swap, cor, (int)soft.size()));
    state.counters["Msym/s"] = benchmark::Counter((double)soft.size() * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Correlator_Qpsk64);

static void BM_CorrelatorGeneric_Qpsk64(benchmark::State &state)
{
    std::mt19937 rng(4);
    std::vector<int8_t> soft(16384);
    for (auto &s : soft)
        s = (int8_t)((int)(rng() % 255) - 127);
    std::vector<uint8_t> sync(64);
    for (auto &b : sync)
        b = rng() & 1;
    CorrelatorGeneric c(dsp::QPSK, sync, 8192, 0.6f);
    phase_t phase;
    bool swap;
    float best;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.correlate(soft.data(), phase, swap, best, (int)soft.size(), 0, -1));
    // Counts soft values, not I/Q pairs: 16384 per call.
    state.counters["Msym/s"] = benchmark::Counter((double)soft.size() * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CorrelatorGeneric_Qpsk64);
