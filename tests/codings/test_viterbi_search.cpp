#include "common/codings/viterbi_depunc.h"
#include "common/codings/viterbi_search.h"
#include "fixtures/conv_channel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

using namespace viterbi;
using namespace conv_test;

namespace
{
    // Index of `data` (or of its inverse) within decoded, searched over small offsets around
    // `delay` (the bits the decoder holds back). Returns true when a long run of decoded
    // bits matches one of them exactly.
    bool holds_data(const std::vector<uint8_t> &decoded, const std::vector<uint8_t> &data, size_t compare, int delay = 0, int max_offset = 16)
    {
        for (int off = -max_offset - delay; off <= max_offset - delay; off++)
            for (int inv = 0; inv < 2; inv++)
            {
                size_t ok = 0, from = 64 + (size_t)delay;
                for (size_t i = from; i < from + compare; i++)
                {
                    long j = (long)i + off;
                    if (j < 0 || (size_t)j >= data.size() || i >= decoded.size())
                        break;
                    if ((decoded[i] ^ inv) == data[j])
                        ok++;
                }
                if (ok == compare)
                    return true;
            }
        return false;
    }
} // namespace

TEST(ViterbiSearch, CleanStreamLocksAtOnceAndDecodes)
{
    const int bs = 8192;
    auto data = random_bits(bs / 2 * 4 + 16, 11);
    auto soft = awgn_soft(libfec_encode(data), 100, 0, 100);
    Viterbi1_2 v(0.2f, 5, bs, {PHASE_0});
    std::vector<uint8_t> out(bs / 2);
    std::vector<uint8_t> all;
    for (int call = 0; call < 4; call++)
    {
        ASSERT_EQ(v.work(&soft[call * bs], bs, out.data()), bs / 2) << call;
        EXPECT_EQ(v.getState(), 1);
        all.insert(all.end(), out.begin(), out.end());
    }
    EXPECT_EQ(v.d_shift, 0);
    EXPECT_EQ(v.ber(), 0.0f);
    // Every bit is right, STREAM_LOOKAHEAD bits late: those still wait for their look-ahead.
    EXPECT_EQ(0, std::memcmp(all.data() + STREAM_LOOKAHEAD, data.data(), all.size() - STREAM_LOOKAHEAD));

    // Delayed by one symbol: locks on the other alignment.
    std::vector<int8_t> delayed(soft.size());
    delayed[0] = 50;
    std::memcpy(&delayed[1], soft.data(), soft.size() - 1);
    Viterbi1_2 v2(0.2f, 5, bs, {PHASE_0});
    ASSERT_EQ(v2.work(delayed.data(), bs, out.data()), bs / 2);
    EXPECT_EQ(v2.d_shift, 1);
}

TEST(ViterbiSearch, EveryPhaseAndSwapIsRecovered)
{
    const int bs = 4096;
    auto data = random_bits(bs * 2, 12);
    auto clean = awgn_soft(libfec_encode(data), 6.0, 13);
    for (int k = 0; k < 4; k++)
        for (bool swap : {false, true})
        {
            auto rx = clean;
            turn_pairs(rx, k, swap);
            Viterbi1_2 v(0.2f, 5, bs, {PHASE_0, PHASE_90}, true);
            std::vector<uint8_t> out(bs / 2), all;
            for (int call = 0; call < 3; call++)
            {
                ASSERT_EQ(v.work(&rx[call * bs], bs, out.data()), bs / 2) << "turn " << k << " swap " << swap;
                all.insert(all.end(), out.begin(), out.end());
            }
            EXPECT_TRUE(holds_data(all, data, 2000, STREAM_LOOKAHEAD)) << "turn " << k << " swap " << swap;
            EXPECT_LT(v.ber(), 0.2f);
        }

    // With only phase 0 a stream turned by 90 degrees never locks.
    auto rx = clean;
    turn_pairs(rx, 1, false);
    Viterbi1_2 v(0.2f, 5, bs, {PHASE_0});
    std::vector<uint8_t> out(bs / 2);
    EXPECT_EQ(v.work(rx.data(), bs, out.data()), 0);
    EXPECT_EQ(v.getState(), 0);
    EXPECT_GT(v.ber(), 0.2f);
    EXPECT_LT(v.ber(), 10.0f);
}

