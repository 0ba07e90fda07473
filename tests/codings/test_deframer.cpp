#include "common/codings/deframing.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

using deframing::BPSK_CCSDS_Deframer;

namespace
{
    constexpr uint32_t ASM = 0x1ACFFC1D;

    struct Stream
    {
        std::vector<uint8_t> bits;
        std::vector<std::vector<uint8_t>> frames; // expected output frames
    };

    // n frames of frame_bits (marker included); errors[i] marker bits flipped in frame i.
    Stream make_stream(int n, int frame_bits, std::mt19937 &rng, std::vector<int> errors = {}, bool invert = false)
    {
        Stream s;
        for (int f = 0; f < n; f++)
        {
            std::vector<uint8_t> frame_bits_v;
            for (int b = 31; b >= 0; b--)
                frame_bits_v.push_back((ASM >> b) & 1);
            for (int b = 32; b < frame_bits; b++)
                frame_bits_v.push_back(rng() & 1);
            std::vector<uint8_t> bytes((frame_bits + 7) / 8, 0);
            for (int b = 0; b < frame_bits; b++)
                bytes[b / 8] = (uint8_t)(bytes[b / 8] << 1 | frame_bits_v[b]);
            s.frames.push_back(bytes);
            int e = f < (int)errors.size() ? errors[f] : 0;
            for (int k = 0; k < e; k++)
                frame_bits_v[k * 2] ^= 1;
            for (auto b : frame_bits_v)
                s.bits.push_back(b ^ (uint8_t)invert);
        }
        return s;
    }

    std::vector<std::vector<uint8_t>> run(BPSK_CCSDS_Deframer &d, const std::vector<uint8_t> &bits, int chunk = 1000)
    {
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint8_t> buf;
        for (size_t at = 0; at < bits.size(); at += chunk)
        {
            int n = (int)std::min<size_t>(chunk, bits.size() - at);
            buf.assign((size_t)(n / d.frame_bits + 2) * d.frame_bytes(), 0);
            int frames = d.work((uint8_t *)&bits[at], n, buf.data());
            for (int f = 0; f < frames; f++)
                out.emplace_back(buf.begin() + f * d.frame_bytes(), buf.begin() + (f + 1) * d.frame_bytes());
        }
        return out;
    }
} // namespace

TEST(Deframer, LocksAfterElevenGoodMarkers)
{
    std::mt19937 rng(1);
    auto s = make_stream(15, 1024, rng);
    std::vector<uint8_t> prefix(77);
    for (auto &b : prefix)
        b = rng() & 1;
    s.bits.insert(s.bits.begin(), prefix.begin(), prefix.end());
    BPSK_CCSDS_Deframer d(1024);
    std::vector<uint8_t> out(3 * 128);
    // The first frame comes out when its last bit arrives, while syncing.
    int first_end = 77 + 1024;
    ASSERT_EQ(d.work(s.bits.data(), first_end, out.data()), 1);
    EXPECT_EQ(d.getState(), d.STATE_SYNCING);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 128), s.frames[0]);
    auto rest = run(d, std::vector<uint8_t>(s.bits.begin() + first_end, s.bits.end()));
    ASSERT_EQ(rest.size(), 14u);
    for (int i = 0; i < 14; i++)
        EXPECT_EQ(rest[i], s.frames[i + 1]) << i;
    EXPECT_EQ(d.getState(), d.STATE_SYNCED);
}

