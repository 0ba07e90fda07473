// Constellations: soft bits against numpy, APSK geometry against DVB-S2 (ETSI EN 302 307-1:
// 16APSK 4+12 points, inner ring at 45° + k·90°, outer at 15° + k·30°; 32APSK adds a
// 16-point outer ring at k·22.5°; ring ratios 2.57 and 2.53/4.30 are the standard's rate-9/10
// values), hard decisions and the lookup table.

#include "common/dsp/demod/constellation.h"
#include "core/exception.h"
#include "dsp/reference.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

using namespace dsp;

// Replays reference records: each one names a constellation kind, a received sample and a noise
// power, and carries the LLRs and phase computed outside this program. The soft bits may differ by
// one step, the phase by 1e-5.
TEST(Constellation, SoftBitsAndPhaseMatchNumpy)
{
    int checked = 0;
    for (auto &c : dsp_test::reference()["soft"])
    {
        constellation_t k((constellation_type_t)c["kind"].get<int>());
        complex_t s(c["sample"][0].get<float>(), c["sample"][1].get<float>());
        int8_t soft[8];
        float phase;
        k.demod_soft_calc(s, soft, &phase, c["noise"].get<float>());
        auto llr = c["llr"].get<std::vector<double>>();
        // Must stop here on a mismatch, because the loop below indexes llr by k.bits and would
        // read past its end.
        ASSERT_EQ((int)llr.size(), k.bits);
        for (int b = 0; b < k.bits; b++)
        {
            // The reference LLRs are unrounded and unbounded, so they are brought to the soft-bit
            // range first: 200.3 becomes 127. The tolerance of 1 absorbs values near a half that
            // float and double arithmetic round differently.
            double expected = std::clamp(std::round(llr[b]), -127.0, 127.0);
            EXPECT_NEAR(soft[b], expected, 1.0) << c.dump();
        }
        EXPECT_NEAR(phase, c["phase"].get<double>(), 1e-5);
        checked++;
    }
    // Guards against passing on an empty or shortened reference, where the loop would compare
    // little or nothing.
    EXPECT_EQ(checked, 320);
}

TEST(Constellation, ApskRingsFollowDvbS2)
{
    // Undoes the scaling, then groups the points by rounded radius so that float error cannot
    // split a ring. The map is sorted by radius, so iterating over it walks from the inner ring
    // outwards.
    auto rings = [](const constellation_t &k) {
        std::map<int, std::set<int>> by_radius; // radius in 1e-4 units -> angles in 1e-2 degrees
        for (auto p : k.points)
        {
            p = p / k.scale;
            double deg = std::atan2(p.imag, p.real) * 180 / M_PI;
            if (deg < 0)
                deg += 360;
            // The modulo folds an angle just below a full turn back to zero: 359.998° rounds to
            // 36000 and becomes 0, the key that the point at 0° is expected to have.
            by_radius[(int)std::lround(p.abs() * 1e4)].insert((int)std::lround(deg * 100) % 36000);
        }
        return by_radius;
    };
    // Builds the expected angle set in the same units as rings(): angles(15, 30, 12) runs from
    // 1500 to 34500, and angles(0, 22.5, 16) ends at 33750.
    auto angles = [](double start, double step, int n) {
        std::set<int> a;
        for (int i = 0; i < n; i++)
            a.insert((int)std::lround((start + i * step) * 100) % 36000);
        return a;
    };

    struct Case
    {
        constellation_type_t type;
        float g1, g2;
        double ratio1, ratio2;
    };
    // A ratio argument of 0 selects the default for that ring alone. With (0, 5.27) the middle
    // ring keeps 2.53 while the outer one moves to 5.27.
    for (Case c : {Case{APSK16, 0, 0, 2.57, 0}, Case{APSK16, 3.15f, 0, 3.15, 0}, Case{APSK32, 0, 0, 2.53, 4.30},
                   Case{APSK32, 2.84f, 5.27f, 2.84, 5.27}, Case{APSK32, 0, 5.27f, 2.53, 5.27}, Case{APSK32, 2.84f, 0, 2.84, 4.30}})
    {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.g1) + " " + std::to_string(c.g2));
        constellation_t k(c.type, c.g1, c.g2);
        auto r = rings(k);
        // The iterator steps below rely on this ring count, so a wrong count has to end the test
        // before they run past the map.
        ASSERT_EQ(r.size(), c.type == APSK16 ? 2u : 3u);
        auto it = r.begin();
        const double inner = it->first;
        EXPECT_EQ(it->second, angles(45, 90, 4));
        ++it;
        // The radii are rounded keys, hence the tolerance. For default 16APSK the rings lie near
        // 0.2192 and 0.5633, and 5633 / 2192 gives 2.5698 rather than exactly 2.57.
        EXPECT_NEAR(it->first / inner, c.ratio1, 2e-3);
        EXPECT_EQ(it->second, angles(15, 30, 12));
        if (c.type == APSK32)
        {
            ++it;
            EXPECT_NEAR(it->first / inner, c.ratio2, 2e-3);
            EXPECT_EQ(it->second, angles(0, 22.5, 16));
        }
        // c is chosen so that the mean energy over all points (before scaling) is 1/4.
        double energy = 0;
        for (auto p : k.points)
            energy += (p / k.scale).norm();
        EXPECT_NEAR(energy / k.count, 0.25, 1e-4);
        // All points distinct.
        std::set<std::pair<int, int>> distinct;
        for (auto p : k.points)
            distinct.insert({(int)std::lround(p.real * 1e3), (int)std::lround(p.imag * 1e3)});
        // The sets from rings() merge points that share a position, so the number of separate
        // points is compared with k.count here.
        EXPECT_EQ((int)distinct.size(), k.count);
    }
}