TEST(ViterbiSearch, LockIsDroppedOnlyAfterMoreBadCallsThanTheLimit)
{
    const int bs = 4096;
    auto data = random_bits(bs * 4, 14);
    auto good = awgn_soft(libfec_encode(data), 100, 0, 100);
    std::mt19937 rng(15);
    std::vector<int8_t> noise(bs);
    std::vector<uint8_t> out(bs / 2);

    Viterbi1_2 v(0.2f, 3, bs, {PHASE_0});
    ASSERT_EQ(v.work(good.data(), bs, out.data()), bs / 2);
    auto noisy_call = [&]
    {
        for (auto &n : noise)
            n = (int8_t)((int)(rng() % 255) - 127);
        return v.work(noise.data(), bs, out.data());
    };
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(noisy_call(), bs / 2);
        EXPECT_EQ(v.getState(), 1) << "bad call " << i + 1;
    }
    // A good call resets the count.
    std::vector<int8_t> again(good.begin() + bs, good.begin() + 2 * bs);
    EXPECT_EQ(v.work(again.data(), bs, out.data()), bs / 2);
    for (int i = 0; i < 3; i++)
        noisy_call();
    EXPECT_EQ(v.getState(), 1);
    noisy_call();
    EXPECT_EQ(v.getState(), 0);
    // Wrong sizes are refused, never read past.
    EXPECT_EQ(v.work(good.data(), bs - 2, out.data()), 0);
}

TEST(ViterbiSearch, PhaseSlipLateInACallDropsTheLockInThatCall)
{
    // The carrier slips a quarter turn in the second half of the second call: the lock must be
    // dropped at the end of that call, so that the third is searched and decodes right,
    // instead of being decoded on the old phase and dropped a call late.
    const int bs = 8192;
    const int slip = bs + 5000;
    auto data = random_bits(bs / 2 * 4 + 16, 19);
    auto rx = awgn_soft(libfec_encode(data), 100, 0, 100);
    std::vector<int8_t> after(rx.begin() + slip, rx.end());
    turn_pairs(after, 1, false);
    std::copy(after.begin(), after.end(), rx.begin() + slip);

    Viterbi1_2 v(0.2f, 0, bs, {PHASE_0, PHASE_90});
    std::vector<uint8_t> out(bs / 2);
    ASSERT_EQ(v.work(&rx[0], bs, out.data()), bs / 2);
    ASSERT_EQ(v.work(&rx[bs], bs, out.data()), bs / 2);
    EXPECT_EQ(v.getState(), 0) << "lock kept through the slip, BER " << v.ber();
    ASSERT_EQ(v.work(&rx[2 * bs], bs, out.data()), bs / 2);
    EXPECT_EQ(v.getState(), 1);
    EXPECT_EQ(v.d_phase, PHASE_90);
    EXPECT_TRUE(holds_data(out, std::vector<uint8_t>(data.begin() + bs, data.end()), 2000, STREAM_LOOKAHEAD));
}

TEST(ViterbiSearch, EqualBerCandidateDoesNotReplaceTheFirst)
{
    // Phase 180 decodes a clean stream with the same (zero) BER, to inverted bits: the
    // earlier candidate, phase 0, must stay.
    const int bs = 4096;
    auto data = random_bits(bs, 18);
    auto soft = awgn_soft(libfec_encode(data), 100, 0, 100);
    Viterbi1_2 v(0.2f, 5, bs, {PHASE_0, PHASE_180});
    std::vector<uint8_t> out(bs / 2);
    ASSERT_EQ(v.work(soft.data(), bs, out.data()), bs / 2);
    EXPECT_EQ(v.d_phase, PHASE_0);
    EXPECT_EQ(0, std::memcmp(out.data() + STREAM_LOOKAHEAD, data.data(), bs / 2 - STREAM_LOOKAHEAD));
}

