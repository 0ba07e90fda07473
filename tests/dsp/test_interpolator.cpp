// The windowed-sinc prototype and the polyphase bank the clock recoveries interpolate with.

#include "common/dsp/resamp/polyphase_bank.h"
#include "common/dsp/filter/window_sinc.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <numeric>
#include <volk/volk.h>

using namespace dsp;

TEST(Interpolator, WindowedSincAndNuttall)
{
    EXPECT_NEAR(window::nuttall(0, 100), 0.0, 1e-6);
    EXPECT_NEAR(window::nuttall(50, 100), 1.0, 1e-12);
    EXPECT_EQ(window::cosine(3, 10, nullptr, 0), 0.0);
    EXPECT_EQ(sinc(0), 1.0);
    EXPECT_TRUE(windowed_sinc(0, 1.0, window::nuttall, 1.0).empty());
    // A single tap is the centre of both the window and the sinc, each 1 there, so only the scale
    // 1 / π is left.
    auto one = windowed_sinc(1, 1.0, window::nuttall, 1.0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FLOAT_EQ(one[0], (float)(1 / M_PI));

    // 32 phases of 8 taps: the prototype sums to 32 and peaks just below 1, symmetric.
    auto taps = windowed_sinc(256, M_PI / 32, window::nuttall, 32);
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 32.0, 1e-4);
    // With an even count no tap falls on the centre, where the value would be 1; taps 127 and 128
    // lie half a step to either side.
    float peak = *std::max_element(taps.begin(), taps.end());
    EXPECT_LT(peak, 1.0f);
    EXPECT_GT(peak, 0.99f);
    for (int j = 0; j < 128; j++)
        EXPECT_FLOAT_EQ(taps[j], taps[255 - j]);
}

TEST(Interpolator, PolyphaseBankSplitsThePrototypeBackwards)
{
    std::vector<float> proto(12);
    std::iota(proto.begin(), proto.end(), 0.0f);
    PolyphaseBank bank;
    bank.init(proto, 4);
    ASSERT_EQ(bank.ntaps, 3);
    // Branch p takes proto[(3 − p) + 4k], so branch 0 starts at the last of the four offsets.
    const int expected[4][3] = {{3, 7, 11}, {2, 6, 10}, {1, 5, 9}, {0, 4, 8}};
    for (int p = 0; p < 4; p++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(bank.taps[p][k], expected[p][k]) << p << " " << k;
    const int unit = (int)(volk_get_alignment() / sizeof(float));
    // Rows are padded to a whole number of alignment units: with 32-byte alignment unit is 8, so 3
    // taps need at least 8 places.
    EXPECT_EQ(bank.aligned_ntaps % unit, 0);
    for (int p = 0; p < 4; p++)
        EXPECT_EQ((uintptr_t)bank.taps[p] % volk_get_alignment(), 0u);

    // 10 taps into 4 branches: one tap more than the ceiling, zero-padded; init again replaces.
    proto.resize(10);
    bank.init(proto, 4);
    ASSERT_EQ(bank.ntaps, 4);
    EXPECT_EQ(std::vector<float>(bank.taps[3], bank.taps[3] + 4), (std::vector<float>{0, 4, 8, 0}));
    EXPECT_EQ(std::vector<float>(bank.taps[1], bank.taps[1] + 4), (std::vector<float>{2, 6, 0, 0}));
    // Branch 0 would need indices 11 and 15, past the last one, 9, so both places are zero.
    EXPECT_EQ(std::vector<float>(bank.taps[0], bank.taps[0] + 4), (std::vector<float>{3, 7, 0, 0}));

    // With one branch there is nothing to deal out and the taps keep their order.
    bank.init({1, 2, 3, 4, 5}, 1);
    EXPECT_EQ(std::vector<float>(bank.taps[0], bank.taps[0] + 5), (std::vector<float>{1, 2, 3, 4, 5}));
    EXPECT_THROW(bank.init({1, 2}, 0), std::invalid_argument);
    PolyphaseBank never_initialised; // destroyed without buffers
}