TEST(Constellation, ModAndHardDecisions)
{
    constellation_t qpsk(QPSK);
    // The value is √2/3. Index 3 lies on the positive real side and index 0 on the negative
    // imaginary side, which fixes the sign convention as well as the amplitude.
    EXPECT_FLOAT_EQ(qpsk.mod(3).real, 0.47140452f);
    EXPECT_FLOAT_EQ(qpsk.mod(0).imag, -0.47140452f);
    for (uint8_t i = 0; i < 4; i++)
        EXPECT_EQ(qpsk.demod(qpsk.mod(i)), i);
    EXPECT_EQ(qpsk.mod(5), qpsk.mod(1)); // indices wrap instead of reading past the points
    constellation_t apsk(APSK16);
    EXPECT_FLOAT_EQ(apsk.mod(7).real, apsk.points[7].real / 100 / 0.53f);

    constellation_t bpsk(BPSK);
    // The BPSK decision depends on the real part: an imaginary part of -5 does not disturb it. A
    // real part of exactly 0 falls to bit 0.
    EXPECT_EQ(bpsk.demod(complex_t(0.1f, -5)), 1);
    EXPECT_EQ(bpsk.demod(complex_t(0.0f, 5)), 0);
    const int8_t soft[] = {5, -3, -1, 7, 9};
    EXPECT_EQ(bpsk.soft_demod(soft), 1);
    // The first soft value of a pair is the low bit and a positive value means 1. Here the pair is
    // -1, 7, so bit 0 is clear and bit 1 is set, giving 2.
    EXPECT_EQ(qpsk.soft_demod(soft + 2), 2);
    // Both hard-decision calls return 0 for these three kinds. Packing signs as for QPSK would
    // give a non-zero result here, since soft starts with a positive 5.
    for (auto t : {PSK8, APSK16, APSK32})
    {
        constellation_t k(t);
        EXPECT_EQ(k.demod(complex_t(1, 1)), 0);
        EXPECT_EQ(k.soft_demod(soft), 0);
    }
    // The 9s are markers: an entry that still holds 9 afterwards was not written. Five values make
    // two pairs, so out[2] must stay untouched, and a single value makes none.
    uint8_t out[4] = {9, 9, 9, 9};
    qpsk.soft_demod(soft, 5, out); // odd count: the last value is ignored
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 9);
    qpsk.soft_demod(soft, 1, out + 3);
    EXPECT_EQ(out[3], 9);

    try
    {
        constellation_t bad((constellation_type_t)6);
        FAIL();
    }
    catch (const corvane::corvane_exception_t &e)
    {
        // rfind with position 0 tests for a prefix, so the exception may append further text to
        // the message.
        EXPECT_EQ(std::string(e.what()).rfind("Undefined constellation type!", 0), 0u);
    }
}

TEST(Constellation, ClampAndSaturation)
{
    struct Case
    {
        float in;
        int out;
    };
    // Halves round away from zero, so 2.5 gives 3 and -0.5 gives -1. The range is symmetric: -200
    // stops at -127, not -128. Infinities give 0 like NaN instead of saturating, while a large
    // finite value such as 1e9 does saturate.
    for (Case c : {Case{2.5f, 3}, Case{-2.5f, -3}, Case{0.49f, 0}, Case{-0.5f, -1}, Case{126.6f, 127}, Case{127.4f, 127}, Case{1e9f, 127},
                   Case{-200, -127}, Case{NAN, 0}, Case{INFINITY, 0}, Case{-INFINITY, 0}})
        EXPECT_EQ(constellation_t::clamp(c.in), c.out) << c.in;

    constellation_t bpsk(BPSK);
    int8_t soft[1];
    float phase;
    // With equal weights for both bit values the ratio is 1 and its logarithm 0, so a sample far
    // from both points yields no preference instead of a NaN.
    bpsk.demod_soft_calc(complex_t(1000, 1000), soft, &phase, 1.0f); // every weight is exp(-50)
    EXPECT_EQ(soft[0], 0);
    // The small noise power pushes the LLR far past the range, so it must saturate. This call also
    // shows that the phase pointer may be null.
    bpsk.demod_soft_calc(complex_t(0.7f, 0), soft, nullptr, 0.01f);
    EXPECT_EQ(soft[0], 127);
    bpsk.demod_soft_calc(complex_t(NAN, 0), soft, &phase, 1.0f);
    EXPECT_EQ(soft[0], 0);
    EXPECT_THROW(bpsk.demod_soft_calc(complex_t(1, 0), soft, &phase, 0.0f), std::invalid_argument);
}