TEST(Viterbi34, OlderRateThreeQuartersDecoderLocks)
{
    // Its fixed pattern: of three mother pairs P, Q, R the link sends P1 P2 R1 Q2.
    const int bs = 8192;
    auto data = random_bits(30000, 17);
    auto mother = awgn_soft(libfec_encode(data), 100, 0, 100);
    std::vector<int8_t> sent;
    for (size_t i = 0; i + 6 <= mother.size(); i += 6)
        for (int k : {0, 1, 4, 3})
            sent.push_back(mother[i + k]);
    Viterbi3_4 v(0.3f, 5, bs);
    std::vector<uint8_t> out(bs), all;
    for (size_t at = 0; at + bs <= sent.size(); at += bs)
    {
        int n = v.work(&sent[at], bs, out.data());
        all.insert(all.end(), out.begin(), out.begin() + n);
    }
    EXPECT_EQ(v.getState(), 1);
    ASSERT_GT(all.size(), 10000u);
    EXPECT_TRUE(holds_data(all, data, 10000, STREAM_LOOKAHEAD));
}

TEST(Viterbi27, DecodesBytes)
{
    auto data = random_bits(2048, 16);
    auto soft = awgn_soft(libfec_encode(data), 100, 0, 100);
    Viterbi27 v(1024, CCSDS_R2_K7_POLYS, 1024);
    std::vector<uint8_t> out(128);
    // The stream comes out STREAM_LOOKAHEAD bits (whole bytes) late.
    for (int call = 0; call < 2; call++)
    {
        v.work((const uint8_t *)&soft[2048 * call], out.data(), false);
        for (int i = std::max(0, STREAM_LOOKAHEAD - 1024 * call); i < 1024; i++)
            ASSERT_EQ((out[i / 8] >> (7 - i % 8)) & 1, data[1024 * call + i - STREAM_LOOKAHEAD]) << "call " << call << " bit " << i;
        EXPECT_EQ(v.ber(), 0.0f);
    }
}

