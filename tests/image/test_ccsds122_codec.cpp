// The CCSDS 122.0 codec through its C interface: lossless round trips over depths, signs
// and awkward sizes, byte limits and output targets, segment layout, early ends and cut
// streams, transposed output, and hostile or malformed input.

#include "image/ccsds122/bpe.h"
#include "ccsds122_helpers.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace ccsds122_test;

namespace
{
    // What one segment header says. The limit and block count are the values in force: a header
    // that leaves out Part 2 or Part 3 takes them from an earlier one.
    struct Segment
    {
        bool end;
        bool part2, part3;
        uint32_t limit, blocks;
        size_t offset, header_bits;
    };

    // Bit 0 is the top bit of byte 0, and the first bit read becomes the highest of the result: 8
    // bits from bit 4 of 12 34 (hex) give 23. The count may be at most 32, and the caller keeps
    // the range inside the vector.
    uint32_t bitsAt(const std::vector<uint8_t> &bytes, size_t bit, int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; i++, bit++)
            value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
        return value;
    }

    // Segment headers of a stream whose segments are all exactly their byte limit.
    std::vector<Segment> filledSegments(const std::vector<uint8_t> &stream)
    {
        std::vector<Segment> segments;
        size_t offset = 0;
        uint32_t limit = 0, blocks = 0;
        // Three bytes are Part 1A, which holds the flags read first.
        while (offset + 3 <= stream.size())
        {
            Segment s{};
            s.offset = offset;
            const size_t bit = offset * 8;
            s.end = bitsAt(stream, bit + 1, 1);
            s.part2 = bitsAt(stream, bit + 21, 1);
            s.part3 = bitsAt(stream, bit + 22, 1);
            // Part 1A takes 24 bits, and the last segment adds the 8 bits of Part 1B. Part 2
            // therefore starts at bit 24 or 32 of the segment.
            size_t at = bit + 24 + (s.end ? 8 : 0);
            if (s.part2)
            {
                limit = bitsAt(stream, at, 27);
                // Part 2 is 40 bits long, of which the limit is the first 27, so Part 3 follows at
                // bit 64, or at 72 in the last segment.
                at += 40;
            }
            if (s.part3)
                blocks = bitsAt(stream, at, 20);
            s.limit = limit;
            s.blocks = blocks;
            segments.push_back(s);
            // A limit of 0 would never move the offset, and the loop would not end.
            if (limit == 0)
                break;
            // The next header is found by the limit alone, which is why the segments must fill it
            // exactly; one shorter segment would put every later read in the wrong place.
            offset += limit;
        }
        return segments;
    }

    // Compares bytes, not samples, so the figure is meaningful for 8-bit images only. Just the
    // common length counts: a short result is not punished, and callers that care check the size
    // first. The divisor is at least 1, so two empty inputs give 0.
    double meanSquaredError(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
    {
        double sum = 0;
        for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
            sum += ((double)a[i] - b[i]) * ((double)a[i] - b[i]);
        return sum / (double)std::max<size_t>(1, std::min(a.size(), b.size()));
    }
} // namespace

// Runs 3 depths, 2 signs, 9 sizes and 2 segment sizes, 108 round trips, each of which must return
// the very bytes that went in. With 256 blocks every size fits one segment; with 16, the 100 x 50
// image has 13 * 7 = 91 blocks and needs five full segments and a last one of 11.
TEST(Ccsds122Codec, IntegerWaveletIsLosslessAcrossDepthsSignsAndSizes)
{
    struct Size
    {
        uint32_t width, height;
    };
    // Multiples of 8 and not, widths below the standard's 17, a single row and column.
    const Size sizes[] = {{8, 8}, {64, 40}, {100, 50}, {17, 23}, {16, 64}, {9, 9}, {3, 30}, {1, 1}, {40, 1}};
    for (int depth : {8, 12, 16})
        for (bool is_signed : {false, true})
            for (Size size : sizes)
                for (uint32_t segment : {16u, 256u})
                {
                    // Names the combination in any failure below, as the loops share the same
                    // assertions.
                    SCOPED_TRACE(std::to_string(depth) + (is_signed ? " signed " : " unsigned ") + std::to_string(size.width) + "x" +
                                 std::to_string(size.height) + " S " + std::to_string(segment));
                    Settings s;
                    s.width = size.width;
                    s.height = size.height;
                    s.depth = depth;
                    s.is_signed = is_signed;
                    s.segment = segment;
                    // The seed follows depth and width, so the noise differs between them yet
                    // repeats on every run.
                    const auto image = testImage(size.width, size.height, depth, is_signed, depth + size.width);
                    std::vector<uint8_t> stream, decoded;
                    ASSERT_EQ(encode(s, image, stream), 0);
                    uint32_t width, height;
                    // Neither size nor depth nor sign is handed to decode, so all of them must
                    // come back from the headers.
                    ASSERT_EQ(decode(stream, decoded, &width, &height), 0);
                    EXPECT_EQ(width, size.width);
                    EXPECT_EQ(height, size.height);
                    EXPECT_TRUE(decoded == image);
                }
}

