// The carrier a run reports is what a user gives back as --freq_shift on a weak pass of the
// same radio, so it must be where the carrier was while the loop held it, not wherever the
// loop happened to stand at the last sample.

#include "common/dsp/pll/locked_carrier_average.h"
#include "demod/shipped_pipeline.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
    struct KnownCarrier
    {
        double esn0_db;
        int offset_hz;
        int seed;
    };
} // namespace

TEST(CarrierReport, MeanWhileLockedIsWithin50HzOfTheCarrier)
{
    // The link of the sensitivity sweep (250 kBd at 1 MS/s, roll-off 0.35, +50 ppm clock),
    // where the loop's last value was 230-400 Hz off at these levels.
    const std::vector<KnownCarrier> links = {{5, 2500, 33}, {6, -1800, 34}, {6, -3000, 35}, {6, 1000, 36}, {5, 0, 37}};
    test_support::TempDir dir;
    for (const KnownCarrier &link : links)
    {
        const std::string name = "link_" + std::to_string(link.seed);
        test_support::ProgramResult made = test_support::runProgram(
            {"/usr/bin/python3", shipped_pipeline::RECORDINGS + "/make_ccsds_qpsk_recording.py", "--frames", "12", "--samplerate", "1000000",
             "--symbolrate", "250000", "--alpha", "0.35", "--clock-ppm", "50", "--offset", std::to_string(link.offset_hz), "--esn0",
             std::to_string(link.esn0_db), "--seed", std::to_string(link.seed), "--no-bursts", "--out", dir.path, "--name", name});
        ASSERT_EQ(made.status, 0) << made.output;

        nlohmann::json given = {{"symbolrate", 250000}, {"rrc_alpha", 0.35}};
        auto demod = shipped_pipeline::demodulate(dir, name, given);
        std::optional<double> carrier = demod->lockedCarrier();
        ASSERT_TRUE(carrier.has_value()) << link.esn0_db << " dB, " << link.offset_hz << " Hz";
        EXPECT_NEAR(*carrier, link.offset_hz, 50) << link.esn0_db << " dB, seed " << link.seed;
    }
}

TEST(CarrierReport, OnlyCoherentWindowsCount)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 1);
    const int n = 8 * dsp::LockedCarrierAverage::WINDOW_SYMBOLS;

    // Noise alone, and a constellation that turns through the window (a loop that slips),
    // never count as locked.
    std::vector<complex_t> symbols(n);
    for (complex_t &s : symbols)
        s = {noise(rng), noise(rng)};
    dsp::LockedCarrierAverage unlocked(4);
    unlocked.add(symbols.data(), n, 1.0);
    for (int i = 0; i < n; i++)
    {
        float phase = 0.01f * (float)i;
        symbols[i] = complex_t(std::cos(phase), std::sin(phase)) * complex_t(i % 2 ? 0.7071f : -0.7071f, i % 3 ? 0.7071f : -0.7071f);
    }
    unlocked.add(symbols.data(), n, 1.0);
    EXPECT_FALSE(unlocked.mean().has_value());

    // QPSK held at 0 dB Es/N0 between two stretches of noise: only its frequency counts.
    dsp::LockedCarrierAverage locked(4);
    std::vector<complex_t> noise_only(n);
    for (complex_t &s : noise_only)
        s = {noise(rng) * 0.7071f, noise(rng) * 0.7071f};
    std::uniform_int_distribution<int> bit(0, 1);
    for (complex_t &s : symbols)
        s = complex_t(bit(rng) ? 0.7071f : -0.7071f, bit(rng) ? 0.7071f : -0.7071f) + complex_t(noise(rng) * 0.7071f, noise(rng) * 0.7071f);
    locked.add(noise_only.data(), n, -5.0);
    locked.add(symbols.data(), n, 2.0);
    locked.add(noise_only.data(), n, 9.0);
    ASSERT_TRUE(locked.mean().has_value());
    EXPECT_DOUBLE_EQ(*locked.mean(), 2.0);
    EXPECT_EQ(locked.lockedSymbols(), n);
}