// A continuous stream handed over in blocks decodes as one long decode of the same
// symbols: the blocks' last bits wait for real look-ahead instead of being decided over
// neutral symbols (which made 4x to 15x the errors, most at the block edges).
TEST(ViterbiStream, BlocksDecodeAsOneLongDecode)
{
    const int bits = 1 << 21;
    auto data = random_bits(bits + 6, 60);
    std::fill(data.end() - 6, data.end(), 0); // the long decode ends in state 0
    auto soft = awgn_soft(libfec_encode(data), 4.5, 61);

    std::vector<uint8_t> symbols(soft.size()), long_out(bits);
    signed_soft_to_unsigned(soft.data(), symbols.data(), (int)soft.size());
    CCDecoder long_decoder(bits, 7, 2, CCSDS_R2_K7_POLYS);
    long_decoder.work(symbols.data(), long_out.data());
    const double long_errors = bit_errors(long_out.data(), data.data(), bits) * bits;
    ASSERT_GT(long_errors, 0) << "too clean to tell anything";

    // Errors of a block decoder's output, which runs STREAM_LOOKAHEAD bits late.
    auto late_errors = [&](const std::vector<uint8_t> &out) { return bit_errors(out.data() + STREAM_LOOKAHEAD, data.data(), out.size() - STREAM_LOOKAHEAD) * (out.size() - STREAM_LOOKAHEAD); };

    const int bs = 8192;
    Viterbi1_2 v12(0.3f, 5, bs, {PHASE_0});
    std::vector<int8_t> in(bs);
    std::vector<uint8_t> out(bs / 2), all12;
    for (int at = 0; at + bs <= 2 * bits; at += bs)
    {
        std::copy(&soft[at], &soft[at] + bs, in.begin());
        ASSERT_EQ(v12.work(in.data(), bs, out.data()), bs / 2) << "call at " << at;
        all12.insert(all12.end(), out.begin(), out.end());
    }

    const int frame = 1024;
    Viterbi27 v27(frame, CCSDS_R2_K7_POLYS, 1024);
    std::vector<uint8_t> bytes(frame / 8), all27;
    for (int at = 0; at + 2 * frame <= 2 * bits; at += 2 * frame)
    {
        v27.work((const uint8_t *)&soft[at], bytes.data(), false);
        for (int i = 0; i < frame; i++)
            all27.push_back((bytes[i / 8] >> (7 - i % 8)) & 1);
    }

    // libfec's viterbi27 over the same symbols as one frame, ending in state 0.
    int polys[2] = {0x4F, 0x6D};
    set_viterbi27_polynomial(polys);
    void *libfec = create_viterbi27(bits);
    init_viterbi27(libfec, 0);
    update_viterbi27_blk(libfec, symbols.data(), bits + 6);
    std::vector<uint8_t> packed(bits / 8), libfec_out(bits);
    chainback_viterbi27(libfec, packed.data(), bits, 0);
    delete_viterbi27(libfec);
    for (int i = 0; i < bits; i++)
        libfec_out[i] = (packed[i / 8] >> (7 - i % 8)) & 1;
    const double libfec_errors = bit_errors(libfec_out.data(), data.data(), bits) * bits;

    const double e12 = late_errors(all12), e27 = late_errors(all27);
    RecordProperty("errors", std::to_string(long_errors) + " long, " + std::to_string(e12) + " Viterbi1_2, " + std::to_string(e27) +
                                 " Viterbi27, " + std::to_string(libfec_errors) + " libfec");
    EXPECT_LE(std::abs(e12 - long_errors), std::max(1.0, 0.1 * long_errors)) << e12 << " against " << long_errors;
    EXPECT_LE(std::abs(e27 - long_errors), std::max(1.0, 0.1 * long_errors)) << e27 << " against " << long_errors;
    // Our 8-bit metrics cost a little against libfec; block edges decided blind cost 4x and more.
    EXPECT_LE(e12, 2 * libfec_errors + 4) << "libfec " << libfec_errors;
    EXPECT_LE(e27, 2 * libfec_errors + 4) << "libfec " << libfec_errors;
}

// ---------------------------------------------------------------------------------------
// Punctured rates

namespace
{
    // CCSDS 131.0-B puncturing patterns, C1 and C2 rows, 1 = sent. Each period's sent
    // symbols go out pair by pair, C1 before C2.
    struct Puncturing
    {
        const char *name;
        std::vector<int> c1, c2;
        std::shared_ptr<puncturing::GenericDepunc> (*make)();
    };

    std::vector<int8_t> puncture(const std::vector<int8_t> &mother, const Puncturing &p)
    {
        std::vector<int8_t> out;
        const size_t period = p.c1.size();
        for (size_t i = 0; i + 1 < mother.size(); i += 2)
        {
            size_t k = (i / 2) % period;
            if (p.c1[k])
                out.push_back(mother[i]);
            if (p.c2[k])
                out.push_back(mother[i + 1]);
        }
        return out;
    }

    const Puncturing RATES[] = {
        {"2/3", {1, 0}, {1, 1}, [] { return std::shared_ptr<puncturing::GenericDepunc>(std::make_shared<puncturing::Depunc23>()); }},
        {"3/4", {1, 0, 1}, {1, 1, 0}, [] { return std::shared_ptr<puncturing::GenericDepunc>(std::make_shared<puncturing::Depunc34>()); }},
        {"5/6", {1, 0, 1, 0, 1}, {1, 1, 0, 1, 0}, [] { return std::shared_ptr<puncturing::GenericDepunc>(std::make_shared<puncturing::Depunc56>()); }},
        {"7/8", {1, 0, 0, 0, 1, 0, 1}, {1, 1, 1, 1, 0, 1, 0}, [] { return std::shared_ptr<puncturing::GenericDepunc>(std::make_shared<puncturing::Depunc78>()); }},
    };
} // namespace