TEST(Deframer, InvertedStreamIsCorrected)
{
    std::mt19937 rng(2);
    auto s = make_stream(5, 2048, rng, {}, true);
    BPSK_CCSDS_Deframer d(2048);
    auto out = run(d, s.bits, 333);
    ASSERT_EQ(out.size(), 5u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(out[i], s.frames[i]);
    EXPECT_TRUE(d.bit_inversion);
}

TEST(Deframer, MarkerErrorLimitsPerState)
{
    std::mt19937 rng(3);
    // Locked: 11 marker errors keep the lock, 12 drop it.
    auto s = make_stream(16, 1024, rng, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 12, 0});
    BPSK_CCSDS_Deframer d(1024);
    std::vector<uint8_t> buf(20 * 128);
    int upto13 = 13 * 1024 + 32; // through frame 13's marker
    d.work(s.bits.data(), upto13, buf.data());
    EXPECT_EQ(d.getState(), d.STATE_SYNCED);
    int upto14 = 14 * 1024 + 32;
    d.work(&s.bits[upto13], upto14 - upto13, buf.data());
    EXPECT_EQ(d.getState(), d.STATE_NOSYNC);
    // The next frame's exact marker starts syncing again.
    d.work(&s.bits[upto14], 1024, buf.data());
    EXPECT_EQ(d.getState(), d.STATE_SYNCING);

    // acquire_errors 3 lets a marker with 3 errors start syncing.
    auto e = make_stream(2, 1024, rng, {3});
    BPSK_CCSDS_Deframer strict(1024), lenient(1024);
    lenient.acquire_errors = 3;
    EXPECT_EQ(run(strict, e.bits).size(), 1u); // only from the second, exact marker
    EXPECT_EQ(run(lenient, e.bits).size(), 2u);
}

TEST(Deframer, PolarityFlipLosesNoFrame)
{
    // Locked, then the bits come inverted from a frame boundary on (the carrier settled on the
    // opposite phase): the first inverted marker drops the lock and must start a frame itself.
    std::mt19937 rng(5);
    auto head = make_stream(13, 1024, rng);
    auto tail = make_stream(4, 1024, rng, {}, true);
    head.bits.insert(head.bits.end(), tail.bits.begin(), tail.bits.end());
    BPSK_CCSDS_Deframer d(1024);
    auto out = run(d, head.bits);
    ASSERT_EQ(out.size(), 17u);
    for (int i = 0; i < 13; i++)
        EXPECT_EQ(out[i], head.frames[i]) << i;
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(out[13 + i], tail.frames[i]) << i;
    EXPECT_TRUE(d.bit_inversion);
}

TEST(Deframer, ConfirmedFramesNeedTheFollowingMarker)
{
    std::mt19937 rng(4);
    auto s = make_stream(6, 1024, rng, {0, 0, 0, 0, 0, 20});
    BPSK_CCSDS_Deframer d(1024);
    d.confirm_frames = true;
    auto out = run(d, s.bits);
    // Frames 0..3 are confirmed by the next marker; frame 4 is followed by a lost marker.
    ASSERT_EQ(out.size(), 4u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(out[i], s.frames[i]);
}

TEST(Deframer, FramesNotAWholeNumberOfBytesKeepEveryBit)
{
    std::mt19937 rng(5);
    for (int extra : {1, 3, 5, 7})
    {
        const int fb = 1024 + extra;
        auto s = make_stream(4, fb, rng);
        BPSK_CCSDS_Deframer d(fb);
        d.padding_bits = fb % 8; // what decoder modules set: must not cost the last bits
        auto out = run(d, s.bits);
        ASSERT_EQ(out.size(), 4u);
        for (int i = 0; i < 4; i++)
        {
            ASSERT_EQ(out[i].size(), (size_t)(fb + 7) / 8);
            // The final partial byte holds the last bits in its low positions.
            std::vector<uint8_t> expect = s.frames[i];
            expect.back() = (uint8_t)(expect.back());
            EXPECT_EQ(std::vector<uint8_t>(out[i].begin(), out[i].end() - 1), std::vector<uint8_t>(expect.begin(), expect.end() - 1));
            EXPECT_EQ(out[i].back(), expect.back()) << extra;
        }
    }
}

TEST(Deframer, NoiseNeverOverrunsTheOutput)
{
    std::mt19937 rng(6);
    BPSK_CCSDS_Deframer d(64);
    d.acquire_errors = 12; // syncs on almost anything
    std::vector<uint8_t> bits(200000);
    for (auto &b : bits)
        b = rng() & 1;
    const int chunk = 4096;
    std::vector<uint8_t> out((chunk / 64 + 2) * d.frame_bytes());
    int total = 0;
    for (size_t at = 0; at + chunk <= bits.size(); at += chunk)
    {
        int n = d.work(&bits[at], chunk, out.data());
        ASSERT_LE(n, chunk / 64 + 2);
        total += n;
    }
    EXPECT_GT(total, 0);
    EXPECT_THROW(BPSK_CCSDS_Deframer(32), std::runtime_error);
}