TEST(Ccsds122Codec, BigEndianSamplesKeepTheirBytes)
{
    Settings s;
    s.width = s.height = 16;
    s.depth = 16;
    s.is_signed = true;
    s.byte_order = 1;
    std::vector<uint8_t> image(16 * 16 * 2);
    for (size_t i = 0; i < image.size(); i += 2)
    {
        // Offsets divisible by 7 hold -2, whose bytes FF FE show a swap at once. The others run
        // from -3926 at offset 2 up to 14796 at offset 508 and stay within 16 bits.
        const int16_t v = (int16_t)(i % 7 == 0 ? -2 : (int)(i * 37) - 4000);
        image[i] = (uint8_t)((uint16_t)v >> 8);
        image[i + 1] = (uint8_t)v;
    }
    image[0] = 0xFF; // -2, most significant byte first
    image[1] = 0xFE;
    std::vector<uint8_t> stream, decoded;
    ASSERT_EQ(encode(s, image, stream), 0);
    // The null pointers skip the size outputs to reach the byte order, which must match the
    // encoder's for the bytes to agree.
    ASSERT_EQ(decode(stream, decoded, nullptr, nullptr, 1), 0);
    EXPECT_TRUE(decoded == image);
    EXPECT_EQ(decoded[0], 0xFF);
    EXPECT_EQ(decoded[1], 0xFE);
}

// The float wavelet rounds, so the bytes need not match. The test bounds the largest single error,
// which a mean would hide. The image has 13 * 5 = 65 blocks, giving segments of 32, 32 and 1.
TEST(Ccsds122Codec, FloatWaveletStaysCloseWithoutARate)
{
    Settings s;
    s.width = 100;
    s.height = 37;
    s.integer = false;
    s.segment = 32;
    const auto image = testImage(100, 37, 8, false, 5);
    std::vector<uint8_t> stream, decoded;
    ASSERT_EQ(encode(s, image, stream), 0);
    ASSERT_EQ(decode(stream, decoded), 0);
    // The loop below indexes both vectors by the image's size, so a short result must end the test
    // here.
    ASSERT_EQ(decoded.size(), image.size());
    int worst = 0;
    for (size_t i = 0; i < image.size(); i++)
        worst = std::max(worst, std::abs((int)decoded[i] - (int)image[i]));
    EXPECT_LE(worst, 2);
}

