// The FSK demodulator: parameters, soft scaling and a run over a numpy-made 2-FSK recording
// (tests/data/demod/make_demod_fixtures.py) that the base resamples first.

#include "demod_test_support.h"
#include "pipeline/modules/demod/module_fsk_demod.h"
#include "support/error_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using namespace corvane::pipeline::demod;
using namespace demod_test;

// The error texts are compared because they are what the user sees. The constructor alone raises
// them, so made-up file names are enough and init() is not called.
TEST(FSKDemodParameters, ShapingAndClockSettings)
{
    nlohmann::json base = {{"samplerate", 48000}, {"symbolrate", 4800}};
    EXPECT_EQ(test_support::error_of([&] { FSKDemodModule m("in", "out", base); }), "RRC Alpha parameter must be present!");
    auto basic = base;
    // The number 1 does not pass for true: the JSON library refuses to read a number as a boolean.
    basic["basic_shaping"] = 1;
    EXPECT_NE(test_support::error_of([&] { FSKDemodModule m("in", "out", basic); }).find("type must be boolean, but is number"),
              std::string::npos);
    // With the box filter chosen, the missing rrc_alpha is no longer an error.
    basic["basic_shaping"] = true;
    EXPECT_EQ(test_support::error_of([&] { FSKDemodModule m("in", "out", basic); }), "");

    // A box of ceil(sps) taps of 0.1.
    EXPECT_EQ(FSKDemodModule::shapingTaps(true, 7500, 3000, 0, 0), std::vector<float>(3, 0.1f));
    // 9600 / 3000 is 3.2, so this case tells rounding up (4 taps) from rounding to nearest (3),
    // which 2.5 above cannot.
    EXPECT_EQ(FSKDemodModule::shapingTaps(true, 9600, 3000, 0, 0), std::vector<float>(4, 0.1f));

    auto clock = base;
    clock["rrc_alpha"] = 0.5;
    clock["clock_alpha"] = 0.01;
    FSKDemodModule a("in", "out", clock);
    EXPECT_FLOAT_EQ(a.clockGainMu(), 0.01f);
    // Derived from clock_alpha as its square over four: 0.01 * 0.01 / 4 = 2.5e-05. The explicit
    // gain set next replaces this derived value.
    EXPECT_FLOAT_EQ(a.clockGainOmega(), 2.5e-05f);
    clock["clock_gain_omega"] = 1e-3;
    EXPECT_FLOAT_EQ(FSKDemodModule("in", "out", clock).clockGainOmega(), 1e-3f);
}

TEST(FSKDemodParameters, SoftScaling)
{
    const float in[] = {0.99f, -0.004f, 3.0f, -2.6f, std::numeric_limits<float>::quiet_NaN()};
    int8_t out[5];
    // The expected bytes fit a scale of 50: 0.99 gives 49.5, rounded to 50, while 150 and -130 are
    // clamped to 127 and -127. NaN becomes 0, a symbol with no opinion.
    FSKDemodModule::softSymbols(in, 5, out);
    EXPECT_EQ(std::vector<int8_t>(out, out + 5), (std::vector<int8_t>{50, 0, 127, -127, 0}));
}

TEST(FSKDemodRun, ResampledRecordingBitsComeBack)
{
    auto bits = test_support::readFileBytes(DATA + "fsk_4800_bits.bin");
    ASSERT_EQ(bits.size(), 2000u);
    nlohmann::json params = {{"samplerate", 48000}, {"symbolrate", 4800}, {"rrc_alpha", 0.5}, {"baseband_format", "cs16"}};
    DemodRun run = demodulate<FSKDemodModule>(DATA + "fsk_4800.cs16", params);
    // One byte per symbol, none lost at the end.
    EXPECT_NEAR((double)run.soft.size(), 2000, 15);
    std::vector<float> axis(run.soft.begin(), run.soft.end());
    // The upper tone is a one: no sign ambiguity is allowed.
    EXPECT_LT(axisErrorRate(axis, {bits}, 200, false), 0.005);
    // Progress must end at 1, so the whole file counts as read.
    EXPECT_NEAR(run.stats["progress"].get<double>(), 1.0, 1e-9);
}