TEST(Constellation, LookupTableFollowsTheDirectPathAndTheNoisePower)
{
    for (auto t : {BPSK, QPSK, PSK8, APSK16})
    {
        constellation_t k(t);
        k.make_lut(64, 0.5f);
        int8_t direct[5], looked[5];
        float pd, pl;
        // A grid point is its own cell.
        for (int row : {0, 5, 32, 63})
            for (int col : {0, 17, 40})
            {
                // Rows step along the real axis and columns along the imaginary one, in cells of
                // 1.5 / 64 starting at -0.75. Row 0 is -0.75, row 32 is 0 and row 63 is 0.7265625.
                // These values are exact in float, so the results can be compared for equality.
                complex_t s((float)(row - 32) / 64 * 1.5f, (float)(col - 32) / 64 * 1.5f);
                k.demod_soft_calc(s, direct, &pd, 0.5f);
                k.demod_soft_lut(s, looked, &pl);
                EXPECT_EQ(std::vector<int8_t>(direct, direct + k.bits), std::vector<int8_t>(looked, looked + k.bits));
                EXPECT_EQ(pd, pl);
            }
        // Beyond ±0.75 the edge cells answer; NaN lands in a cell too.
        k.demod_soft_lut(complex_t(5, -5), looked, &pl);
        // The grid is not symmetric: 5 is held to the last cell, 31/64 · 1.5 = 0.7265625, while -5
        // is held to the first, -0.75. The direct call uses those cell positions.
        k.demod_soft_calc(complex_t(31.0f / 64 * 1.5f, -0.75f), direct, &pd, 0.5f);
        EXPECT_EQ(std::vector<int8_t>(direct, direct + k.bits), std::vector<int8_t>(looked, looked + k.bits));
        k.demod_soft_lut(complex_t(NAN, NAN), looked, nullptr);
    }

    constellation_t k(QPSK);
    EXPECT_EQ(k.lut(), nullptr);
    k.set_noise_power(1.005f); // within 1 % of the initial 1.0: nothing built
    EXPECT_EQ(k.lut(), nullptr);
    // A table is built once the noise power moves far enough from the last one used. 2.01 is 0.5 %
    // above 2.0 and keeps the table; 3.0 is 50 % above and replaces it.
    k.set_noise_power(2.0f);
    ASSERT_NE(k.lut(), nullptr);
    EXPECT_EQ(k.lut()->resolution, 256);
    auto first = k.lut();
    k.set_noise_power(2.01f);
    EXPECT_EQ(k.lut(), first);
    k.set_noise_power(3.0f);
    EXPECT_NE(k.lut(), first);
    EXPECT_THROW(k.make_lut(0, 1.0f), std::invalid_argument);

    // One thread rebuilds while another demodulates.
    std::atomic<bool> stop{false};
    // The reader has no value to assert, since the noise power changes under it; the point is that
    // lookups and rebuilds can overlap. It captures k and stop by reference and so must be joined
    // before they go out of scope.
    std::thread reader([&] {
        int8_t soft[2];
        while (!stop)
            k.demod_soft_lut(complex_t(0.1f, -0.2f), soft, nullptr);
    });
    for (int i = 0; i < 4; i++)
        k.make_lut(32, 1.0f + i);
    stop = true;
    reader.join();

    // 32APSK always computes directly.
    constellation_t a32(APSK32);
    // Asking for a table is accepted for this kind. The direct call below passes the same noise
    // power of 1.0, so both results must agree.
    a32.make_lut(16, 1.0f);
    int8_t s1[5], s2[5];
    a32.demod_soft_lut(complex_t(0.3f, 0.1f), s1, nullptr);
    a32.demod_soft_calc(complex_t(0.3f, 0.1f), s2, nullptr, 1.0f);
    EXPECT_EQ(std::vector<int8_t>(s1, s1 + 5), std::vector<int8_t>(s2, s2 + 5));
}