// Walks the coded stream by its own limits. The count of ten segments and the total size together
// show that no segment is shorter or longer than its limit.
TEST(Ccsds122Codec, EverySegmentIsExactlyItsByteLimit)
{
    // 2500 blocks in segments of 256: nine full ones and a last of 196 blocks whose header
    // carries Parts 2 and 3 again, with its own limit.
    Settings s;
    s.width = 400;
    s.height = 400;
    s.segment = 256;
    s.rate = 0.5f;
    const auto image = testImage(400, 400, 8, false, 9);
    std::vector<uint8_t> stream;
    ASSERT_EQ(encode(s, image, stream), 0);
    const auto segments = filledSegments(stream);
    ASSERT_EQ(segments.size(), 10u);
    for (size_t i = 0; i < 9; i++)
    {
        // 256 blocks * 64 pixels * 0.5 bits / 8 = 1024 bytes. Segments 1 to 8 carry no Part 2, so
        // their value is the one kept from segment 0.
        EXPECT_EQ(segments[i].limit, 1024u);
        EXPECT_EQ(segments[i].part2, i == 0);
        EXPECT_FALSE(segments[i].end);
    }
    EXPECT_TRUE(segments[9].end && segments[9].part2 && segments[9].part3);
    EXPECT_EQ(segments[9].blocks, 196u);
    // The last segment's share is smaller: 196 * 64 * 0.5 / 8 = 784 bytes.
    EXPECT_EQ(segments[9].limit, 784u);
    // That makes 10000 bytes, exactly 0.5 bits for each of the 160000 pixels.
    EXPECT_EQ(stream.size(), 9u * 1024 + 784);
    std::vector<uint8_t> decoded;
    ASSERT_EQ(decode(stream, decoded), 0);
    EXPECT_LT(meanSquaredError(decoded, image), 200.0);

    // Exactly two segments' worth of blocks: the second one repeats no Part 2 or 3.
    s.width = 128;
    // 16 * 32 = 512 blocks, so the last segment is as large as the first and the block count and
    // limit already in force still hold.
    s.height = 256;
    ASSERT_EQ(encode(s, testImage(128, 256, 8, false, 2), stream), 0);
    const auto two = filledSegments(stream);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(two[1].end);
    EXPECT_FALSE(two[1].part2 || two[1].part3);
}

// Gives a total size in place of a rate. The image has 32 * 32 = 1024 blocks, so the default 256
// per segment makes four segments that share the target equally.
TEST(Ccsds122Codec, OutputTargetSetsTheSegmentLimit)
{
    // 10000 bytes for 256 x 256 pixels: 1.2207 bits per pixel, 2500-byte segments.
    Settings s;
    s.width = s.height = 256;
    Context ctx = configured(s);
    bpe_set_max_output_bytes(ctx.get(), 10000);
    const auto image = testImage(256, 256, 8, false, 4);
    Buffer stream;
    ASSERT_EQ(bpe_encode(ctx.get(), image.data(), image.size(), &stream.data, &stream.size), 0);
    EXPECT_EQ(stream.size, 10000u);
    for (const auto &segment : filledSegments(stream.bytes()))
        EXPECT_EQ(segment.limit, 2500u);

    // One byte cannot hold the first header.
    Context tiny = configured(s);
    bpe_set_max_output_bytes(tiny.get(), 1);
    Buffer nothing;
    EXPECT_EQ(bpe_encode(tiny.get(), image.data(), image.size(), &nothing.data, &nothing.size), BPE_INVALID_RATE);
    // A refused call leaves the outputs as the Buffer set them up, so there is nothing to free.
    EXPECT_EQ(nothing.data, nullptr);
    EXPECT_EQ(nothing.size, 0u);
}

// The image has 91 blocks, so the last segment holds 11 rather than 16 and gets its own header
// values. Were these left in the context, the second stream would differ from the first.
TEST(Ccsds122Codec, ContextEncodesAgainWithTheSameSettings)
{
    // The segment loop changes the header record; a second call must not inherit that.
    Settings s;
    s.width = 100;
    s.height = 50;
    s.segment = 16;
    s.rate = 2.0f;
    Context ctx = configured(s);
    bpe_set_max_output_bytes(ctx.get(), 900);
    const auto image = testImage(100, 50, 8, false, 18);
    Buffer first, second;
    ASSERT_EQ(bpe_encode(ctx.get(), image.data(), image.size(), &first.data, &first.size), 0);
    ASSERT_EQ(bpe_encode(ctx.get(), image.data(), image.size(), &second.data, &second.size), 0);
    EXPECT_EQ(first.bytes(), second.bytes());
    std::vector<uint8_t> decoded;
    // Equal streams could still be equally broken; decoding one rules that out.
    EXPECT_EQ(decode(second.bytes(), decoded), 0);
}

