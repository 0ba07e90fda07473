#include "common/dvbs2/bbframe_ts_parser.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    constexpr int FRAME_BITS = 16008; // the fixture's frames: K_bch of normal FECFRAME, rate 1/4
    constexpr int FRAME_BYTES = FRAME_BITS / 8;
    constexpr int TS = 188;

    std::vector<uint8_t> read_file(const std::string &rel)
    {
        return test_support::readFileBytes(std::string(TESSARY_TEST_DATA_DIR) + "/codings/" + rel);
    }

    std::vector<std::vector<uint8_t>> split_packets(const std::vector<uint8_t> &bytes, int count)
    {
        std::vector<std::vector<uint8_t>> packets;
        for (int i = 0; i < count; i++)
            packets.emplace_back(bytes.begin() + i * TS, bytes.begin() + (i + 1) * TS);
        return packets;
    }

    // The fixture's packets as carried: the stream, then the null packet that closes it.
    std::vector<std::vector<uint8_t>> carried_packets(const std::vector<uint8_t> &ts)
    {
        auto packets = split_packets(ts, ts.size() / TS);
        std::vector<uint8_t> null_packet(TS, 0);
        null_packet[0] = 0x47;
        null_packet[1] = 0x1F;
        null_packet[2] = 0xFF;
        null_packet[3] = 0x10;
        packets.push_back(null_packet);
        return packets;
    }

    // Feeds frames one per call, as the CADU extractor does, and gathers the packets.
    std::vector<std::vector<uint8_t>> parse_frames(const std::vector<uint8_t> &frames, int out_max = 100 * TS)
    {
        dvbs2::BBFrameTSParser parser(FRAME_BITS);
        std::vector<uint8_t> all;
        std::vector<uint8_t> out(out_max > 0 ? out_max : 1);
        for (size_t k = 0; k + FRAME_BYTES <= frames.size(); k += FRAME_BYTES)
        {
            int n = parser.work(const_cast<uint8_t *>(frames.data()) + k, 1, out.data(), out_max);
            EXPECT_LE(n * TS, out_max);
            all.insert(all.end(), out.begin(), out.begin() + n * TS);
        }
        EXPECT_EQ(all.size() % TS, 0u);
        return split_packets(all, all.size() / TS);
    }

    // Every packet delivered must be a whole packet of the source, in source order.
    void expect_in_order_subsequence(const std::vector<std::vector<uint8_t>> &got, const std::vector<std::vector<uint8_t>> &src)
    {
        size_t j = 0;
        for (size_t i = 0; i < got.size(); i++)
        {
            while (j < src.size() && src[j] != got[i])
                j++;
            ASSERT_LT(j, src.size()) << "packet " << i << " is not a source packet";
            j++;
        }
    }
} // namespace

TEST(BBFrameTSParser, GivesBackTheTransportStream)
{
    std::vector<uint8_t> ts = read_file("mpeg_ts/sample.ts");
    std::vector<uint8_t> frames = read_file("dvbs2/bbframes.bin");
    ASSERT_EQ(ts.size() % TS, 0u);
    ASSERT_EQ(frames.size() % FRAME_BYTES, 0u);
    auto source = carried_packets(ts);

    auto got = parse_frames(frames);
    ASSERT_EQ(got.size(), source.size());
    for (size_t i = 0; i < source.size(); i++)
        ASSERT_EQ(got[i], source[i]) << "packet " << i;

    // The same frames handed over all at once give the same packets.
    dvbs2::BBFrameTSParser parser(FRAME_BITS);
    std::vector<uint8_t> out(200 * TS);
    int n = parser.work(frames.data(), frames.size() / FRAME_BYTES, out.data(), out.size());
    ASSERT_EQ(n, (int)source.size());
    EXPECT_TRUE(std::equal(ts.begin(), ts.end(), out.begin()));
}

