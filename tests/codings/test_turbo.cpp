/*
 * Tests the CCSDS turbo encoder and decoder and the convolutional and soft-decoding layers under
 * them. The encoder is compared bit for bit with a register-level model written here and with
 * reference codewords from a fixture. The decoder is judged by noiseless round trips, by frame
 * error counts in simulated noise and by agreement with an exact double-precision decoder. Helpers
 * take a random block through encoding, mapping to soft values and seeded Gaussian noise. Packed
 * bytes hold the first bit at the top, while the lower-level functions take one int per bit and
 * return arrays the caller frees.
 */
#include "common/codings/turbo/ccsds_turbo.h"
#include "common/codings/turbo/siso_decoder.h"
#include "common/codings/turbo/turbo_core.h"
#include "fixtures/fec_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

using namespace codings::turbo;

namespace
{
    // Block sizes in bytes: the message length k is 8 * base bits, so 223 means 1784.
    const turbo_base_t BASES[] = {BASE_223, BASE_446, BASE_892, BASE_1115};
    const turbo_rate_t RATES[] = {RATE_1_2, RATE_1_3, RATE_1_4, RATE_1_6};

    std::vector<uint8_t> random_block(int bytes, std::mt19937 &rng)
    {
        std::vector<uint8_t> b(bytes);
        for (auto &x : b)
            x = (uint8_t)rng();
        return b;
    }