// The byte limit of a segment depends on both rate and segment size: 16 * 64 * 1.0 / 8 = 128
// bytes. Context b sets the rate while the segment size is still the default, so a limit worked
// out inside the rate setter would be wrong there.
TEST(Ccsds122Codec, RateDoesNotDependOnTheOrderOfTheSetters)
{
    const auto image = testImage(64, 64, 8, false, 3);
    Buffer first, second;
    Context a = makeContext();
    bpe_set_image_size(a.get(), 64, 64);
    bpe_set_segment_size(a.get(), 16);
    bpe_set_bits_per_pixel(a.get(), 1.0f);
    ASSERT_EQ(bpe_encode(a.get(), image.data(), image.size(), &first.data, &first.size), 0);
    Context b = makeContext();
    bpe_set_image_size(b.get(), 64, 64);
    bpe_set_bits_per_pixel(b.get(), 1.0f);
    bpe_set_segment_size(b.get(), 16);
    ASSERT_EQ(bpe_encode(b.get(), image.data(), image.size(), &second.data, &second.size), 0);
    EXPECT_EQ(first.bytes(), second.bytes());
    // Four segments of 128 bytes, 512 in all.
    EXPECT_EQ(first.size, 64u * 64 / 8);
}

TEST(Ccsds122Codec, SegmentsBelowSixteenBlocksOnlyAtTheEnd)
{
    const auto image = testImage(64, 64, 8, false, 6);
    Settings s;
    s.segment = 10; // 64 blocks: the first segment is coded, then the size is refused
    std::vector<uint8_t> stream;
    EXPECT_EQ(encode(s, image, stream), BPE_INVALID_HEADER);
    // The part already coded is not handed out when a later segment is refused.
    EXPECT_TRUE(stream.empty());
    // Fewer blocks than 16 in the whole image: one segment, which decodes.
    s.width = s.height = 24;
    // 3 * 3 = 9 blocks, fewer than the segment size of 10 still set, so the first segment is also
    // the last and the minimum does not apply to it.
    const auto small = testImage(24, 24, 8, false, 6);
    ASSERT_EQ(encode(s, small, stream), 0);
    std::vector<uint8_t> decoded;
    ASSERT_EQ(decode(stream, decoded), 0);
    EXPECT_TRUE(decoded == small);
}

TEST(Ccsds122Codec, StreamCutAnywhereGivesTheImageSoFar)
{
    // One segment: every cut after the header gives the whole image, better as it grows.
    Settings s;
    s.width = s.height = 32;
    s.segment = 16;
    const auto image = testImage(32, 32, 8, false, 8);
    std::vector<uint8_t> stream;
    ASSERT_EQ(encode(s, image, stream), 0);
    double previous = 1e9;
    // Goes from the empty stream up to and including the whole one.
    for (size_t cut = 0; cut <= stream.size(); cut++)
    {
        std::vector<uint8_t> part(stream.begin(), stream.begin() + cut), decoded;
        const int rc = decode(part, decoded);
        // The full header is 3 + 1 + 5 + 3 + 8 = 20 bytes for Parts 1A, 1B, 2, 3 and 4. Without
        // all of it there is no image size to work from.
        if (cut < 20)
        {
            EXPECT_EQ(rc, BPE_BITSTREAM_ERROR) << "cut " << cut;
            continue;
        }
        ASSERT_EQ(rc, 0) << "cut " << cut;
        ASSERT_EQ(decoded.size(), image.size());
        const double error = meanSquaredError(decoded, image);
        if (cut % 32 == 0 || cut == stream.size())
        {
            // A few more bytes can make the error slightly worse for a while, so the check looks
            // at every 32nd cut and allows 5 percent plus 1. The starting value of 1e9 lets the
            // first one pass.
            EXPECT_LE(error, previous * 1.05 + 1) << "cut " << cut;
            previous = error;
        }
    }
    // The last cut is the complete stream, which must be lossless.
    EXPECT_EQ(previous, 0.0);

    // Several segments: a cut keeps the whole block rows decoded so far.
    s.width = 64;
    s.height = 64;
    s.segment = 16; // two block rows per segment
    const auto tall = testImage(64, 64, 8, false, 10);
    ASSERT_EQ(encode(s, tall, stream), 0);
    // The image makes four segments, so half of the bytes cannot hold them all.
    std::vector<uint8_t> part(stream.begin(), stream.begin() + stream.size() / 2), decoded;
    uint32_t width, height;
    ASSERT_EQ(decode(part, decoded, &width, &height), 0);
    EXPECT_EQ(width, 64u);
    EXPECT_GT(height, 0u);
    EXPECT_LT(height, 64u);
    // Rows are given back in whole blocks of 8, never in part.
    EXPECT_EQ(height % 8, 0u);
    // The first block row, 64 * 8 = 512 samples, must be exact even though later segments are
    // absent.
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + 64 * 8, tall.begin()));
}

