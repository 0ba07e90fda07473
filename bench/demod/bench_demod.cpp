// The PSK demodulator module over a 6 MS/s QPSK recording at 2 Msym/s (3 samples per
// symbol, so no resampling), input samples per second. Its GNU Radio 3.10 peer, the same
// chain on the same kind of recording, is gnuradio_psk_chain.py in this folder.
// The GFSK module at 1 MS/s and 9600 Bd, where its 624/625 resampler is the costly stage.

#include "../quiet_logger.h"
#include "common/dsp/complex.h"
#include "common/dsp/filter/firdes.h"
#include "core/logger.h"
#include "pipeline/modules/demod/module_gfsk_demod.h"
#include "pipeline/modules/demod/module_psk_demod.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
    // Has to agree with the sample rate in the module parameters, as SPS has to agree with 6000000
    // / 2000000 = 3.
    constexpr int SAMPLES = 6000000; // one second of signal
    constexpr int SPS = 3;

    // RRC-shaped QPSK with a small carrier offset and noise, as cf32.
    const std::string &recording()
    {
        // Generated once per process: shaping takes one product per tap for each of six million
        // samples, far too slow to repeat. The benchmark fetches the path before its loop, so this
        // is not timed.
        static const std::string path = [] {
            std::string p = test_support::processScratchFile("qpsk_6msps.cf32");
            std::vector<float> taps = dsp::firdes::root_raised_cosine(1.0, SPS, 1.0, 0.35, 31);
            std::mt19937 rng(7);
            std::normal_distribution<float> noise(0, 0.05f);
            // The input is longer than the output by the filter length, so up[i + t] stays in
            // range for the last sample.
            std::vector<complex_t> up(SAMPLES + taps.size()), out(SAMPLES);
            for (size_t i = 0; i < up.size(); i += SPS)
                up[i] = complex_t{(rng() & 1) ? 1.0f : -1.0f, (rng() & 1) ? 1.0f : -1.0f};
            for (int i = 0; i < SAMPLES; i++)
            {
                complex_t acc{0, 0};
                // Indexing forwards instead of backwards gives the same pulse shape because
                // root-raised-cosine taps are symmetric.
                for (size_t t = 0; t < taps.size(); t++)
                    acc = acc + up[i + t] * taps[t];
                // 1e-4 cycles per sample is 600 Hz at 6 MS/s, an offset the demodulator's carrier
                // loop has to track.
                float phase = 2 * (float)M_PI * 1e-4f * i;
                out[i] = acc * complex_t{std::cos(phase), std::sin(phase)} + complex_t{noise(rng), noise(rng)};
            }
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before any module opens it.
            std::ofstream(p, std::ios::binary).write((const char *)out.data(), out.size() * sizeof(complex_t));
            return p;
        }();
        return path;
    }
} // namespace

static void BM_PskQpsk6Msps_Ours(benchmark::State &state)
{
    bench_support::quietLogger();
    const std::string input = recording();
    const std::string hint = test_support::processScratchFile("qpsk_out");
    // The roll-off repeats the 0.35 used to shape the recording, so the receive filter matches the
    // transmitted pulse.
    nlohmann::json params = {{"samplerate", 6000000}, {"symbolrate", 2000000}, {"constellation", "qpsk"}, {"rrc_alpha", 0.35},
                             {"pll_bw", 0.005}, {"baseband_format", "cf32"}};
    for (auto _ : state)
    {
        // A new module per iteration starts each run from fresh loop and filter state; its
        // construction and init() are part of the measured time.
        auto module = std::make_shared<corvane::pipeline::demod::PSKDemodModule>(input, hint, params);
        module->setInputType(corvane::pipeline::MODULE_DATA_FILE);
        module->setOutputType(corvane::pipeline::MODULE_DATA_FILE);
        module->init();
        module->process();
    }
    std::filesystem::remove(hint + ".soft");
    state.SetItemsProcessed(state.iterations() * (int64_t)SAMPLES);
}
// Wall time also counts file access and work on other threads, which the calling thread's CPU time
// would miss. Three fixed iterations bound the run.
BENCHMARK(BM_PskQpsk6Msps_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

namespace
{
    constexpr int GFSK_SAMPLES = 1000000;

    // Continuous-phase 2-FSK at 9600 Bd, 2400 Hz deviation, 1 MS/s, as cf32.
    const std::string &gfskRecording()
    {
        static const std::string path = [] {
            std::string p = test_support::processScratchFile("gfsk_1msps.cf32");
            std::mt19937 rng(9);
            std::normal_distribution<float> noise(0, 0.05f);
            std::vector<complex_t> out(GFSK_SAMPLES);
            // 1e6 / 9600 is about 104.17 samples per symbol, not a whole number, so symbol edges
            // cannot be placed with a fixed integer step.
            double phase = 0, sps = 1e6 / 9600.0;
            float level = 1;
            for (int i = 0; i < GFSK_SAMPLES; i++)
            {
                // A new level is drawn when the symbol index changes: sample 104 is still in
                // symbol 0 and 105 opens symbol 1, which lasts 104 samples. At i = 0 both indices
                // truncate to 0, so the first symbol keeps level 1.
                if ((int)(i / sps) != (int)((i - 1) / sps))
                    level = (rng() & 1) ? 1.0f : -1.0f;
                // Adding to a running phase keeps it continuous when the level flips. A step is
                // 0.0151 rad, which over one symbol makes 2400 / 9600, a quarter turn.
                phase += 2 * M_PI * 2400.0 * level / 1e6;
                out[i] = complex_t{(float)std::cos(phase), (float)std::sin(phase)} + complex_t{noise(rng), noise(rng)};
            }
            std::ofstream(p, std::ios::binary).write((const char *)out.data(), out.size() * sizeof(complex_t));
            return p;
        }();
        return path;
    }
} // namespace

static void BM_GfskResampled1Msps_Ours(benchmark::State &state)
{
    bench_support::quietLogger();
    const std::string input = gfskRecording();
    const std::string hint = test_support::processScratchFile("gfsk_out");
    // Rate, symbol rate and deviation repeat the values used to build the recording and have to
    // change with it.
    nlohmann::json params = {{"samplerate", 1000000}, {"symbolrate", 9600}, {"fsk_deviation", 2400}, {"baseband_format", "cf32"}};
    for (auto _ : state)
    {
        auto module = std::make_shared<corvane::pipeline::demod::GFSKDemodModule>(input, hint, params);
        module->setInputType(corvane::pipeline::MODULE_DATA_FILE);
        module->setOutputType(corvane::pipeline::MODULE_DATA_FILE);
        module->init();
        module->process();
    }
    std::filesystem::remove(hint + ".soft");
    // Counts samples at the 1 MS/s input, before resampling, so the rate can be compared directly
    // with real time.
    state.SetItemsProcessed(state.iterations() * (int64_t)GFSK_SAMPLES);
}
BENCHMARK(BM_GfskResampled1Msps_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
