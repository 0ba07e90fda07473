// Fast trigonometry against libm.

#include "common/dsp/math/fast_trig.h"
#include "common/dsp/utils/cpu_features.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace dsp;

TEST(FastTrig, Atan2WithinItsStatedErrorAllRound)
{
    // Keeps the largest error over 100000 angles, from -π up to just short of π, at four radii
    // that differ by more than eight orders of magnitude. The result should depend on the ratio of
    // the arguments, not on their size.
    double worst = 0;
    for (int i = 0; i < 100000; i++)
    {
        double a = -M_PI + 2 * M_PI * i / 100000.0;
        for (double r : {1e-3, 0.7, 1.0, 3e5})
        {
            float y = (float)(r * std::sin(a)), x = (float)(r * std::cos(a));
            // The reference is computed from the rounded floats rather than from a, so the
            // rounding of the inputs is not counted as an error of the function.
            worst = std::max(worst, std::fabs((double)fast_atan2f(y, x) - std::atan2((double)y, (double)x)));
        }
    }
    EXPECT_LT(worst, 2e-6);
}

TEST(FastTrig, Atan2EdgeCases)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // These results are fixed by convention, partly against libm: (-0, -1) gives +π where
    // std::atan2 gives -π, and two infinities give 0 rather than π/4. A NaN in either argument
    // gives 0.
    struct Case
    {
        float y, x, expected;
    } cases[] = {
        {0, 0, 0},          {0, -1, 3.1415927f},  {-0.0f, -1, 3.1415927f}, {1, 0, 1.5707964f},
        {-1, 0, -1.5707964f}, {1, 1, 0.7853982f}, {1, -1, 2.3561945f},     {0.001f, 1, 0.001f},
        {nan, 1, 0},        {1, nan, 0},          {inf, inf, 0},           {inf, 1, 1.5707964f},
    };
    for (auto &c : cases)
        EXPECT_FLOAT_EQ(fast_atan2f(c.y, c.x), c.expected) << c.y << ", " << c.x;
}

// The buffer-wide phase kernel, both its vector and portable forms, against libm: all round
// the circle at several magnitudes, the axes and signed zeros, and a length that is not a
// multiple of the vector width.
TEST(FastTrig, PhaseOfBufferAgainstLibm)
{
    std::vector<complex_t> in;
    for (int i = 0; i < 4001; i++)
    {
        double a = -M_PI + 2 * M_PI * i / 4000.0;
        for (double r : {1e-30, 1e-3, 1.0, 3e5})
            in.push_back(complex_t((float)(r * std::cos(a)), (float)(r * std::sin(a))));
    }
    for (complex_t c : {complex_t(0, 0), complex_t(-0.0f, 0), complex_t(-1, 0), complex_t(-1, -0.0f), complex_t(0, 1),
                        complex_t(0, -2), complex_t(5, 0), complex_t(1, 1e-20f)})
        in.push_back(c);
    for (bool simd : {true, false})
    {
        set_simd_kernels_enabled(simd);
        std::vector<float> out(in.size());
        // The third argument scales the phase, so the expected value below is half the angle.
        phase_of(in.data(), out.data(), 0.5f, (int)in.size());
        // Unlike fast_atan2f, phase_of must honour the sign of zero: for (-1, -0) the reference is
        // -π, and half of that is expected.
        for (size_t i = 0; i < in.size(); i++)
            ASSERT_NEAR(out[i], 0.5 * std::atan2((double)in[i].imag, (double)in[i].real), 3e-7)
                << (simd ? "vector " : "portable ") << in[i].real << ", " << in[i].imag;
    }
    // Turns the vector kernels back on for tests that run later in the same process.
    set_simd_kernels_enabled(true);
}

TEST(FastTrig, SineAndCosineOnTheHalfTurnAndBeyond)
{
    double worst = 0;
    for (int i = 0; i <= 20000; i++)
    {
        // Covers -π/2 to π/2 with both ends included, the range over which the 2e-6 bound is
        // checked.
        float x = (float)(-M_PI / 2 + M_PI * i / 20000.0);
        worst = std::max({worst, std::fabs(fast_sin(x) - std::sin((double)x)), std::fabs(fast_cos(x) - std::cos((double)x))});
    }
    EXPECT_LT(worst, 2e-6);
    EXPECT_EQ(fast_cos(0), 1.0f);
    EXPECT_EQ(fast_sin(0), 0.0f);
    // No range reduction: at ±π the polynomials are off by their stated amounts.
    EXPECT_NEAR(fast_sin((float)M_PI), 0.00586, 2e-4);
    // The true values at π are 0 and -1, so the errors are about 0.0059 and 0.0015, far above the
    // bound for the half turn. Callers that need that accuracy must bring the angle within ±π/2
    // first.
    EXPECT_NEAR(fast_cos((float)M_PI), -1.00154, 2e-4);
}