// The stream is coded at up to 16 * 64 * 4 / 8 = 512 bytes a segment; at 0.5 bits per pixel the
// decoder's share is 64. The result must be coarser than the full decode but still the whole
// image, which the size check proves before the errors are compared.
TEST(Ccsds122Codec, DecodingRateReadsLessOfEachSegment)
{
    Settings s;
    s.width = s.height = 64;
    s.segment = 16;
    s.rate = 4.0f;
    const auto image = testImage(64, 64, 8, false, 12);
    std::vector<uint8_t> stream;
    ASSERT_EQ(encode(s, image, stream), 0);
    std::vector<uint8_t> full;
    ASSERT_EQ(decode(stream, full), 0);
    Context ctx = makeContext();
    bpe_set_bits_per_pixel(ctx.get(), 0.5f);
    Buffer coarse;
    ASSERT_EQ(bpe_decode(ctx.get(), stream.data(), stream.size(), &coarse.data, &coarse.size), 0);
    ASSERT_EQ(coarse.size, image.size());
    EXPECT_GT(meanSquaredError(coarse.bytes(), image), meanSquaredError(full, image));
    EXPECT_LT(meanSquaredError(coarse.bytes(), image), 400.0);
}

TEST(Ccsds122Codec, EarlyStopsDecode)
{
    const auto image = testImage(64, 64, 8, false, 13);
    struct Stop
    {
        int dc_stop;
        uint32_t plane, stage;
        // The bounds tighten as more of the coefficients are coded: 600, 40, then 10.
        double worst_mse;
    };
    // DC only; stop after stage 2 of bit 2; stop at stage 1 of the lowest plane.
    for (Stop stop : {Stop{1, 0, 3, 600}, Stop{0, 2, 1, 40}, Stop{0, 0, 0, 10}})
    {
        Context ctx = configured(Settings{});
        bpe_set_dc_stop(ctx.get(), stop.dc_stop);
        bpe_set_bitplane_stop(ctx.get(), stop.plane);
        bpe_set_stage_stop(ctx.get(), stop.stage);
        Buffer stream;
        ASSERT_EQ(bpe_encode(ctx.get(), image.data(), image.size(), &stream.data, &stream.size), 0);
        std::vector<uint8_t> decoded;
        // The decoder is told nothing of the stops and has to cope from the stream alone.
        ASSERT_EQ(decode(stream.bytes(), decoded), 0);
        EXPECT_LT(meanSquaredError(decoded, image), stop.worst_mse) << stop.dc_stop << "/" << stop.plane << "/" << stop.stage;
    }
}

TEST(Ccsds122Codec, LossyTwelveBitSamplesStayInRange)
{
    Settings s;
    s.width = s.height = 64;
    s.depth = 12;
    s.integer = false;
    s.rate = 0.3f;
    std::vector<uint8_t> image(64 * 64 * 2);
    for (size_t i = 0; i < image.size() / 2; i++)
    {
        // Neighbours jump between both ends of the range, and the low rate cannot keep that
        // detail, so reconstructed values land outside 0 to 4095 before they are limited.
        const uint16_t v = (i / 64 + i % 64) % 2 ? 4095 : 0; // a checkerboard overshoots
        image[2 * i] = (uint8_t)v;
        image[2 * i + 1] = (uint8_t)(v >> 8);
    }
    std::vector<uint8_t> stream, decoded;
    ASSERT_EQ(encode(s, image, stream), 0);
    ASSERT_EQ(decode(stream, decoded), 0);
    // One comparison covers both ends: 4096 exceeds the bound directly, and a negative value such
    // as -1 reads as 65535.
    for (size_t i = 0; i < decoded.size(); i += 2)
        ASSERT_LE(decoded[i] | decoded[i + 1] << 8, 4095);
}

