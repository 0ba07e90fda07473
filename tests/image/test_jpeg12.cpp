// Our 12-bit JPEG stream decoder: streams from dcmtk against dcmdjpeg, and damaged streams in
// both modes.

#include "image/io/image_io.h"
#include "image_io_pattern.h"
#include "libs/jpeg12/jpeg12.h"

#include "support/files.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace corvane::image;
using namespace image_io_test;

namespace
{
    std::vector<uint8_t> bytesOf(const char *name) { return test_support::readFileBytes(fixture(name)); }

    // Largest absolute difference between the first n samples of two sequences.
    template <typename A, typename B>
    int maxDifference(const A &a, const B &b, size_t n)
    {
        // Neither length is checked, so both sequences must hold at least n samples. The casts to
        // int come before the subtraction so that unsigned samples cannot wrap.
        int worst = 0;
        for (size_t i = 0; i < n; i++)
            worst = std::max(worst, std::abs((int)a[i] - (int)b[i]));
        return worst;
    }
} // namespace

TEST(Jpeg12, TwelveBitStreamMatchesDcmdjpegWithinOne)
{
    std::vector<uint8_t> stream = bytesOf("grey12.jpg");
    std::vector<uint8_t> raw = bytesOf("grey12.jpg.raw"); // little-endian words
    const size_t n = (size_t)fixture_width * fixture_height;
    // The loop below reads byte 2 * i + 1 of each word, so a raw file of another size has to stop
    // the test here.
    ASSERT_EQ(raw.size(), n * 2);
    std::vector<int> reference(n);
    // The low byte comes first and the shift binds tighter than the or: bytes 0x34, 0x0A give
    // 0x0A34 = 2612.
    for (size_t i = 0; i < n; i++)
        reference[i] = raw[2 * i] | raw[2 * i + 1] << 8;

    Image img = decompress_jpeg12(stream.data(), (int)stream.size(), false);
    ASSERT_EQ(img.depth(), 16);
    ASSERT_EQ(img.width(), (size_t)fixture_width);
    ASSERT_EQ(img.height(), (size_t)fixture_height);
    std::vector<int> ours(n);
    for (size_t i = 0; i < n; i++)
    {
        // The 12-bit samples sit in the upper bits of a 16-bit image, so 4095 is stored as 65520.
        // The lower four bits must be 0, and shifting by four brings back the decoder's value.
        ASSERT_EQ(img.get(i) & 15, 0);
        ours[i] = img.get(i) >> 4;
    }
    // Two decoders may round the inverse transform differently, so a difference of one is allowed.
    EXPECT_LE(maxDifference(ours, reference, n), 1);

    // An 8-bit stream is not a 12-bit one, and the other way round.
    std::vector<uint8_t> eight = bytesOf("grey8.jpg");
    jpeg12::Decoded refused;
    EXPECT_FALSE(jpeg12::decode(eight.data(), eight.size(), {}, refused));
    EXPECT_TRUE(isEmpty(decompress_jpeg12(eight.data(), (int)eight.size(), false)));
    // Ignoring errors covers damaged data only; a stream of the wrong sample depth still gives an
    // empty image.
    EXPECT_TRUE(isEmpty(decompress_jpeg12(eight.data(), (int)eight.size(), true)));
    EXPECT_TRUE(isEmpty(decompress_jpeg(stream.data(), (int)stream.size(), false)));
}

