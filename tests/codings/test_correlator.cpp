/*
 * Sync-word search, soft-symbol rotation and aligned buffers are tested here against values that
 * can be worked out by hand. The search tests plant a known word at a known index and compare the
 * returned position, score and orientation with it. In the QPSK tests the reported orientation is
 * then fed to rotate_soft, so both sides must agree on what a phase and a swap mean. Noise comes
 * from generators with fixed seeds, so each run sees the same symbols.
 */
#include "common/codings/correlator.h"
#include "common/codings/rotation.h"
#include "common/dsp/complex.h"
#include "common/dsp/volk_buffer.h"
#include "fixtures/conv_channel.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{
    constexpr uint64_t SYNC64 = 0x1ACFFC1DF00DBEEFULL;

    // BPSK soft symbols of a 64-bit word (most significant bit first) at `at` among noise.
    std::vector<int8_t> with_word(uint64_t word, int bits, int at, int length, std::mt19937 &rng)
    {
        std::vector<int8_t> s(length);
        // Noise runs from -100 to 99, so single noise symbols can be stronger than the word's 90
        // and strength alone does not mark the word.
        for (auto &v : s)
            v = (int8_t)((int)(rng() % 200) - 100);
        // For the leading byte 0x1A (00011010) the first five symbols are -90, -90, -90, 90, 90.
        // The indexing is unchecked, so callers must keep at + bits within length.
        for (int i = 0; i < bits; i++)
            s[at + i] = ((word >> (bits - 1 - i)) & 1) ? 90 : -90;
        return s;
    }
} // namespace

TEST(Correlator, BpskFindsWordAndInverse)
{
    std::mt19937 rng(1);
    Correlator c(BPSK, SYNC64);
    // The outputs start at values that differ from the expected ones, so the checks cannot pass on
    // leftovers.
    phase_t phase = PHASE_90;
    bool swap = true;
    int cor = 0;
    auto s = with_word(SYNC64, 64, 0, 200, rng);
    EXPECT_EQ(c.correlate(s.data(), phase, swap, cor, 200), 0);
    EXPECT_EQ(cor, 64);
    EXPECT_EQ(phase, PHASE_0);
    EXPECT_FALSE(swap);
    // Complementing the word negates each of its symbols, which for BPSK is a half turn, hence
    // PHASE_180.
    auto inv = with_word(~SYNC64, 64, 0, 200, rng);
    c.correlate(inv.data(), phase, swap, cor, 200);
    EXPECT_EQ(phase, PHASE_180);

    auto later = with_word(SYNC64, 64, 17, 200, rng);
    EXPECT_EQ(c.correlate(later.data(), phase, swap, cor, 200), 17);
    EXPECT_EQ(cor, 64);

    // Too short to search and no match at 0: result 0, phase untouched.
    phase = PHASE_270;
    // The word fills symbols 17 to 80, so a length of 70 cuts off its end.
    EXPECT_EQ(c.correlate(later.data(), phase, swap, cor, 70), 0);
    EXPECT_EQ(cor, 0);
    EXPECT_EQ(phase, PHASE_270);
}

TEST(Correlator, QpskEveryPhaseAndSwapIsFound)
{
    std::mt19937 rng(2);
    for (int k = 0; k < 4; k++)
        for (bool sw : {false, true})
        {
            // Index 40 is even, so the word starts on an I/Q pair and stays aligned when pairs are
            // turned.
            auto s = with_word(SYNC64, 64, 40, 400, rng);
            auto original = s;
            conv_test::turn_pairs(s, k, sw);
            for (int wide : {0, 1})
            {
                phase_t phase;
                bool swap;
                int cor;
                int pos;
                // rotate_soft works in place, so each correlator width gets its own copy of the
                // turned symbols.
                auto work = s;
                if (wide)
                {
                    Correlator c(QPSK, SYNC64);
                    pos = c.correlate(work.data(), phase, swap, cor, 400);
                    EXPECT_EQ(cor, 64);
                }
                else
                {
                    // The upper half of the word is sent first, so the 32-bit search must report
                    // the same index 40.
                    Correlator32 c(QPSK, (uint32_t)(SYNC64 >> 32));
                    pos = c.correlate(work.data(), phase, swap, cor, 400);
                    EXPECT_EQ(cor, 32);
                }
                ASSERT_EQ(pos, 40) << k << sw;
                // The swap is undone before the turn because the order matters: (10, -20) swapped
                // and then turned by PHASE_90 gives (10, 20), but turned first and then swapped it
                // gives (-10, -20).
                rotate_soft(work.data(), 400, PHASE_0, swap);
                rotate_soft(work.data(), 400, phase, false);
                // The reported orientation brings the word back, possibly inverted (an
                // unturned word reports phase 180); downstream decoders resolve the
                // polarity, but I and Q must be back in place.
                int same = 0;
                for (int i = 40; i < 104; i++)
                    same += (work[i] > 0) == (original[i] > 0);
                EXPECT_TRUE(same == 64 || same == 0) << "turn " << k << " swap " << sw << ": " << same;
            }
        }
}