// The encoder is never asked to transpose. The test sets the flag in the finished header, so the
// coded samples stay the same and only the decoder's output order changes.
TEST(Ccsds122Codec, TransposedStreamsComeBackTransposed)
{
    Settings s;
    s.width = 64;
    s.height = 40;
    const auto image = testImage(64, 40, 8, false, 14);
    std::vector<uint8_t> stream;
    ASSERT_EQ(encode(s, image, stream), 0);
    // TransposeImg is bit 28 of Part 4 (after Parts 1A, 1B, 2 and 3 of the only segment).
    const size_t bit = (3 + 1 + 5 + 3) * 8 + 28;
    // (3 + 1 + 5 + 3) * 8 + 28 = 124, which is byte 15, mask 08.
    stream[bit / 8] |= (uint8_t)(0x80 >> (bit % 8));
    std::vector<uint8_t> decoded;
    uint32_t width, height;
    ASSERT_EQ(decode(stream, decoded, &width, &height), 0);
    // 64 rows of 40 samples, and the getters say so.
    EXPECT_EQ(width, 40u);
    EXPECT_EQ(height, 64u);
    ASSERT_EQ(decoded.size(), image.size());
    // Sample (x, y) moves to row x, column y, and a row is now 40 samples long.
    for (uint32_t y = 0; y < 40; y++)
        for (uint32_t x = 0; x < 64; x++)
            ASSERT_EQ(decoded[(size_t)x * 40 + y], image[(size_t)y * 64 + x]);
}

// Each case breaks one condition and must fail with its code while the outputs stay untouched. The
// zero sides come with a full-length buffer, so the refusal can only be due to the size itself.
TEST(Ccsds122Codec, EncoderChecksItsInput)
{
    const auto image = testImage(64, 64, 8, false, 15);
    struct Case
    {
        uint32_t width, height;
        uint64_t bytes;
        int expected;
    };
    const Case cases[] = {
        {0, 64, image.size(), BPE_INVALID_IMAGE_SIZE},
        {64, 0, image.size(), BPE_INVALID_IMAGE_SIZE},
        {64, 64, image.size() - 1, BPE_INVALID_IMAGE_SIZE}, // buffer shorter than the image
        {1u << 20, 1, 1u << 20, BPE_INVALID_IMAGE_SIZE},    // wider than the width field
    };
    for (const auto &c : cases)
    {
        Context ctx = makeContext();
        bpe_set_image_size(ctx.get(), c.width, c.height);
        Buffer stream;
        // At least one byte, so that data() has real storage behind it; the null pointer gets its
        // own check at the end.
        std::vector<uint8_t> pixels(std::max<uint64_t>(c.bytes, 1));
        EXPECT_EQ(bpe_encode(ctx.get(), pixels.data(), c.bytes, &stream.data, &stream.size), c.expected) << c.width << "x" << c.height;
        EXPECT_EQ(stream.data, nullptr);
        EXPECT_EQ(stream.size, 0u);
    }
    Context ctx = makeContext();
    bpe_set_image_size(ctx.get(), 64, 64);
    Buffer stream;
    EXPECT_EQ(bpe_encode(ctx.get(), nullptr, 0, &stream.data, &stream.size), BPE_INVALID_IMAGE_SIZE);
}

TEST(Ccsds122Codec, MalformedHeadersGiveInvalidHeader)
{
    Settings s;
    s.segment = 16;
    const auto image = testImage(64, 64, 8, false, 16);
    std::vector<uint8_t> stream;
    // Four segments of 16 blocks: the first is not the last, so it has no Part 1B and the offsets
    // below are 8 bits lower than in a one-segment stream.
    ASSERT_EQ(encode(s, image, stream), 0);
    // Bit offsets in the first segment: Part 2 from 24, Part 3 from 64, Part 4 from 88.
    struct Patch
    {
        const char *what;
        size_t bit;
        int count;
        uint32_t value;
    };
    const Patch patches[] = {
        {"image width 0", 88 + 8, 20, 0},
        {"8 blocks in a segment that is not the last", 64, 20, 8},
        {"2^20 - 1 blocks in 3 KB", 64, 20, 0xFFFFF},
        {"pixel depth above 16 bits", 88 + 2, 1, 1},
        {"code words above 32 bits", 88 + 31, 1, 1},
        {"no DC bits", 10, 5, 0},
    };
    for (const auto &p : patches)
    {
        // Every patch starts from the good stream again, so a refusal is due to that patch alone.
        auto bad = stream;
        for (int i = 0; i < p.count; i++)
        {
            const size_t bit = p.bit + i;
            const bool one = (p.value >> (p.count - 1 - i)) & 1;
            // Clears the bit, then sets it if wanted, highest bit of the value first. The value 8
            // in 20 bits from bit 64 sets only bit 80.
            bad[bit / 8] = (uint8_t)((bad[bit / 8] & ~(0x80 >> (bit % 8))) | (one ? 0x80 >> (bit % 8) : 0));
        }
        std::vector<uint8_t> decoded;
        EXPECT_EQ(decode(bad, decoded), BPE_INVALID_HEADER) << p.what;
        EXPECT_TRUE(decoded.empty()) << p.what;
    }
}