TEST(ViterbiPunctured, EveryRateRoundTripsAtAnyStreamOffset)
{
    const int bs = 8192;
    for (const auto &rate : RATES)
        for (int delay : {0, 1, 2, 5})
        {
            auto data = random_bits(40000, 20 + delay);
            auto mother = awgn_soft(libfec_encode(data), 100, 0, 100);
            auto sent = puncture(mother, rate);
            std::vector<int8_t> rx(delay, 0);
            rx.insert(rx.end(), sent.begin(), sent.end());

            Viterbi_Depunc v(rate.make(), 0.3f, 5, bs, {PHASE_0}, false);
            std::vector<uint8_t> out(4 * bs), all;
            const int size = 4096;
            for (size_t at = 0; at + size <= rx.size(); at += size)
            {
                int n = v.work(&rx[at], size, out.data());
                all.insert(all.end(), out.begin(), out.begin() + n);
            }
            ASSERT_EQ(v.getState(), 1) << rate.name << " delay " << delay;
            ASSERT_GT(all.size(), 20000u) << rate.name;
            EXPECT_TRUE(holds_data(all, data, 15000)) << rate.name << " delay " << delay;
            EXPECT_LT(v.ber(), 0.1f) << rate.name;
        }
}

// The punctured decoder queues a block until its look-ahead has arrived, so its output
// equals one long decode of the depunctured stream (closing blocks over erasures made 1.8x
// the errors at rate 3/4 and 3x at 7/8).
TEST(ViterbiPunctured, BlocksDecodeAsOneLongDecode)
{
    const auto &rate = RATES[3]; // 7/8
    const int bits = 1 << 21;
    auto data = random_bits(bits + 6, 70);
    std::fill(data.end() - 6, data.end(), 0);
    // Eb/N0 6 dB at rate 7/8 is 6 + 10 log10(7/4) dB per mother-code bit at rate 1/2.
    auto mother = awgn_soft(libfec_encode(data), 6.0 + 10 * std::log10(7.0 / 4.0), 71, 100);
    auto sent = puncture(mother, rate);

    // The same symbols with erasures where nothing was sent, decoded at once.
    std::vector<uint8_t> symbols(mother.size(), ERASURE), long_out(bits);
    for (size_t i = 0; i < mother.size(); i++)
        if ((i % 2 == 0 ? rate.c1 : rate.c2)[(i / 2) % rate.c1.size()])
            signed_soft_to_unsigned(&mother[i], &symbols[i], 1);
    CCDecoder long_decoder(bits, 7, 2, CCSDS_R2_K7_POLYS);
    long_decoder.work(symbols.data(), long_out.data());
    const double long_errors = bit_errors(long_out.data(), data.data(), bits) * bits;
    ASSERT_GT(long_errors, 0) << "too clean to tell anything";

    const int bs = 8192, size = 4096;
    Viterbi_Depunc v(rate.make(), 0.3f, 5, bs, {PHASE_0}, false);
    std::vector<uint8_t> out(4 * bs), all;
    std::vector<int8_t> in(size);
    for (size_t at = 0; at + size <= sent.size(); at += size)
    {
        std::copy(&sent[at], &sent[at] + size, in.begin());
        const int n = v.work(in.data(), size, out.data());
        all.insert(all.end(), out.begin(), out.begin() + n);
    }
    ASSERT_EQ(v.getState(), 1);
    // Where the decoded stream sits in the data (the lock's shift decides it).
    long offset = 0, best = -1;
    for (long off = -64; off <= 64; off++)
    {
        long same = 0;
        for (long i = 100; i < 2100; i++)
            same += i + off >= 0 && all[i] == data[i + off];
        if (same > best)
            best = same, offset = off;
    }
    ASSERT_GT(best, 1990);
    const size_t first = (size_t)std::max(0L, -offset), count = std::min(all.size() - first, (size_t)(bits - (first + offset)));
    const double errors = bit_errors(&all[first], &data[first + offset], count) * count;
    RecordProperty("errors", std::to_string(long_errors) + " long, " + std::to_string(errors) + " Viterbi_Depunc");
    EXPECT_LE(std::abs(errors - long_errors), std::max(1.0, 0.1 * long_errors)) << errors << " against " << long_errors;
}

