// Gain control against GNU Radio's agc_cc, and its chunked closed form.

#include "common/dsp/agc/agc.h"
#include "dsp/reference_files.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace dsp;

TEST(AGC, SettlesLikeGnuRadioAgc)
{
    const int n = 20000;
    std::vector<complex_t> x(n), y(n);
    for (int k = 0; k < n; k++)
        x[k] = complex_t(0.1f * std::cos(0.05f * k), 0.1f * std::sin(0.05f * k));
    AGCBlock<complex_t> agc(nullptr, 1e-3f, 1.0f, 1.0f, 65536.0f);
    for (int pos = 0; pos < n; pos += 1000)
        agc.process(x.data() + pos, 1000, y.data() + pos);
    for (int k : {0, 1000, 5000, 10000, 19999})
        EXPECT_NEAR(y[k].abs(), dsp_test::gnuradio_value("AGC", k), 0.01) << k;
}

TEST(AGC, ClosedFormChunksAndLimits)
{
    // Magnitude 1 at reference 1 and gain 1: the gain stays 1.
    std::vector<float> ones(64, 1.0f), out(64);
    AGCBlock<float> steady(nullptr, 0.01f, 1.0f, 1.0f, 0);
    steady.process(ones.data(), 64, out.data());
    EXPECT_NEAR(steady.getGain(), 1.0f, 1e-6);

    // 20 samples: 16 at the first gain, 4 at the gain after one update, then a second update.
    std::vector<float> x(20, 0.5f), y(20);
    AGCBlock<float> agc(nullptr, 0.01f, 1.0f, 1.0f, 0);
    agc.process(x.data(), 20, y.data());
    float a = 1 - 0.01f * 0.5f;
    float g1 = std::pow(a, 16) + (1 - std::pow(a, 16)) / (1 - a) * 0.01f;
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(y[i], 0.5f);
    EXPECT_NEAR(y[16], 0.5f * g1, 1e-6);
    float g2 = g1 * std::pow(a, 4) + (1 - std::pow(a, 4)) / (1 - a) * 0.01f;
    EXPECT_NEAR(agc.getGain(), g2, 1e-5);

    // Silence: output 0, the gain climbs by rate · reference · 16 per chunk up to max_gain;
    // max_gain 0 leaves it unbounded.
    std::vector<complex_t> zeros(160), z(160);
    AGCBlock<complex_t> capped(nullptr, 0.5f, 2.0f, 1.0f, 50.0f), free(nullptr, 0.5f, 2.0f, 1.0f, 0.0f);
    capped.process(zeros.data(), 160, z.data());
    free.process(zeros.data(), 160, z.data());
    EXPECT_EQ(z[159], complex_t(0, 0));
    EXPECT_FLOAT_EQ(capped.getGain(), 50.0f);
    EXPECT_FLOAT_EQ(free.getGain(), 1.0f + 10 * 16.0f);

    // A gain that overflows restarts at 1 instead of staying infinite.
    std::vector<float> huge(16, 1e30f), h(16);
    AGCBlock<float> wild(nullptr, 1.0f, 1.0f, 1.0f, 0);
    wild.process(huge.data(), 16, h.data());
    EXPECT_TRUE(std::isfinite(wild.getGain()));
    // So does one poisoned by a NaN sample.
    std::vector<complex_t> bad(16, complex_t(std::nanf(""), 0)), b(16);
    AGCBlock<complex_t> poisoned(nullptr, 0.01f, 1.0f, 3.0f, 0);
    poisoned.process(bad.data(), 16, b.data());
    EXPECT_EQ(poisoned.getGain(), 1.0f);
    // and the samples that are not numbers leave as zeros, so no loop after it is poisoned.
    EXPECT_EQ(b, std::vector<complex_t>(16, complex_t(0, 0)));
}

TEST(AGC2, TracksBiasAndScalesDeviation)
{
    std::vector<float> x = {0, 3, 0, 0}, y(4);
    AGC2Block<float> agc(nullptr, 1.0f, 0.1f, 0.1f);
    agc.process(x.data(), 4, y.data());
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[1], 3.0f); // gain target / target, bias 0
    EXPECT_EQ(y[2], 0.0f);

    // The bias average is fed with the sample less the old bias, so it settles at half the
    // DC level: a square wave 5 ± 2 leaves d at 2.5 ± 2, whose mean magnitude (2.5) the gain
    // scales to the target. The output settles at 1 ± 0.8.
    std::vector<float> sq(20000), out(20000);
    for (size_t i = 0; i < sq.size(); i++)
        sq[i] = 5.0f + ((i / 10) % 2 ? 2.0f : -2.0f);
    AGC2Block<float> lev(nullptr, 1.0f, 0.001f, 0.001f);
    lev.process(sq.data(), (int)sq.size(), out.data());
    double mean = 0, dev = 0;
    for (size_t i = 18000; i < 20000; i++)
        mean += out[i];
    mean /= 2000;
    for (size_t i = 18000; i < 20000; i++)
        dev += std::fabs(out[i] - mean);
    EXPECT_NEAR(mean, 1.0, 0.02);
    EXPECT_NEAR(dev / 2000, 0.8, 0.02);

    std::vector<complex_t> c = {{1, 2}, {-3, 0.5f}}, co(2);
    AGC2Block<complex_t> pass(nullptr, 1.0f, 0.1f, 0.1f);
    pass.process(c.data(), 2, co.data());
    EXPECT_EQ(co, c);
}
