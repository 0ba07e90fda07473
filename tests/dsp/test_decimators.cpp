// Power-of-two decimator (plans and tables) and the smart resampler's chains.

#include "common/dsp/resamp/power_decim.h"
#include "common/dsp/resamp/smart_resampler.h"
#include "core/exception.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

using namespace dsp;

namespace
{
    // |H(f)| relative to the DC gain, f in cycles per input sample.
    double response(const float *taps, int n, double f)
    {
        // Evaluates the Fourier sum of the taps at one frequency. Dividing by the plain tap sum
        // makes the result 1 at f = 0 whatever the filter's gain: taps {1, 1} give 0.707 at f =
        // 0.25 and 0 at f = 0.5.
        std::complex<double> sum = 0;
        double dc = 0;
        for (int i = 0; i < n; i++)
        {
            sum += (double)taps[i] * std::polar(1.0, -2 * M_PI * f * i);
            dc += taps[i];
        }
        return std::abs(sum) / std::fabs(dc);
    }

    // Runs fn and returns the text of the exception it threw, or an empty string if it threw none.
    // A missing exception thus appears as a mismatch with the expected message.
    std::string message_of(const std::function<void()> &fn)
    {
        try
        {
            fn();
        }
        catch (const corvane::corvane_exception_t &e)
        {
            // The qualified call takes the base class's text and bypasses any override of what(),
            // so messages can be compared in full.
            return e.std::runtime_error::what();
        }
        return "";
    }
} // namespace

// The figures scipy.signal.freqz gave for each table when it was designed (see
// tests/data/dsp/make_power_decim_taps.py), checked again here on the compiled tables.
TEST(PowerDecimator, TablesMeetTheirEdgesStopbandsAndSums)
{
    // Each row holds a table with its length and decimation, the expected tap sum, the passband
    // edge in cycles per input sample and the highest stopband level in dB.
    struct Case
    {
        const float *taps;
        int n, D;
        double sum, edge, level;
    } cases[] = {
        {power_decim::fir_2_2_taps, 69, 2, 1.0253, 0.2280, -71.8},
        {power_decim::fir_4_2_taps, 12, 2, 0.9727, 0.1371, -63.7},
        {power_decim::fir_8_4_taps, 27, 4, 0.9720, 0.0685, -63.5},
        {power_decim::fir_16_8_taps, 54, 8, 0.9722, 0.0343, -63.4},
        {power_decim::fir_32_8_taps, 44, 8, 1.0264, 0.0204, -68.4},
        {power_decim::fir_64_8_taps, 36, 8, 1.0117, 0.0156, -71.3},
        {power_decim::fir_128_16_taps, 72, 16, 1.0117, 0.0079, -71.0},
        {power_decim::fir_256_32_taps, 143, 32, 1.0117, 0.0040, -70.4},
        {power_decim::fir_512_32_taps, 129, 32, 0.9776, 0.0043, -57.6},
        {power_decim::fir_1024_64_taps, 257, 64, 0.9772, 0.0021, -57.5},
        {power_decim::fir_2048_64_taps, 329, 64, 1.0008, 0.0019, -75.3},
        {power_decim::fir_4096_64_taps, 400, 64, 1.0002, 0.0020, -75.9},
        {power_decim::fir_8192_128_taps, 726, 128, 1.0002, 0.0010, -79.7},
    };
    for (auto &c : cases)
    {
        EXPECT_NEAR(std::accumulate(c.taps, c.taps + c.n, 0.0), c.sum, 1e-4) << c.n;
        // Symmetry gives linear phase. The mirrored taps must be equal to the last bit, not merely
        // close; with an odd length such as 69 the middle tap has no partner and is skipped.
        for (int i = 0; i < c.n / 2; i++)
            ASSERT_EQ(c.taps[i], c.taps[c.n - 1 - i]) << "not symmetric: " << c.n;
        // Samples 51 frequencies from DC to the edge. The response may droop by 1 dB there, with
        // 0.01 dB of slack.
        for (int k = 0; k <= 50; k++)
            ASSERT_GE(20 * std::log10(response(c.taps, c.n, c.edge * k / 50)), -1.01) << c.n;
        double worst = -1000;
        // The stopband starts where aliases first fold back onto the passband edge. For D = 2 and
        // an edge of 0.2280 that is 0.2720, which lands on 0.5 - 0.2720 = 0.2280 after decimation.
        // The added 1e-15 keeps the logarithm finite at an exact null.
        for (double f = 1.0 / c.D - c.edge; f <= 0.5; f += 0.5 / 4000)
            worst = std::max(worst, 20 * std::log10(response(c.taps, c.n, f) + 1e-15));
        EXPECT_LE(worst, c.level + 0.2) << c.n;
    }
}