TEST(Correlator, ZeroSoftValueAndOversizedLengths)
{
    std::mt19937 rng(3);
    // 0 is bit 0 for the 64-bit correlator and bit 1 for the 32-bit one.
    std::vector<int8_t> s(64, 0);
    Correlator c64(BPSK, 0);
    Correlator32 c32(BPSK, 0xFFFFFFFF);
    phase_t p;
    bool sw;
    int cor;
    c64.correlate(s.data(), p, sw, cor, 64);
    EXPECT_EQ(cor, 64);
    c32.correlate(s.data(), p, sw, cor, 64);
    EXPECT_EQ(cor, 32);

    // A length beyond the buffer is clamped, never written past it.
    std::vector<int8_t> big(Correlator::MAX_SYMBOLS + 1000, 10);
    // The vector really holds this many symbols, so only the correlator's own capacity is
    // exceeded, by 1000.
    EXPECT_NO_FATAL_FAILURE(c64.correlate(big.data(), p, sw, cor, (int)big.size()));
}

TEST(CorrelatorGeneric, SoftCorrelationAndWindow)
{
    std::mt19937 rng(4);
    std::vector<uint8_t> sync(64);
    for (int i = 0; i < 64; i++)
        sync[i] = (SYNC64 >> (63 - i)) & 1;
    CorrelatorGeneric c(dsp::BPSK, sync, 1024, 0.5f);
    std::vector<int8_t> s(1000, 0);
    for (int i = 0; i < 64; i++)
        s[100 + i] = sync[i] ? 127 : -127;
    phase_t phase;
    bool swap;
    float best;
    // The last two arguments are the first offset and the number of offsets to try; with -1 the
    // search still reaches the word at 100.
    EXPECT_EQ(c.correlate(s.data(), phase, swap, best, 1000, 0, -1), 100);
    EXPECT_NEAR(c.correlation, 1.0f, 1e-5);
    EXPECT_TRUE(c.detected);
    EXPECT_EQ(phase, PHASE_0);

    // Window 10..14 only: the word at 100 is not seen.
    c.correlate(s.data(), phase, swap, best, 1000, 10, 5);
    // The search before left detected true, so this also shows that each call sets it anew.
    EXPECT_FALSE(c.detected);

    // QPSK, turned: the reported phase undoes it.
    CorrelatorGeneric q(dsp::QPSK, sync, 1024, 0.5f);
    for (int k = 0; k < 4; k++)
    {
        auto t = s;
        conv_test::turn_pairs(t, k, false);
        int pos = q.correlate(t.data(), phase, swap, best, 1000, 0, -1);
        EXPECT_EQ(pos, 100);
        EXPECT_TRUE(q.detected);
        // Unlike the QPSK test above, no inverted result is accepted: each sign must match.
        rotate_soft(t.data(), 1000, phase, false);
        for (int i = 100; i < 164; i++)
            ASSERT_EQ(t[i] > 0, s[i] > 0) << k;
    }
    // Longer than the buffer: clamped.
    std::vector<int8_t> big(5000, 3);
    EXPECT_NO_FATAL_FAILURE(q.correlate(big.data(), phase, swap, best, 5000, 0, -1));
}

TEST(SoftRotation, PhasesSwapAndClamp)
{
    struct Case
    {
        phase_t phase;
        bool swap;
        int8_t i, q, ri, rq;
    };
    // PHASE_90 takes (I, Q) to (Q, -I), PHASE_180 to (-I, -Q) and PHASE_270 to (-Q, I). Negating
    // -128 does not fit int8_t, so results stop at 127, and even PHASE_0 turns -128 into -127.
    const Case cases[] = {
        {PHASE_0, false, 10, -20, 10, -20},   {PHASE_90, false, 10, -20, -20, -10}, {PHASE_180, false, 10, -20, -10, 20},
        {PHASE_270, false, 10, -20, 20, 10},  {PHASE_90, true, 10, -20, 10, 20},    {PHASE_0, false, -128, 127, -127, 127},
        {PHASE_180, false, -128, 127, 127, -127},
    };
    for (const auto &c : cases)
    {
        int8_t v[2] = {c.i, c.q};
        rotate_soft(v, 2, c.phase, c.swap);
        EXPECT_EQ(v[0], c.ri) << c.phase << c.swap;
        EXPECT_EQ(v[1], c.rq) << c.phase << c.swap;
    }
    // Halves round away from zero and the limits are symmetric at 127. Values that are not finite
    // become 0, so infinity does not saturate as 200 does.
    EXPECT_EQ(clamp(126.5f), 127);
    EXPECT_EQ(clamp(-2.5f), -3);
    EXPECT_EQ(clamp(200.0f), 127);
    EXPECT_EQ(clamp(-1e9f), -127);
    EXPECT_EQ(clamp(NAN), 0);
    EXPECT_EQ(clamp(INFINITY), 0);
    int8_t v[2] = {100, 0};
    rotate_soft_arbitrary(v, 2, (float)M_PI / 2);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 100);
}

TEST(VolkBuffer, AlignedZeroedAndChecked)
{
    EXPECT_THROW(dsp::create_volk_buffer<float>(0, true), std::runtime_error);
    EXPECT_THROW(dsp::create_volk_buffer<float>(-3, true), std::runtime_error);
    uint8_t *b = dsp::create_volk_buffer<uint8_t>(5, true);
    EXPECT_EQ((uintptr_t)b % volk_get_alignment(), 0u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(b[i], 0);
    // These buffers come from VOLK's allocator and must go back through volk_free, not delete.
    volk_free(b);
    complex_t *c = dsp::create_volk_buffer<complex_t>(3, true);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(c[i].real == 0.0f && c[i].imag == 0.0f);
    volk_free(c);
}