TEST(Jpeg12, IgnoreModeKeepsTheRowsAroundDamage)
{
    struct Case
    {
        const char *name;
        int height;
    } cases[] = {{"grey12_restart.jpg", 40}};
    for (const Case &c : cases)
    {
        std::vector<uint8_t> stream = bytesOf(c.name);
        jpeg12::Decoded clean;
        ASSERT_TRUE(jpeg12::decode(stream.data(), stream.size(), {}, clean)) << c.name;
        ASSERT_EQ(clean.height, c.height);

        // Garble the second restart interval (MCU row 1: rows 8 to 15).
        size_t rst0 = 0, rst1 = 0;
        // Within entropy-coded data a 0xFF byte is followed by a stuffed 0, so 0xFF 0xD0 and 0xFF
        // 0xD1 there can only be the first two restart markers. They enclose the second interval.
        for (size_t i = 0; i + 1 < stream.size(); i++)
        {
            if (stream[i] == 0xFF && stream[i + 1] == 0xD0)
                rst0 = i;
            if (stream[i] == 0xFF && stream[i + 1] == 0xD1)
                rst1 = i;
        }
        // Makes sure that the markers were found in this order with enough bytes between them to
        // damage.
        ASSERT_GT(rst1, rst0 + 8) << c.name;
        std::vector<uint8_t> damaged = stream;
        // Starts after the two marker bytes and one data byte, and stops short of the last data
        // byte, so both markers survive and the decoder can pick up again at the second. A
        // computed 0xFF is replaced by 0x12 because it could form a marker of its own.
        for (size_t i = rst0 + 3; i < rst1 - 1; i++)
            damaged[i] = (uint8_t)(i * 37 + 0x5A) == 0xFF ? 0x12 : (uint8_t)(i * 37 + 0x5A);

        jpeg12::Decoded strict, lenient;
        EXPECT_FALSE(jpeg12::decode(damaged.data(), damaged.size(), {}, strict)) << c.name;
        jpeg12::DecodeOptions ignore;
        ignore.ignore_errors = true;
        ASSERT_TRUE(jpeg12::decode(damaged.data(), damaged.size(), ignore, lenient)) << c.name;
        EXPECT_GE(lenient.damaged_intervals, 1) << c.name;
        const size_t w = (size_t)clean.width;
        for (int y = 0; y < clean.height; y++)
        {
            // The damaged rows may hold anything. The others must match exactly, since a restart
            // marker resets the DC prediction and no error carries over into the next interval.
            if (y >= 8 && y < 16)
                continue;
            for (size_t x = 0; x < w; x++)
                ASSERT_EQ(lenient.samples[y * w + x], clean.samples[y * w + x]) << c.name << " row " << y;
        }

        // Through the image API too: never empty in ignore mode.
        Image img = decompress_jpeg12(damaged.data(), (int)damaged.size(), true);
        EXPECT_EQ(img.height(), (size_t)c.height);
        EXPECT_TRUE(isEmpty(decompress_jpeg12(damaged.data(), (int)damaged.size(), false)));
    }
}

TEST(Jpeg12, TruncatedAndHostileStreamsAreRefused)
{
    std::vector<uint8_t> stream = bytesOf("grey12.jpg");
    jpeg12::Decoded out;
    std::string error;

    // Cut inside the entropy-coded data: normal mode refuses, ignore mode keeps the top.
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + (long)stream.size() * 3 / 4);
    EXPECT_FALSE(jpeg12::decode(cut.data(), cut.size(), {}, out, &error));
    EXPECT_FALSE(error.empty());
    jpeg12::DecodeOptions ignore;
    ignore.ignore_errors = true;
    EXPECT_TRUE(jpeg12::decode(cut.data(), cut.size(), ignore, out));

    // Each stream breaks one thing. The segment claims 0x4000 bytes with a single one left, the
    // huge frame asks for 65535 by 65535 samples, and the Huffman table lists three codes of one
    // bit where only two exist.
    struct Case
    {
        const char *why;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"not JPEG", {'q', 'o', 'i', 'f', 0, 0}},
        {"only SOI", {0xFF, 0xD8}},
        {"segment past the end", {0xFF, 0xD8, 0xFF, 0xDB, 0x40, 0x00, 0x00}},
        {"progressive", {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x0B, 12, 0, 8, 0, 8, 1, 1, 0x11, 0}},
        {"huge frame", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 12, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0x11, 0, 0xFF, 0xD9}},
        {"zero height", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 12, 0, 0, 0, 8, 1, 1, 0x11, 0}},
        {"overfull Huffman table", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x16, 0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}},
        {"scan before frame", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0}},
    };
    jpeg12::DecodeOptions small;
    // Limits the decoder to 16 MiB in the first call of each round; the ignore options keep their
    // default limit.
    small.max_bytes = 1 << 24;
    for (const Case &c : cases)
    {
        EXPECT_FALSE(jpeg12::decode(c.bytes.data(), c.bytes.size(), small, out)) << c.why;
        // The same out has been through the earlier decodes, so this also checks that a refused
        // stream leaves no old samples behind.
        EXPECT_TRUE(out.samples.empty()) << c.why;
        // Ignore mode must refuse these too, since none of them contains a picture to save.
        EXPECT_FALSE(jpeg12::decode(c.bytes.data(), c.bytes.size(), ignore, out)) << c.why;
    }
    EXPECT_TRUE(isEmpty(decompress_jpeg(nullptr, 0, true)));
}