TEST(PowerDecimator, RefusesFactorsWithoutAPlan)
{
    // The order of the checks shows in the messages: 20000 is above the limit but is reported as
    // not being a power of two. 16384 and 32768 are powers of two beyond the largest plan, 8192,
    // and each has its own message.
    struct Case
    {
        unsigned int d;
        const char *message;
    } cases[] = {
        {3, "Power Decimator Plan decimation is NOT a power of 2!"},
        {6, "Power Decimator Plan decimation is NOT a power of 2!"},
        {10000, "Power Decimator Plan decimation is NOT a power of 2!"},
        {20000, "Power Decimator Plan decimation is NOT a power of 2!"},
        {32768, "Power Decimator Plan ID over 13!"},
        {16384, "Power Decimator has no plan above 8192!"},
        {0, "Power Decimator decimation must be between 1 and 8192!"},
    };
    for (auto &c : cases)
        EXPECT_EQ(message_of([&] { PowerDecimatorBlock<float>(nullptr, c.d); }), c.message) << c.d;
    // The two ends of the accepted range: the largest factor is split into four stages, while a
    // factor of 1 has no stage and merely copies.
    EXPECT_EQ(PowerDecimatorBlock<float>(nullptr, 8192).stageCount(), 4);
    EXPECT_EQ(PowerDecimatorBlock<float>(nullptr, 1).stageCount(), 0);
}

TEST(PowerDecimator, RatesGainsAndBufferIndependence)
{
    // 1 copies.
    std::vector<float> x(5000), y(5000);
    for (size_t i = 0; i < x.size(); i++)
        x[i] = (float)std::sin(0.01 * i);
    PowerDecimatorBlock<float> one(nullptr, 1);
    EXPECT_EQ(one.process(x.data(), 5000, y.data()), 5000);
    EXPECT_EQ(y, x);

    // DC through 4 settles at the product of the two stage sums.
    std::vector<float> dc(4000, 1.0f), out(4000);
    PowerDecimatorBlock<float> four(nullptr, 4);
    int n = four.process(dc.data(), 4000, out.data());
    EXPECT_EQ(n, 1000);
    // The tables do not have unit gain. 4 is made of two halvings with tap sums 0.9727 and 1.0253,
    // so a constant 1 settles at about 0.9973. The last output is checked, after the filters have
    // filled.
    EXPECT_NEAR(out[n - 1], 0.9727 * 1.0253, 2e-4);

    // 8192 in buffers of 1000: one output per 8192 inputs, empty passes between; one buffer
    // or many give the same samples.
    const int total = 8192 * 12;
    std::vector<complex_t> in(total);
    for (int i = 0; i < total; i++)
        in[i] = complex_t((float)std::cos(1e-5 * i), (float)std::sin(3e-5 * i));
    // Two separate blocks are needed because each keeps filter history and decimation phase
    // between calls.
    PowerDecimatorBlock<complex_t> whole(nullptr, 8192), pieces(nullptr, 8192);
    std::vector<complex_t> a(total), b, buf(1000);
    a.resize(whole.process(in.data(), total, a.data()));
    int empty = 0;
    for (int pos = 0; pos < total; pos += 1000)
    {
        int m = std::min(1000, total - pos);
        int got = pieces.process(in.data() + pos, m, buf.data());
        empty += got == 0;
        b.insert(b.end(), buf.begin(), buf.begin() + got);
    }
    EXPECT_EQ(a.size(), 12u);
    // 98304 inputs in steps of 1000 take 99 passes. At most 12 of them can deliver one of the 12
    // outputs, so at least 87 return nothing.
    EXPECT_GT(empty, 80);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++)
    {
        EXPECT_NEAR(a[i].real, b[i].real, 1e-5);
        EXPECT_NEAR(a[i].imag, b[i].imag, 1e-5);
    }
}