    // The bit count is passed separately so that padding in a last partial byte stays out of the
    // result.
    std::vector<int> unpack(const std::vector<uint8_t> &bytes, int bits)
    {
        std::vector<int> out(bits);
        for (int i = 0; i < bits; i++)
            out[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
        return out;
    }

    // The CCSDS turbo encoder written out register by register from the standard's block
    // diagram: feedback 1 + D^3 + D^4, outputs as polynomial masks over (w, w1, w2, w3, w4),
    // termination by feeding back the register, then the rate's output order and puncturing.
    std::vector<int> reference_encode(const std::vector<int> &info, int base, turbo_rate_t rate)
    {
        const int k = (int)info.size();
        // G0 has the same taps as the feedback, so its output is w ^ w3 ^ w4 = u: stream 0 is the
        // input itself, and the other three are parity.
        const int G0 = 0b10011, G1 = 0b11011, G2 = 0b10101, G3 = 0b11111; // bit 4 - i: D^i
        auto run = [&](const std::vector<int> &in, std::vector<int> polys) {
            std::vector<std::vector<int>> out(polys.size());
            int w1 = 0, w2 = 0, w3 = 0, w4 = 0;
            for (int t = 0; t < k + 4; t++)
            {
                // In the last four steps u equals the feedback, so w becomes 0 and the register is
                // empty after step k + 3. Stream 0 still carries these u values, which need not be
                // zero.
                int u = t < k ? in[t] : (w3 ^ w4);
                int w = u ^ w3 ^ w4;
                int regs[5] = {w, w1, w2, w3, w4};
                for (size_t j = 0; j < polys.size(); j++)
                {
                    int o = 0;
                    for (int i = 0; i < 5; i++)
                        if ((polys[j] >> (4 - i)) & 1)
                            o ^= regs[i];
                    out[j].push_back(o);
                }
                // The oldest cell moves first; the other way round, w would be copied through all
                // four cells.
                w4 = w3, w3 = w2, w2 = w1, w1 = w;
            }
            return out;
        };
        std::vector<int> permuted(k);
        // At step s the second encoder reads message bit permutation_entry(base, s). Its own
        // stream 0 is never sent, since it only repeats message bits in another order.
        for (int s = 0; s < k; s++)
            permuted[s] = info[CCSDSTurbo::permutation_entry(base, s)];
        auto a = run(info, {G0, G1, G2, G3});
        auto b = run(permuted, {G0, G1, G2, G3});
        std::vector<int> c;
        for (int t = 0; t < k + 4; t++)
        {
            switch (rate)
            {
            case RATE_1_2:
                c.push_back(a[0][t]);
                // Puncturing keeps one parity bit per step, from the first encoder on even steps
                // and the second on odd ones, and the pattern runs on through the tail.
                c.push_back(t % 2 == 0 ? a[1][t] : b[1][t]);
                break;
            case RATE_1_3:
                for (int x : {a[0][t], a[1][t], b[1][t]})
                    c.push_back(x);
                break;
            case RATE_1_4:
                for (int x : {a[0][t], a[2][t], a[3][t], b[1][t]})
                    c.push_back(x);
                break;
            case RATE_1_6:
                for (int x : {a[0][t], a[1][t], a[2][t], a[3][t], b[1][t], b[3][t]})
                    c.push_back(x);
                break;
            }
        }
        return c;
    }

    // Sign convention for the decoder input: a 1 bit is positive and a 0 bit negative.
    std::vector<float> to_soft(const std::vector<uint8_t> &codeword, int bits)
    {
        std::vector<float> soft(bits);
        for (int i = 0; i < bits; i++)
            soft[i] = ((codeword[i / 8] >> (7 - i % 8)) & 1) ? 1.0f : -1.0f;
        return soft;
    }

    // Frames that fail at one Eb/N0 (dB), BPSK over AWGN at unit amplitude.
    int count_frame_errors(CCSDSTurbo &turbo, double ebn0_db, int frames, int iterations, uint32_t seed)
    {
        std::mt19937 rng(seed);
        // The true rate counts the four tail steps, so k = 1784 at nominal rate 1/2 is 1784 / 3576
        // = 0.4989. At 1.5 dB, Eb/N0 is 1.413 as a ratio, which gives sigma = sqrt(1 / (2 * 0.4989
        // * 1.413)), about 0.842.
        const double rate = (double)turbo.k / turbo.codeword_length;
        const double sigma = std::sqrt(1.0 / (2.0 * rate * std::pow(10.0, ebn0_db / 10.0)));
        std::normal_distribution<float> noise(0.0f, (float)sigma);
        std::vector<uint8_t> coded((turbo.codeword_length + 7) / 8), decoded(turbo.k / 8);
        int errors = 0;
        for (int f = 0; f < frames; f++)
        {
            auto info = random_block(turbo.k / 8, rng);
            turbo.encode(info.data(), coded.data());
            auto soft = to_soft(coded, turbo.codeword_length);
            for (auto &s : soft)
                s += noise(rng);
            turbo.decode(soft.data(), decoded.data(), iterations);
            // A frame counts once, however many of its bits are wrong.
            errors += decoded != info;
        }
        return errors;
    }
} // namespace

TEST(Turbo, PermutationIsTheCcsdsOne)
{
    EXPECT_EQ(CCSDSTurbo::permutation_entry(223, 0), 3);
    EXPECT_EQ(CCSDSTurbo::permutation_entry(223, 1), 170);
    for (auto base : BASES)
    {
        std::set<int> seen;
        for (int s = 0; s < 8 * base; s++)
        {
            int e = CCSDSTurbo::permutation_entry(base, s);
            ASSERT_GE(e, 0);
            ASSERT_LT(e, 8 * base);
            seen.insert(e);
        }
        // All entries lie in range, so 8 * base distinct values mean that no message bit is
        // skipped or read twice.
        EXPECT_EQ((int)seen.size(), 8 * base) << "base " << base;
    }
}

TEST(Turbo, EncoderMatchesRegisterLevelReference)
{
    std::mt19937 rng(7);
    for (auto base : BASES)
        for (auto rate : RATES)
        {
            CCSDSTurbo turbo(base, rate);
            // Output bits per step, indexed by the enum value, so the rates must keep the values 0
            // to 3 in this order.
            const int expected_length[] = {2, 3, 4, 6};
            ASSERT_EQ(turbo.codeword_length, expected_length[rate] * (turbo.k + 4));
            auto info = random_block(base, rng);
            // One byte more than the codeword needs, filled with a marker that shows a write past
            // the end.
            std::vector<uint8_t> coded((turbo.codeword_length + 7) / 8 + 1, 0xEE);
            turbo.encode(info.data(), coded.data());
            auto ref = reference_encode(unpack(info, turbo.k), base, rate);
            ASSERT_EQ((int)ref.size(), turbo.codeword_length);
            auto got = unpack(coded, turbo.codeword_length);
            ASSERT_EQ(got, ref) << "base " << base << " rate " << rate;
            // A last partial byte is left-aligned with zero padding; nothing written beyond.
            if (turbo.codeword_length % 8)
            {
                // k + 4 is 4 modulo 8, so only rate 1/3 ends in a partial byte. For k = 1784 it
                // has 5364 bits, 670 bytes and 4 bits, and the mask 0x0F picks the unused low half
                // of byte 670.
                EXPECT_EQ(coded[turbo.codeword_length / 8] & (0xFF >> (turbo.codeword_length % 8)), 0);
            }
            EXPECT_EQ(coded[(turbo.codeword_length + 7) / 8], 0xEE);
        }
    CCSDSTurbo t(BASE_223, RATE_1_3);
    EXPECT_EQ(t.codeword_length, 5364);
}

// Codewords of one message equal an independent encoder's for every base and rate.
TEST(Turbo, EncoderEqualsIndependentReference)
{
    const auto reference = fec_reference::turbo_codewords();
    // Four bases times four rates; without this check an empty list would pass the loop unnoticed.
    ASSERT_EQ(reference.size(), 16u);
    for (const auto &ref : reference)
    {
        CCSDSTurbo turbo((turbo_base_t)ref.base, (turbo_rate_t)ref.rate);
        ASSERT_EQ((size_t)turbo.codeword_length, ref.bits) << "base " << ref.base << " rate " << ref.rate;
        auto info = fec_reference::message(ref.base);
        std::vector<uint8_t> coded((turbo.codeword_length + 7) / 8);
        turbo.encode(info.data(), coded.data());
        EXPECT_EQ(coded, ref.packed) << "base " << ref.base << " rate " << ref.rate;
    }
}

TEST(Turbo, NoiselessRoundTripEveryBaseAndRate)
{
    std::mt19937 rng(11);
    for (auto base : BASES)
        for (auto rate : RATES)
        {
            CCSDSTurbo turbo(base, rate);
            std::vector<uint8_t> coded((turbo.codeword_length + 7) / 8), decoded(base);
            // The encoder is linear and starts from an empty register, so a zero message must give
            // a zero codeword, tail included.
            auto zero = std::vector<uint8_t>(base, 0);
            turbo.encode(zero.data(), coded.data());
            for (auto c : coded)
                ASSERT_EQ(c, 0) << "all-zero block, base " << base << " rate " << rate;

            auto info = random_block(base, rng);
            turbo.encode(info.data(), coded.data());
            auto soft = to_soft(coded, turbo.codeword_length);
            turbo.decode(soft.data(), decoded.data(), 1);
            EXPECT_EQ(decoded, info) << "base " << base << " rate " << rate;
        }
}

TEST(Turbo, IterationsBelowOneAndEmptyInput)
{
    CCSDSTurbo turbo(BASE_223, RATE_1_2);
    std::mt19937 rng(3);
    auto info = random_block(223, rng);
    std::vector<uint8_t> coded((turbo.codeword_length + 7) / 8), decoded(223, 0x5A);
    turbo.encode(info.data(), coded.data());
    auto soft = to_soft(coded, turbo.codeword_length);
    for (int iterations : {0, -1, -100})
    {
        // Refilled each round so that the correct result of the previous count cannot pass for
        // this one.
        std::fill(decoded.begin(), decoded.end(), 0x5A);
        turbo.decode(soft.data(), decoded.data(), iterations);
        EXPECT_EQ(decoded, info) << iterations;
    }
    std::vector<float> nothing(turbo.codeword_length, 0.0f);
    turbo.decode(nothing.data(), decoded.data(), 3); // no information: any k bits, no failure

    EXPECT_THROW(CCSDSTurbo((turbo_base_t)224, RATE_1_2), std::exception);
    EXPECT_THROW(CCSDSTurbo(BASE_223, (turbo_rate_t)4), std::exception);
}

// At 1.5 dB the CCSDS rate-1/2, k = 1784 curves put the frame error rate near 1e-4.
TEST(Turbo, NoisyFramesRateHalf)
{
    CCSDSTurbo turbo(BASE_223, RATE_1_2);
    const int frames = 300;
    int errors = count_frame_errors(turbo, 1.5, frames, 10, 20261214);
    std::printf("rate 1/2, k 1784, Eb/N0 1.5 dB, 10 iterations: %d of %d frames wrong\n", errors, frames);
    // The bound is 300 / 100 = 3, so at most two wrong frames pass, while a rate near 1e-4
    // predicts about 0.03.
    EXPECT_LT(errors, frames / 100);
}

// The fast decoder and the exact double-precision reference built from convcode_extrinsic:
// after one iteration (no feedback to magnify small metric differences) their decisions
// agree on nearly every bit of very noisy frames, and with more iterations at a higher
// Eb/N0 both decode the frames.
TEST(Turbo, FastDecoderAgreesWithExactReference)
{
    CCSDSTurbo turbo(BASE_223, RATE_1_3);
    struct Case
    {
        double ebn0_db;
        int iterations;
        double max_differing, max_errors; // fractions of the bits
    };
    // The first two rows allow 3 % differing bits, 160 of 5352, and their error limit of 1.0
    // excludes nothing. The last row allows no difference and no exact error, so the fast decoder
    // must be free of errors too.
    const Case cases[] = {{0.0, 1, 0.03, 1.0}, {0.5, 1, 0.03, 1.0}, {1.0, 6, 0.0, 0.0}};
    std::mt19937 rng(5);
    for (const auto &c : cases)
    {
        const double rate = 1.0 / 3.0;
        const double sigma = std::sqrt(1.0 / (2.0 * rate * std::pow(10.0, c.ebn0_db / 10.0)));
        std::normal_distribution<double> noise(0.0, sigma);
        int differing = 0, fast_errors = 0, exact_errors = 0;
        const int frames = 3;
        for (int f = 0; f < frames; f++)
        {
            auto info = random_block(223, rng);
            auto bits = unpack(info, turbo.k);
            int *coded = turbo_encode(bits.data(), turbo.turbo_code);
            std::vector<double> received(turbo.turbo_code.encoded_length);
            for (size_t i = 0; i < received.size(); i++)
                received[i] = (coded[i] ? 1.0 : -1.0) + noise(rng);
            free(coded);
            // Both decoders get the same noisy values and the noise variance, not sigma, so a
            // difference comes from the decoders alone.
            int *fast = turbo_decode(received.data(), c.iterations, sigma * sigma, turbo.turbo_code);
            int *exact = turbo_decode_exact(received.data(), c.iterations, sigma * sigma, turbo.turbo_code);
            for (int i = 0; i < turbo.k; i++)
            {
                differing += fast[i] != exact[i];
                fast_errors += fast[i] != bits[i];
                exact_errors += exact[i] != bits[i];
            }
            free(fast);
            free(exact);
        }
        const int total = frames * turbo.k;
        std::printf("Eb/N0 %.1f dB, %d iteration(s): fast %d, exact %d wrong bits of %d, %d differ\n", c.ebn0_db,
                    c.iterations, fast_errors, exact_errors, total, differing);
        EXPECT_LE(differing, c.max_differing * total) << c.ebn0_db;
        // The fast decoder may have up to 1 % of all bits, 53 here, more wrong than the exact one.
        EXPECT_LE(fast_errors, exact_errors + 0.01 * total) << c.ebn0_db;
        EXPECT_LE(exact_errors, c.max_errors * total) << c.ebn0_db;
    }
}

// The vector kernel (16 states, where the processor has it) and the portable one compute the
// same extrinsic values; a 4-state turbo code, which only the portable kernel serves, agrees
// with the exact reference.
TEST(Turbo, DecoderKernelsAgree)
{
    CCSDSTurbo turbo(BASE_223, RATE_1_6);
    std::mt19937 rng(17);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (const t_convcode *code : {&turbo.upper_code, &turbo.lower_code})
    {
        SisoDecoder portable(*code, 1);
        const int k = turbo.k, steps = k + 4, n = code->N;
        // The channel holds n values for each of the k + 4 steps, but prior and extrinsic values
        // exist only for the k message steps. The work area is sized by the portable decoder and
        // shared with the vector ones.
        std::vector<float> channel((size_t)steps * n), prior(k), e1(k), e2(k), work(portable.work_size(steps));
        // Random signs that form no codeword are enough here, because the kernels are compared
        // with each other and not with a message.
        for (auto &c : channel)
            c = 2.0f * ((rng() & 1) ? 1.0f : -1.0f) + 2.0f * noise(rng);
        for (auto &p : prior)
            p = 3.0f * noise(rng);
        portable.pass(channel.data(), steps, prior.data(), e2.data(), work.data());
        for (int lanes : {8, 16}) // whichever of these the processor has
        {
            SisoDecoder vector_kernel(*code, lanes);
            vector_kernel.pass(channel.data(), steps, prior.data(), e1.data(), work.data());
            // The tolerance is absolute near zero and relative for large values: 0.001 at 0, 0.01
            // at 9.
            for (int t = 0; t < k; t++)
                ASSERT_NEAR(e1[t], e2[t], 1e-3f * (1.0f + std::fabs(e2[t]))) << "lanes " << lanes << " step " << t;
        }
    }

    // The feedback text leaves out the leading 1, so "11" stands for 1 + D + D^2. g0 is that same
    // polynomial, which makes the first upper output the message bit, as with G0 above.
    char g0[] = "111", g1[] = "101", fb[] = "11";
    char *upper_texts[] = {g0, g1};
    char *lower_texts[] = {g1};
    t_convcode upper = convcode_initialize(upper_texts, fb, 2), lower = convcode_initialize(lower_texts, fb, 1);
    const int k = 500;
    std::vector<int> perm(k);
    for (int s = 0; s < k; s++)
        perm[s] = (s * 37 + 11) % k; // 37 is prime to 500: a permutation
    t_turbocode small = turbo_initialize(upper, lower, perm.data(), k);
    std::normal_distribution<double> channel_noise(0.0, 0.8);
    int fast_errors = 0, exact_errors = 0;
    for (int f = 0; f < 4; f++)
    {
        std::vector<int> bits(k);
        for (auto &b : bits)
            b = rng() & 1;
        int *coded = turbo_encode(bits.data(), small);
        std::vector<double> received(small.encoded_length);
        for (size_t i = 0; i < received.size(); i++)
            received[i] = (coded[i] ? 1.0 : -1.0) + channel_noise(rng);
        free(coded);
        // 0.64 is the variance of channel_noise, 0.8 squared, and has to change along with it.
        int *fast = turbo_decode(received.data(), 8, 0.64, small);
        int *exact = turbo_decode_exact(received.data(), 8, 0.64, small);
        for (int i = 0; i < k; i++)
        {
            fast_errors += fast[i] != bits[i];
            exact_errors += exact[i] != bits[i];
        }
        free(fast);
        free(exact);
    }
    EXPECT_LE(fast_errors, exact_errors + 4 * k / 100);
    // The four frames hold 2000 bits, so the exact decoder must stay below 100 wrong; otherwise
    // the comparison above would be between two failing decoders.
    EXPECT_LT(exact_errors, 4 * k / 20);
    convcode_clear(upper);
    convcode_clear(lower);
}

TEST(Turbo, ConvolutionalCoreViterbiAndTables)
{
    char g0[] = "10011", g1[] = "11011", fb[] = "0011";
    char *fw[] = {g0, g1};
    t_convcode code = convcode_initialize(fw, fb, 2);
    EXPECT_EQ(code.memory, 4);
    // Every state has exactly two predecessor entries and next_state agrees with them.
    for (int s = 0; s < 16; s++)
        for (int e = 0; e < 2; e++)
        {
            // An entry packs a state and an input bit into one signed number: the sign gives the
            // bit, negative for 0, and the magnitude is the state plus one, so that state 0 can
            // carry a sign. For example, -6 means from state 5 with bit 0.
            int entry = code.neighbors[s][e];
            int p = entry < 0 ? -entry - 1 : entry - 1;
            EXPECT_EQ(code.next_state[p][entry < 0 ? 0 : 1], s);
        }
    char *text = state2str(0b0110, 4);
    EXPECT_STREQ(text, "0110");
    free(text);
    // exp_sum adds in the log domain: log(e^a + e^b), so log 2 and log 3 give log 5 in either
    // order.
    EXPECT_NEAR(exp_sum(std::log(2.0), std::log(3.0)), std::log(5.0), 1e-12);
    EXPECT_NEAR(exp_sum(std::log(3.0), std::log(2.0)), std::log(5.0), 1e-12);

    std::mt19937 rng(9);
    std::vector<int> bits(200);
    for (auto &b : bits)
        b = rng() & 1;
    int *coded = convcode_encode(bits.data(), 200, code);
    std::vector<double> soft(204 * 2);
    for (size_t i = 0; i < soft.size(); i++)
        soft[i] = coded[i] ? 0.8 : -0.8;
    // With two values per step, index 10 is the first output of step 5.
    soft[10] = -soft[10]; // one channel error
    // The length counts soft values, 408 for 200 message bits and 4 tail steps, and not message
    // bits.
    int *decoded = convcode_decode(soft.data(), (int)soft.size(), code);
    EXPECT_EQ(std::vector<int>(decoded, decoded + 200), bits);
    free(coded);
    free(decoded);
    convcode_clear(code);
}

// Frame error rates over a range of Eb/N0, for the record (run with
// --gtest_also_run_disabled_tests --gtest_filter='*FerSweep*').
TEST(Turbo, DISABLED_FerSweep)
{
    CCSDSTurbo turbo(BASE_223, RATE_1_2);
    for (double ebn0 : {0.75, 1.0, 1.25, 1.5})
    {
        // One wrong frame in 1000 is a rate of 0.001, so lower rates mostly print as 0. Each point
        // reuses seed 1 and so starts from the same random sequence.
        const int frames = 1000;
        int errors = count_frame_errors(turbo, ebn0, frames, 10, 1);
        std::printf("rate 1/2, k 1784, %.2f dB: FER %.4f (%d/%d)\n", ebn0, (double)errors / frames, errors, frames);
    }
}