// The first half checks the built-in bound on decoded blocks against 400 bytes of repeated
// headers, the second half the setter that moves this bound.
TEST(Ccsds122Codec, ShortHostileStreamCannotClaimAHugeImage)
{
    // Part 1A..4 of a segment claiming 2^20 blocks under a 20-byte limit, repeated: each
    // segment is cut by its limit at once, so the blocks pile up without data.
    std::vector<uint8_t> header = {0x80, 0x04, 0x07, 0x00, 0x00, 0x02, 0x80, 0x60, 0xFF, 0xFF, 0xF0,
                                   0x88, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::vector<uint8_t> stream;
    for (int i = 0; i < 20; i++)
        stream.insert(stream.end(), header.begin(), header.end());
    test_support::ThreadCpuTimer cpu;
    std::vector<uint8_t> decoded;
    EXPECT_EQ(decode(stream, decoded), BPE_INVALID_HEADER);
    // The refusal has to come before work is spent on all the claimed blocks.
    EXPECT_LT(cpu.seconds(), 2.0);

    // A caller that expects a big image can allow it.
    Settings s;
    s.width = s.height = 64;
    s.rate = 0.05f; // 25-byte segment
    s.integer = false;
    std::vector<uint8_t> small_stream;
    ASSERT_EQ(encode(s, testImage(64, 64, 8, false, 17), small_stream), 0);
    Context ctx = makeContext();
    // The image has 8 * 8 = 64 blocks, so a bound of 32 refuses it and 64, the exact count, is
    // accepted. The same context is used for both calls, so a refusal must leave it usable.
    bpe_set_max_decoded_blocks(ctx.get(), 32);
    Buffer out;
    EXPECT_EQ(bpe_decode(ctx.get(), small_stream.data(), small_stream.size(), &out.data, &out.size), BPE_INVALID_HEADER);
    bpe_set_max_decoded_blocks(ctx.get(), 64);
    EXPECT_EQ(bpe_decode(ctx.get(), small_stream.data(), small_stream.size(), &out.data, &out.size), 0);
}

// Each thread codes an image of its own width, 48, 56, 64 or 72, so any state shared between
// contexts would show as a wrong size or wrong samples.
TEST(Ccsds122Codec, ContextsWorkOnSeveralThreadsAtOnce)
{
    std::vector<std::thread> threads;
    // Whole ints rather than bool: vector<bool> packs its elements into shared words, and threads
    // writing neighbouring ones would race.
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t, &ok]
                             {
                                 Settings s;
                                 s.width = 48 + 8 * t;
                                 s.height = 40;
                                 s.segment = 16;
                                 const auto image = testImage(s.width, s.height, 8, false, t);
                                 std::vector<uint8_t> stream, decoded;
                                 // Compared here because the next decode overwrites the vector.
                                 ok[t] = encode(s, image, stream) == 0 && decode(stream, decoded) == 0 && decoded == image;
                                 // A failure on one thread unwinds only that thread's call.
                                 std::vector<uint8_t> garbage(stream.begin(), stream.begin() + 5);
                                 // Five bytes are less than the 20-byte header, so this call has
                                 // to fail while other threads may be in the middle of theirs.
                                 ok[t] &= decode(garbage, decoded) == BPE_BITSTREAM_ERROR; });
    // The results may be read only after every thread has been joined.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(ok, std::vector<int>(4, 1));
}