TEST(SmartResampler, BuildsTheChainForEachRatio)
{
    // The decimator takes the largest power of two not above M / L, up to 8192, and the resampler
    // gets the rest in lowest terms. 48000 / 6000000 is 1 / 125: decimating by 64 leaves 64 / 125.
    // For 1 / 20000 the limit applies, leaving 8192 / 20000 = 256 / 625. A ratio of 2 / 3 is below
    // a factor of 2 and has no decimator.
    struct Case
    {
        unsigned int L, M;
        int decim; // 0: none
        int rL, rM; // reduced resampler ratio, 0: none
    } cases[] = {
        {48000, 6000000, 64, 64, 125}, {2330000, 6000000, 2, 233, 300}, {3, 1000, 256, 96, 125},
        {1, 20000, 8192, 256, 625},    {1, 8, 8, 0, 0},                  {1, 10, 8, 4, 5},
        {2, 3, 0, 2, 3},               {3, 2, 0, 3, 2},                  {1000, 1000, 0, 0, 0},
    };
    for (auto &c : cases)
    {
        SmartResamplerBlock<complex_t> s(nullptr, c.L, c.M);
        EXPECT_EQ(s.usesDecimator(), c.decim != 0) << c.L << "/" << c.M;
        // The stage is queried just for the rows that expect one; for the others the check above
        // is enough.
        if (c.decim)
        {
            EXPECT_EQ(s.decimatorStage()->getDecimation(), c.decim);
        }
        EXPECT_EQ(s.usesResampler(), c.rL != 0) << c.L << "/" << c.M;
        if (c.rL)
        {
            EXPECT_EQ(s.resamplerStage()->getInterpolation(), c.rL) << c.L << "/" << c.M;
            EXPECT_EQ(s.resamplerStage()->getDecimation(), c.rM) << c.L << "/" << c.M;
        }
    }
    EXPECT_EQ(message_of([] { SmartResamplerBlock<float>(nullptr, 10, 0); }), "Rational resampler ratio must be non-zero!");
    // A decimation that is no multiple of the power of two leaves 48000 · 64 / 6000001 for the
    // resampler: reduced in 64 bits it fits, but its filter would not.
    EXPECT_EQ(message_of([] { SmartResamplerBlock<float>(nullptr, 48000, 6000001); }), "Rational resampler ratio 3072000/6000001 needs too long a filter!");
    // A zero interpolation is refused with the same message as the zero decimation above.
    EXPECT_EQ(message_of([] { SmartResamplerBlock<float>(nullptr, 0, 10); }), "Rational resampler ratio must be non-zero!");
}

TEST(SmartResampler, ExactRateOverALongStreamAndPassThrough)
{
    const int n = 6000000 / 4;
    // 100003 is a multiple of neither 64 nor 125, so buffer ends do not line up with output
    // samples and both stages must carry their phase across calls. A slip at each boundary would
    // add up in the total.
    std::vector<complex_t> buf(100003);
    SmartResamplerBlock<complex_t> s(nullptr, 48000, 6000000);
    long long produced = 0;
    for (int done = 0; done < n;)
    {
        int m = std::min<int>((int)buf.size(), n - done);
        for (int i = 0; i < m; i++)
            buf[i] = complex_t((float)std::cos(0.001 * (done + i)), 0);
        // Input and output are the same buffer. The stream shrinks by 125, so the results fit, and
        // the buffer is refilled before the next pass.
        produced += s.process(buf.data(), m, buf.data());
        done += m;
    }
    // The first output comes at input 0 of each stage, so the count is rounded up.
    EXPECT_NEAR((double)produced, n / 125.0, 1.0);

    std::vector<float> x = {1, 2, 3}, y(3);
    // Equal rates need neither stage, so the samples must come out unchanged and in the same
    // number.
    SmartResamplerBlock<float> same(nullptr, 1000, 1000);
    EXPECT_EQ(same.process(x.data(), 3, y.data()), 3);
    EXPECT_EQ(y, x);

    // 1, 8 is the decimator alone.
    std::vector<float> ramp(800), a(800), b(800);
    for (int i = 0; i < 800; i++)
        ramp[i] = (float)std::sin(0.002 * i);
    SmartResamplerBlock<float> smart(nullptr, 1, 8);
    PowerDecimatorBlock<float> decim(nullptr, 8);
    EXPECT_EQ(smart.process(ramp.data(), 800, a.data()), 100);
    EXPECT_EQ(decim.process(ramp.data(), 800, b.data()), 100);
    // Exact equality is required: with no resampler in the chain, both blocks should run the same
    // filters on the same input.
    EXPECT_EQ(std::vector<float>(a.begin(), a.begin() + 100), std::vector<float>(b.begin(), b.begin() + 100));
}