TEST(BBFrameTSParser, HeaderChecks)
{
    std::vector<uint8_t> frames = read_file("dvbs2/bbframes.bin");
    ASSERT_GE(frames.size(), 3u * FRAME_BYTES);
    for (size_t k = 0; k < frames.size(); k += FRAME_BYTES)
        EXPECT_EQ(dvbs2::BBFrameTSParser::check_crc8(frames.data() + k, 80), 0) << "frame " << k / FRAME_BYTES;

    struct Damage
    {
        const char *what;
        int byte;
        uint8_t mask;
    };
    // Damage in frame 1's header: a CRC failure, a high-efficiency-mode CRC (CRC XOR 1),
    // and, with the CRC mended, a DFL that is not whole bytes and one beyond the frame.
    const Damage damages[] = {{"crc", 3, 0x01}, {"mode", 9, 0x01}};
    std::vector<uint8_t> ts = read_file("mpeg_ts/sample.ts");
    auto source = carried_packets(ts);
    auto clean = parse_frames(frames);
    for (const auto &d : damages)
    {
        auto bad = frames;
        bad[FRAME_BYTES + d.byte] ^= d.mask;
        auto got = parse_frames(bad);
        EXPECT_LT(got.size(), clean.size()) << d.what;
        expect_in_order_subsequence(got, source);
    }

    auto with_dfl = [&](int dfl_bits) {
        auto bad = frames;
        uint8_t *h = bad.data() + FRAME_BYTES;
        h[4] = dfl_bits >> 8;
        h[5] = dfl_bits & 0xFF;
        // Re-sign the header so only the DFL rule can reject it.
        int reg = 0;
        for (int i = 0; i < 9; i++)
        {
            reg ^= h[i];
            for (int b = 0; b < 8; b++)
                reg = (reg & 0x80) ? ((reg << 1) ^ 0xD5) & 0xFF : (reg << 1) & 0xFF;
        }
        h[9] = reg;
        EXPECT_EQ(dvbs2::BBFrameTSParser::check_crc8(h, 80), 0);
        return bad;
    };
    for (int dfl : {((frames[FRAME_BYTES + 4] << 8) | frames[FRAME_BYTES + 5]) - 4, FRAME_BITS - 80 + 8})
    {
        auto got = parse_frames(with_dfl(dfl));
        EXPECT_LT(got.size(), clean.size()) << "dfl " << dfl;
        expect_in_order_subsequence(got, source);
    }
}

TEST(BBFrameTSParser, CrcFailureSetsTransportErrorIndicator)
{
    std::vector<uint8_t> ts = read_file("mpeg_ts/sample.ts");
    std::vector<uint8_t> frames = read_file("dvbs2/bbframes.bin");
    auto clean = parse_frames(frames);
    ASSERT_EQ(clean.size(), carried_packets(ts).size());

    // Damage one payload byte in several places: inside a packet written straight out, and
    // in the last data bytes of frames, where the packet spans into the next frame.
    for (int frame : {0, 1, 2, 3, 4, 6, 7})
    {
        for (int at : {300, FRAME_BYTES - 1})
        {
            auto bad = frames;
            int dfl_bytes = ((bad[frame * FRAME_BYTES + 4] << 8) | bad[frame * FRAME_BYTES + 5]) / 8;
            int pos = at < 10 + dfl_bytes ? at : 10 + dfl_bytes - 1;
            bad[frame * FRAME_BYTES + pos] ^= 0x10;
            auto got = parse_frames(bad);
            ASSERT_EQ(got.size(), clean.size()) << "frame " << frame << " byte " << pos;
            int differing = 0;
            for (size_t i = 0; i < got.size(); i++)
            {
                if (got[i] == clean[i])
                    continue;
                differing++;
                // Either the damaged packet (flag set) or, when the damaged byte was a CRC
                // byte, the intact packet it belongs to (only the flag differs).
                EXPECT_TRUE(got[i][1] & 0x80) << "frame " << frame << " packet " << i;
            }
            EXPECT_EQ(differing, 1) << "frame " << frame << " byte " << pos;
        }
    }
}

TEST(BBFrameTSParser, SmallOutputGivesOnlyWholePackets)
{
    std::vector<uint8_t> ts = read_file("mpeg_ts/sample.ts");
    std::vector<uint8_t> frames = read_file("dvbs2/bbframes.bin");
    auto source = carried_packets(ts);
    for (int out_max : {0, 100, TS, TS + 187, 3 * TS + 5, 10 * TS})
    {
        auto got = parse_frames(frames, out_max);
        expect_in_order_subsequence(got, source);
        if (out_max >= TS)
            EXPECT_GT(got.size(), 0u) << out_max;
        else
            EXPECT_EQ(got.size(), 0u) << out_max;
    }
}

TEST(BBFrameTSParser, RejectsImpossibleFrameSize)
{
    for (int bits : {0, 80, 16001, -8})
        EXPECT_THROW(dvbs2::BBFrameTSParser p(bits), std::exception) << bits;
}
