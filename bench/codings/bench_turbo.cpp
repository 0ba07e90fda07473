// Turbo decoding speed beside IT++'s Turbo_Codec on the same code: the CCSDS constituent
// codes (feedback 23, forward 33 octal), the CCSDS permutation, k = 1784, rate 1/3, noisy
// frames at 1 dB, 10 iterations. Figures are information Mbit/s (k bits per decoded frame).

#include "common/codings/turbo/ccsds_turbo.h"
#include "common/codings/turbo/siso_decoder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

// IT++ is linked whenever its development package (and so this header) is installed.
#if __has_include(<itpp/comm/turbo.h>)
#define TESSARY_HAVE_ITPP 1
#include <itpp/comm/modulator.h>
#include <itpp/comm/turbo.h>
#endif

namespace
{
    constexpr int ITERATIONS = 10;
    constexpr double EBN0_DB = 1.0;

    void set_rate(benchmark::State &state, int k)
    {
        state.counters["info_Mbit/s"] = benchmark::Counter((double)k * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    }

    void BM_TurboDecode(benchmark::State &state)
    {
        const auto rate = (codings::turbo::turbo_rate_t)state.range(0);
        const auto base = (codings::turbo::turbo_base_t)state.range(1);
        codings::turbo::CCSDSTurbo turbo(base, rate);
        std::mt19937 rng(1);
        std::vector<uint8_t> info(turbo.k / 8), coded((turbo.codeword_length + 7) / 8), out(turbo.k / 8);
        for (auto &b : info)
            b = (uint8_t)rng();
        turbo.encode(info.data(), coded.data());
        const double r = (double)turbo.k / turbo.codeword_length;
        std::normal_distribution<float> noise(0.0f, (float)std::sqrt(1.0 / (2.0 * r * std::pow(10.0, EBN0_DB / 10.0))));
        std::vector<float> soft(turbo.codeword_length);
        for (int i = 0; i < turbo.codeword_length; i++)
            soft[i] = (((coded[i / 8] >> (7 - i % 8)) & 1) ? 1.0f : -1.0f) + noise(rng);
        for (auto _ : state)
        {
            turbo.decode(soft.data(), out.data(), ITERATIONS);
            benchmark::DoNotOptimize(out.data());
        }
        set_rate(state, turbo.k);
    }
    BENCHMARK(BM_TurboDecode)->ArgNames({"rate", "base"})->Args({1, 223})->Args({0, 223})->Args({1, 1115})->Unit(benchmark::kMillisecond);

    // One constituent-decoder pass of the rate-1/3 upper code, k = 1784, by kernel: 1 the
    // portable one, 8 AVX2, 16 AVX-512 (each falls back when the processor lacks it). The
    // figure is the information rate a 10-iteration decode would reach (20 passes a frame).
    void BM_TurboKernel(benchmark::State &state)
    {
        codings::turbo::CCSDSTurbo turbo(codings::turbo::BASE_223, codings::turbo::RATE_1_3);
        codings::turbo::SisoDecoder decoder(turbo.upper_code, (int)state.range(0));
        const int k = turbo.k, steps = k + 4, n = turbo.upper_code.N;
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        std::vector<float> channel((size_t)steps * n), prior(k), extrinsic(k), work(decoder.work_size(steps));
        for (auto &c : channel)
            c = 2.0f * ((rng() & 1) ? 1.0f : -1.0f) + 2.0f * noise(rng);
        for (auto &p : prior)
            p = 2.0f * noise(rng);
        for (auto _ : state)
        {
            decoder.pass(channel.data(), steps, prior.data(), extrinsic.data(), work.data());
            benchmark::DoNotOptimize(extrinsic.data());
        }
        state.counters["info_Mbit/s_at_10_iterations"] =
            benchmark::Counter((double)k * state.iterations() / 20.0 / 1e6, benchmark::Counter::kIsRate);
    }
    BENCHMARK(BM_TurboKernel)->ArgName("lanes")->Arg(1)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

#ifdef TESSARY_HAVE_ITPP
    // metric: 0 LOGMAP (exact, as ours), 1 LOGMAX, 2 TABLE.
    void BM_ItppTurboDecode(benchmark::State &state)
    {
        const char *metrics[] = {"LOGMAP", "LOGMAX", "TABLE"};
        const int base = 223, k = 8 * base;
        itpp::ivec gen(2);
        gen(0) = 023; // 1 + D^3 + D^4
        gen(1) = 033; // 1 + D + D^3 + D^4
        itpp::ivec interleaver(k);
        for (int s = 0; s < k; s++)
            interleaver(s) = codings::turbo::CCSDSTurbo::permutation_entry(base, s);
        itpp::Turbo_Codec codec;
        codec.set_parameters(gen, gen, 5, interleaver, ITERATIONS, metrics[state.range(0)]);

        std::mt19937 rng(1);
        itpp::bvec bits(k);
        for (int i = 0; i < k; i++)
            bits(i) = rng() & 1;
        itpp::bvec coded;
        codec.encode(bits, coded);
        itpp::BPSK bpsk;
        itpp::vec symbols = bpsk.modulate_bits(coded);
        const double r = (double)k / coded.size();
        const double n0 = 1.0 / (r * std::pow(10.0, EBN0_DB / 10.0));
        std::normal_distribution<double> noise(0.0, std::sqrt(n0 / 2));
        for (int i = 0; i < symbols.size(); i++)
            symbols(i) += noise(rng);
        codec.set_awgn_channel_parameters(1.0, n0);
        itpp::bvec decoded;
        for (auto _ : state)
        {
            codec.decode(symbols, decoded);
            benchmark::DoNotOptimize(decoded._data());
        }
        set_rate(state, k);
    }
    BENCHMARK(BM_ItppTurboDecode)->ArgName("metric")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif
} // namespace
