/*
 * Feeds ax25::HDLCDeframer with line bits, one bit per byte, and compares the payloads it returns.
 * The fixture test unpacks and NRZI-decodes a stored line, then passes it to work() in pieces of
 * several sizes. The other test builds its input with framed(), which adds the FCS, stuffed zeros
 * and flags, so that one bit or one length can be varied at a time. A deframer keeps state between
 * calls to work(), so runs that must not affect each other get their own object.
 */
#include "common/codings/differential.h"
#include "common/codings/hdlc/hdlc_deframer.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    std::string hdlc_data(const std::string &name) { return std::string(TESSARY_TEST_DATA_DIR) + "/codings/hdlc/" + name; }

    // The fixture's line bits, NRZI-decoded into one bit per byte.
    std::vector<uint8_t> decoded_line_bits()
    {
        std::vector<uint8_t> packed = test_support::readFileBytes(hdlc_data("line.bin"));
        std::vector<uint8_t> bits;
        // Bits leave each packed byte highest first, so 0x82 gives 1 0 0 0 0 0 1 0; framed() sends
        // the lowest bit first.
        for (uint8_t byte : packed)
            for (int i = 7; i >= 0; i--)
                bits.push_back((byte >> i) & 1);
        diff::NRZIDiff nrzi;
        // Decoding is in place and in one call, since an NRZI bit depends on the level before it.
        nrzi.decode_bits(bits.data(), (int)bits.size());
        return bits;
    }

    std::vector<std::vector<uint8_t>> expected_frames()
    {
        std::ifstream f(hdlc_data("frames.txt"));
        std::vector<std::vector<uint8_t>> frames;
        std::string hex;
        while (f >> hex)
        {
            std::vector<uint8_t> frame;
            // Two digits make a byte; a single digit left at the end is dropped.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                frame.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
            frames.push_back(frame);
        }
        return frames;
    }

    // Frame bits as sent: FCS appended (LSB byte first), bits LSB first, zero stuffing,
    // with flags around. The FCS is taken from an independent bitwise CRC.
    std::vector<uint8_t> framed(const std::vector<uint8_t> &payload, int flip_bit = -1)
    {
        uint16_t reg = 0xFFFF;
        for (uint8_t byte : payload)
        {
            reg ^= byte;
            for (int i = 0; i < 8; i++)
                reg = (reg & 1) ? (reg >> 1) ^ 0x8408 : reg >> 1;
        }
        reg ^= 0xFFFF;
        std::vector<uint8_t> bytes = payload;
        bytes.push_back(reg & 0xFF);
        bytes.push_back(reg >> 8);
        const uint8_t flag[] = {0, 1, 1, 1, 1, 1, 1, 0};
        std::vector<uint8_t> bits(flag, flag + 8);
        int ones = 0, n = 0;
        // n counts bits before stuffing, so flip_bit addresses payload and FCS bits: 20 is bit 4
        // of payload byte 2, and 11 * 8 + 3 = 91 is bit 3 of the first FCS byte. The default -1
        // matches none.
        for (uint8_t byte : bytes)
            for (int i = 0; i < 8; i++, n++)
            {
                uint8_t b = (byte >> i) & 1;
                if (n == flip_bit)
                    b ^= 1;
                bits.push_back(b);
                ones = b ? ones + 1 : 0;
                // A zero after five ones keeps the six ones of a flag out of the data. The flip
                // comes first, so a damaged frame is still stuffed correctly and has to be caught
                // by its FCS.
                if (ones == 5)
                {
                    bits.push_back(0);
                    ones = 0;
                }
            }
        bits.insert(bits.end(), flag, flag + 8);
        return bits;
    }
} // namespace

// A line made by an independent framer (see make_hdlc.py): exactly the good frames come
// out, however the bits are split between calls.
TEST(Hdlc, IndependentFramerFixture)
{
    auto bits = decoded_line_bits();
    auto expected = expected_frames();
    // A missing or cut fixture file would give fewer frames, and two empty lists would compare
    // equal.
    ASSERT_EQ(expected.size(), 12u);
    for (int chunk : {(int)bits.size(), 1, 7, 100, 1001})
    {
        ax25::HDLCDeframer deframer(8, 400);
        std::vector<std::vector<uint8_t>> got;
        for (size_t i = 0; i < bits.size(); i += chunk)
        {
            int n = std::min<int>(chunk, (int)(bits.size() - i));
            for (auto &f : deframer.work(bits.data() + i, n))
                got.push_back(f);
        }
        EXPECT_EQ(got, expected) << "chunk " << chunk;
    }
}

TEST(Hdlc, FrameChecks)
{
    const std::vector<uint8_t> payload = {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x03, 0xF0, 'h', 'i'};
    struct Case
    {
        const char *what;
        std::vector<uint8_t> bits;
        int min_bytes;
        size_t frames;
    };
    // The minimum includes the two FCS bytes: 11 payload bytes make 13, so 13 accepts the frame
    // and 14 drops it.
    const Case cases[] = {
        {"good frame", framed(payload), 4, 1},
        {"payload bit flipped", framed(payload, 20), 4, 0},
        {"FCS bit flipped", framed(payload, (int)payload.size() * 8 + 3), 4, 0},
        {"shorter than the minimum", framed(payload), 14, 0},
        {"exactly the minimum", framed(payload), 13, 1},
        {"back-to-back flags", {0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0}, 2, 0},
    };
    for (const auto &c : cases)
    {
        ax25::HDLCDeframer deframer(c.min_bytes, 64);
        auto bits = c.bits;
        auto got = deframer.work(bits.data(), (int)bits.size());
        ASSERT_EQ(got.size(), c.frames) << c.what;
        if (c.frames)
        {
            EXPECT_EQ(got[0], payload) << c.what;
        }
    }

    // Longer than the buffer: dropped, and the deframer still takes the next frame.
    ax25::HDLCDeframer deframer(4, 16);
    auto bits = framed(std::vector<uint8_t>(40, 0x55));
    // The 11-byte payload is cut to ten here, 12 with the FCS, which fits the buffer of 16; the 42
    // bytes before it do not.
    auto more = framed(payload.size() > 14 ? payload : std::vector<uint8_t>(payload.begin(), payload.begin() + 10));
    bits.insert(bits.end(), more.begin(), more.end());
    auto got = deframer.work(bits.data(), (int)bits.size());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::vector<uint8_t>(payload.begin(), payload.begin() + 10));

    // A long idle run of ones, then a frame: still found.
    ax25::HDLCDeframer idle(4, 64);
    std::vector<uint8_t> ones(100000, 1);
    EXPECT_TRUE(idle.work(ones.data(), (int)ones.size()).empty());
    // The count of ones has to stop growing while the line idles, however long the run is.
    EXPECT_LE(idle.ones, 8);
    auto frame = framed(payload);
    EXPECT_EQ(idle.work(frame.data(), (int)frame.size()).size(), 1u);

    // A minimum of 2 is accepted above, but 1 is less than the FCS alone; in the second call the
    // buffer is smaller than the minimum.
    EXPECT_THROW(ax25::HDLCDeframer(1, 10), std::exception);
    EXPECT_THROW(ax25::HDLCDeframer(8, 4), std::exception);
}