// Metric precision at the punctured rates, for reports (run with
// --gtest_also_run_disabled_tests): errors of one long decode by our 8-bit kernel and by
// libfec's viterbi27 over the same depunctured symbols, at two soft-symbol amplitudes.
TEST(ViterbiPunctured, DISABLED_MetricPrecisionAgainstLibfec)
{
    const int bits = 8000000;
    for (double amplitude : {40.0, 100.0})
        for (int r : {1, 3}) // 3/4, 7/8
            for (double ebn0 : {r == 1 ? 4.5 : 5.5, r == 1 ? 5.0 : 6.0})
            {
                const auto &rate = RATES[r];
                const double code_rate = r == 1 ? 0.75 : 7.0 / 8.0;
                auto data = random_bits(bits + 6, 80);
                std::fill(data.end() - 6, data.end(), 0);
                auto mother = awgn_soft(libfec_encode(data), ebn0 + 10 * std::log10(code_rate / 0.5), 81, amplitude);
                std::vector<uint8_t> symbols(mother.size(), ERASURE), ours(bits), packed(bits / 8);
                for (size_t i = 0; i < mother.size(); i++)
                    if ((i % 2 == 0 ? rate.c1 : rate.c2)[(i / 2) % rate.c1.size()])
                        signed_soft_to_unsigned(&mother[i], &symbols[i], 1);
                CCDecoder decoder(bits, 7, 2, CCSDS_R2_K7_POLYS);
                decoder.work(symbols.data(), ours.data());
                int polys[2] = {0x4F, 0x6D};
                set_viterbi27_polynomial(polys);
                void *libfec = create_viterbi27(bits);
                init_viterbi27(libfec, 0);
                update_viterbi27_blk(libfec, symbols.data(), bits + 6);
                chainback_viterbi27(libfec, packed.data(), bits, 0);
                delete_viterbi27(libfec);
                long e_ours = 0, e_libfec = 0;
                for (int i = 0; i < bits; i++)
                {
                    e_ours += ours[i] != data[i];
                    e_libfec += ((packed[i / 8] >> (7 - i % 8)) & 1) != data[i];
                }
                std::printf("amplitude %3.0f rate %s Eb/N0 %.1f dB: ours %ld, libfec %ld errors of %d bits\n", amplitude, rate.name, ebn0, e_ours,
                            e_libfec, bits);
            }
}

TEST(ViterbiPunctured, NoisyRate34LocksUnderEveryPhaseAndSwap)
{
    const int bs = 8192;
    const auto &rate = RATES[1];
    auto data = random_bits(30000, 30);
    auto mother = awgn_soft(libfec_encode(data), 100, 0, 100);
    auto sent = puncture(mother, rate);
    for (int k = 0; k < 4; k++)
        for (bool swap : {false, true})
        {
            auto rx = sent;
            turn_pairs(rx, k, swap);
            Viterbi_Depunc v(rate.make(), 0.3f, 5, bs, {PHASE_0, PHASE_90}, true);
            std::vector<uint8_t> out(4 * bs), all;
            for (size_t at = 0; at + 4096 <= rx.size(); at += 4096)
            {
                int n = v.work(&rx[at], 4096, out.data());
                all.insert(all.end(), out.begin(), out.begin() + n);
            }
            EXPECT_TRUE(holds_data(all, data, 10000)) << "turn " << k << " swap " << swap;
        }
}

