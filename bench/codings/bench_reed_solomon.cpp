// Reed-Solomon decoding speed, error-free and at the correction limit, beside libfec's own
// CCSDS decoder on the same codewords.
#include "common/codings/reedsolomon/reedsolomon.h"

#include <benchmark/benchmark.h>

#include <numeric>
#include <random>
#include <vector>

// Times Reed-Solomon decoding on codewords that libfec encodes and the generator then corrupts.
// The decoders under test draw on the same fixed-seed set for a given error count, so their
// figures compare directly. Each timed pass first copies clean input into a work buffer, because
// decoding corrects in place and a reused buffer would hold no errors after the first pass. Rates
// count information bits, not parity.
extern "C"
{
#include <fec.h>
}

namespace
{
    constexpr int kCodewords = 64;

    // kCodewords dual-basis RS(255,223) codewords, each with `errors` wrong symbols.
    std::vector<std::vector<uint8_t>> make_codewords(int errors)
    {
        std::mt19937 rng(42);
        std::vector<std::vector<uint8_t>> out;
        for (int n = 0; n < kCodewords; n++)
        {
            std::vector<uint8_t> cw(255);
            for (int i = 0; i < 223; i++)
                cw[i] = (uint8_t)rng();
            // Parity fills the last 32 bytes, 223 to 254; the final 0 means no padding, a
            // full-length codeword.
            encode_rs_ccsds(cw.data(), cw.data() + 223, 0);
            std::vector<int> pos(255);
            std::iota(pos.begin(), pos.end(), 0);
            // Taking the first positions of a shuffled list keeps them distinct, so exactly
            // `errors` symbols are hit. The XOR value is 1 to 255, never 0, so each hit changes
            // its symbol.
            std::shuffle(pos.begin(), pos.end(), rng);
            for (int e = 0; e < errors; e++)
                cw[pos[e]] ^= (uint8_t)(1 + rng() % 255);
            out.push_back(cw);
        }
        return out;
    }

    void set_rate(benchmark::State &state, int64_t codewords)
    {
        // One codeword counts as 223 * 8 = 1784 bits.
        state.counters["info_Mbit/s"] = benchmark::Counter((double)codewords * 223 * 8 / 1e6, benchmark::Counter::kIsRate);
    }
} // namespace

static void BM_ReedSolomonDecode_Ours(benchmark::State &state)
{
    const int errors = (int)state.range(0);
    const auto codewords = make_codewords(errors);
    reedsolomon::ReedSolomon rs(reedsolomon::RS223);
    std::vector<uint8_t> work(255);
    int64_t n = 0;
    for (auto _ : state)
    {
        work = codewords[n % kCodewords];
        int r = rs.decode(work.data(), true);
        benchmark::DoNotOptimize(r);
        n++;
    }
    set_rate(state, n);
}
// 16 is the limit for 32 parity symbols: half their number.
BENCHMARK(BM_ReedSolomonDecode_Ours)->Arg(0)->Arg(16);

// Depth-5 interleaved frames, as CCSDS links with 1115-byte frames carry them.
static void BM_ReedSolomonDecodeInterleaved5_Ours(benchmark::State &state)
{
    const int errors = (int)state.range(0);
    const auto codewords = make_codewords(errors);
    std::vector<uint8_t> frame(255 * 5);
    // Symbol i of codeword j lands at i * 5 + j, so symbol 2 of codeword 3 is byte 13.
    for (int j = 0; j < 5; j++)
        for (int i = 0; i < 255; i++)
            frame[i * 5 + j] = codewords[j][i];
    reedsolomon::ReedSolomon rs(reedsolomon::RS223);
    std::vector<uint8_t> work;
    int results[5];
    int64_t n = 0;
    for (auto _ : state)
    {
        work = frame;
        rs.decode_interlaved(work.data(), true, 5, results);
        benchmark::DoNotOptimize(results);
        // Counts codewords, not frames, to match the single-codeword benchmarks.
        n += 5;
    }
    set_rate(state, n);
}
BENCHMARK(BM_ReedSolomonDecodeInterleaved5_Ours)->Arg(0)->Arg(16);

static void BM_ReedSolomonDecode_Libfec(benchmark::State &state)
{
    const int errors = (int)state.range(0);
    const auto codewords = make_codewords(errors);
    std::vector<uint8_t> work(255);
    int64_t n = 0;
    for (auto _ : state)
    {
        work = codewords[n % kCodewords];
        // No erasure list, no erasures and no padding: the decoder must locate the errors itself.
        int r = decode_rs_ccsds(work.data(), nullptr, 0, 0);
        benchmark::DoNotOptimize(r);
        n++;
    }
    set_rate(state, n);
}
BENCHMARK(BM_ReedSolomonDecode_Libfec)->Arg(0)->Arg(16);