TEST(ViterbiPunctured, LockDropsAfterMoreBadCallsThanTheLimit)
{
    // Rate 3/4, 4096 symbols a call: 6144 mother symbols, one block per call, decoded
    // one call late (a block is decoded once more than a block is queued).
    const int bs = 6144;
    const auto &rate = RATES[1];
    auto data = random_bits(12000, 50);
    auto sent = puncture(awgn_soft(libfec_encode(data), 100, 0, 100), rate);
    Viterbi_Depunc v(rate.make(), 0.3f, 2, bs, {PHASE_0}, false);
    EXPECT_EQ(v.ber(), 10.0f); // no search yet
    std::vector<uint8_t> out(4 * bs);
    EXPECT_EQ(v.work(sent.data(), 4096, out.data()), 0);
    EXPECT_EQ(v.work(&sent[4096], 4096, out.data()), bs / 2);
    ASSERT_EQ(v.getState(), 1);
    std::mt19937 rng(51);
    std::vector<int8_t> noise(4096);
    for (int call = 1; call <= 4; call++)
    {
        for (auto &n : noise)
            n = (int8_t)((int)(rng() % 255) - 127);
        v.work(noise.data(), 4096, out.data());
        // The first noise call still decodes the good block before it; the third bad
        // block (fourth call) exceeds the limit of 2.
        EXPECT_EQ(v.getState(), call < 4 ? 1 : 0) << "noise call " << call;
    }
}

TEST(ViterbiPunctured, DepuncturerPatterns)
{
    const uint8_t abc[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    uint8_t out[32];
    puncturing::Depunc23 d23;
    ASSERT_EQ(d23.depunc_static(abc, out, 6, 0), 8);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{'a', 'b', 128, 'c', 'd', 'e', 128, 'f'}));
    ASSERT_EQ(d23.depunc_static(abc, out, 6, 3), 9);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 9), (std::vector<uint8_t>{128, 'a', 'b', 128, 'c', 'd', 'e', 128, 'f'}));

    puncturing::Depunc34 d34;
    d34.set_shift(0);
    ASSERT_EQ(d34.depunc_cont(abc, out, 3), 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{'a', 'b', 128, 'c'}));
    d34.set_shift(0);
    ASSERT_EQ(d34.depunc_cont(abc, out, 2), 2); // a b 128: the erasure is held
    ASSERT_EQ(d34.depunc_cont(abc + 2, out, 1), 2);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[1], 'c');
    EXPECT_EQ(d34.depunc_cont(abc, out, 0), 0);

    d34.set_shift(4 + 1);
    int n = d34.depunc_cont(abc, out, 3);
    ASSERT_EQ(n, 6); // the leading erasure, then positions 1, 2, 3
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{128, 'a', 128, 'b', 'c', 128}));

    EXPECT_EQ(puncturing::Depunc56().get_numstates(), 6);
    EXPECT_EQ(puncturing::Depunc78().get_numstates(), 8);
    EXPECT_FLOAT_EQ(puncturing::Depunc78().get_berscale(), 10.0f);
}

TEST(ViterbiPunctured, SmallBuffersAndWrongSizesStayInBounds)
{
    // A buffer smaller than the BER test block: the measurement shrinks with it.
    const int bs = 1366;
    auto data = random_bits(20000, 40);
    auto sent = puncture(awgn_soft(libfec_encode(data), 100, 0, 100), RATES[0]);
    Viterbi_Depunc v(RATES[0].make(), 0.3f, 5, bs, {PHASE_0}, false);
    std::vector<uint8_t> out(4 * bs);
    size_t produced = 0;
    for (size_t at = 0; at + 2048 <= sent.size(); at += 2048)
        produced += v.work(&sent[at], 2048, out.data());
    EXPECT_EQ(v.getState(), 1);
    EXPECT_GT(produced, 10000u);
    EXPECT_EQ(v.work(sent.data(), 2047, out.data()), 0);
    EXPECT_EQ(v.work(sent.data(), 2050, out.data()), 0);
}
