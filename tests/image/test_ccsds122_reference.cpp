// The codec against streams and decoded images made by an independent CCSDS 122.0 codec
// (tests/data/ccsds122/README.md has their provenance and parameters).

#include "image/ccsds122/bpe.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // The tests append bare file names to this, so the trailing slash has to stay.
    const std::string DATA = std::string(TESSARY_TEST_DATA_DIR) + "/ccsds122/";

    // Lets unique_ptr release the codec's context through its own destroy function. A failed
    // ASSERT returns from the test body early, and the context is still released then.
    struct ContextDeleter
    {
        void operator()(bpe_context *ctx) const { bpe_context_destroy(ctx); }
    };
    using Context = std::unique_ptr<bpe_context, ContextDeleter>;

    // Receives an output that the codec hands back through a pointer and a size, and releases it
    // with free. If a call fails before setting the pointer it stays null, which free accepts.
    // bytes() makes a copy that may outlive the buffer.
    struct Buffer
    {
        uint8_t *data = nullptr;
        uint64_t size = 0;
        ~Buffer() { std::free(data); }
        std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data, data + size); }
    };

    // One row drives both tests. The image name gains ".raw" for the original pixels; the stream
    // name gains ".cc" for the coded data and, in lossy rows, ".dec.raw" for the reference's
    // decoded image.
    struct ReferenceCase
    {
        const char *id;
        const char *image;
        const char *stream;
        uint32_t width, height;
        int depth;
        bool is_signed;
        bool integer;
        uint32_t segment;
        // Bits per pixel. Zero marks a stream without a rate limit, whose fill flags the encoder
        // test leaves alone.
        float rate;
        bool optimal;
        uint32_t bitplane_stop, stage_stop;
        bool dc_stop;
        // Selects the decoder check: equality with the original image, or closeness to the
        // reference's own output. An integer transform alone is not enough: X2, X3 and X4 use it
        // but cut the stream short.
        bool lossless;
    };

    // Every stream the reference codec made, with the parameters it was given.
    const ReferenceCase CASES[] = {
        {"L1", "u8_64x64", "u8_64x64.int", 64, 64, 8, false, true, 16, 0, true, 0, 3, false, true},
        {"L2", "u12_128x96", "u12_128x96.int", 128, 96, 12, false, true, 50, 0, true, 0, 3, false, true},
        {"L3", "s16_256x256", "s16_256x256.int", 256, 256, 16, true, true, 256, 0, true, 0, 3, false, true},
        {"L4", "u8_100x37", "u8_100x37.int", 100, 37, 8, false, true, 32, 0, true, 0, 3, false, true},
        {"L5", "u8_17x128", "u8_17x128.int", 17, 128, 8, false, true, 16, 0, true, 0, 3, false, true},
        {"L6", "u8_16x64", "u8_16x64.int", 16, 64, 8, false, true, 16, 0, true, 0, 3, false, true},
        {"X1", "u8_64x64", "u8_64x64.int_heuristic", 64, 64, 8, false, true, 16, 0, false, 0, 3, false, true},
        {"X6", "u8_64x64", "u8_64x64.int_s32_heuristic", 64, 64, 8, false, true, 32, 0, false, 0, 3, false, true},
        {"X7", "u12_128x96", "u12_128x96.int_s32_heuristic", 128, 96, 12, false, true, 32, 0, false, 0, 3, false, true},
        {"F1", "u8_64x64", "u8_64x64.float_r1.0", 64, 64, 8, false, false, 16, 1.0f, true, 0, 3, false, false},
        {"F2", "u12_128x96", "u12_128x96.float_r2.0", 128, 96, 12, false, false, 50, 2.0f, true, 0, 3, false, false},
        {"F3", "s16_256x256", "s16_256x256.float_r3.0", 256, 256, 16, true, false, 256, 3.0f, true, 0, 3, false, false},
        {"F4", "u8_100x37", "u8_100x37.float_r1.5", 100, 37, 8, false, false, 20, 1.5f, true, 0, 3, false, false},
        {"F5", "u8_17x128", "u8_17x128.float_r1.0", 17, 128, 8, false, false, 16, 1.0f, true, 0, 3, false, false},
        {"F6", "u8_16x64", "u8_16x64.float_r1.0", 16, 64, 8, false, false, 16, 1.0f, true, 0, 3, false, false},
        {"X2", "u8_64x64", "u8_64x64.int_r2.0", 64, 64, 8, false, true, 16, 2.0f, true, 0, 3, false, false},
        {"X3", "u8_64x64", "u8_64x64.int_bp2_stage2", 64, 64, 8, false, true, 16, 0, true, 2, 1, false, false},
        {"X4", "u8_64x64", "u8_64x64.int_dcstop", 64, 64, 8, false, true, 16, 0, true, 0, 3, true, false},
        {"X5", "u8_64x64", "u8_64x64.float", 64, 64, 8, false, false, 16, 0, true, 0, 3, false, false},
    };

    // Prepares a context for encoding one row. The decoding test deliberately does not use it, so
    // that there the parameters can come only from the stream.
    Context configured(const ReferenceCase &c)
    {
        Context ctx(bpe_context_create());
        bpe_set_image_size(ctx.get(), c.width, c.height);
        bpe_set_pixel_depth(ctx.get(), c.depth);
        bpe_set_signed_pixels(ctx.get(), c.is_signed);
        bpe_set_wavelet_type(ctx.get(), c.integer);
        bpe_set_segment_size(ctx.get(), c.segment);
        bpe_set_bits_per_pixel(ctx.get(), c.rate);
        // One flag sets both the DC and the AC selection, so a row is either optimal or heuristic
        // throughout. The chosen options change the coded bits, so this must match how the
        // reference stream was made.
        bpe_set_opt_dc_select(ctx.get(), c.optimal);
        bpe_set_opt_ac_select(ctx.get(), c.optimal);
        bpe_set_bitplane_stop(ctx.get(), c.bitplane_stop);
        bpe_set_stage_stop(ctx.get(), c.stage_stop);
        bpe_set_dc_stop(ctx.get(), c.dc_stop);
        return ctx;
    }

    // Reads count bits, most significant first, where bit 0 is the top bit of byte 0. For the byte
    // 0xA5 (10100101), bit 1 and count 3 give 010, which is 2. The caller keeps the range inside
    // the vector and count at 32 or less.
    uint32_t bitsAt(const std::vector<uint8_t> &bytes, size_t bit, int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; i++, bit++)
            value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
        return value;
    }

    // The reference codec never sets UseFill, our encoder does with a byte limit (its
    // segments reach the limit either way, so only that header bit differs). Clears it in
    // every segment header of a rate-limited stream whose segments are all full.
    void clearFillFlags(std::vector<uint8_t> &stream)
    {
        size_t offset = 0;
        // Kept across iterations: a segment whose header has no Part 2 is stepped over with the
        // limit read last.
        uint32_t limit = 0;
        // The flags read first lie within the first three header bytes, at bits 1 and 21.
        while (offset + 3 <= stream.size())
        {
            const size_t bit = offset * 8;
            const bool end = bitsAt(stream, bit + 1, 1);
            const bool part2 = bitsAt(stream, bit + 21, 1);
            if (part2)
            {
                // Part 2 follows the 24 bits of Part 1A, and one byte later when the end-of-image
                // flag adds Part 1B.
                const size_t part2_bit = bit + 24 + (end ? 8 : 0);
                limit = bitsAt(stream, part2_bit, 27);
                // In a first segment that is not the last, Part 2 starts at bit 24, so the flag is
                // bit 59: byte 7, mask 0x10. The other bits of that byte stay as they were.
                const size_t fill = part2_bit + 35;
                stream[fill / 8] &= (uint8_t) ~(0x80 >> (fill % 8));
            }
            // Without a byte limit there is no distance to the next header, and adding zero would
            // loop forever.
            if (limit == 0)
                return;
            offset += limit;
        }
    }
} // namespace

TEST(Ccsds122Reference, DecodesEveryReferenceStream)
{
    for (const auto &c : CASES)
    {
        SCOPED_TRACE(c.id);
        const auto stream = test_support::readFileBytes(DATA + c.stream + ".cc");
        const auto original = test_support::readFileBytes(DATA + std::string(c.image) + ".raw");
        ASSERT_FALSE(stream.empty());
        // Left unconfigured, so the size, depth and sign checked below must have come from the
        // stream's header.
        Context ctx(bpe_context_create());
        Buffer pixels;
        ASSERT_EQ(bpe_decode(ctx.get(), stream.data(), stream.size(), &pixels.data, &pixels.size), 0);
        EXPECT_EQ(bpe_get_width(ctx.get()), c.width);
        EXPECT_EQ(bpe_get_height(ctx.get()), c.height);
        // A depth of 16 is reported as 0, while 8 and 12 come back unchanged.
        EXPECT_EQ(bpe_get_pixel_depth(ctx.get()), c.depth % 16);
        EXPECT_EQ(bpe_get_signed(ctx.get()), c.is_signed);
        if (c.lossless)
        {
            EXPECT_TRUE(pixels.bytes() == original);
            continue;
        }
        auto expected = test_support::readFileBytes(DATA + c.stream + ".dec.raw");
        const size_t bytes = c.depth > 8 ? 2 : 1;
        // The reference keeps the float transform's padding rows; only the image counts.
        expected.resize((size_t)c.width * c.height * bytes);
        // Must stop the test on a mismatch, because the loops below index both buffers by the same
        // positions.
        ASSERT_EQ(pixels.size, expected.size());
        // Returns one sample as an int. Two-byte samples are little-endian, and signed ones get
        // their sign through int16_t: the bytes FE FF form 65534, which becomes -2.
        auto sample = [&](const uint8_t *data, size_t index) -> int
        {
            if (bytes == 1)
                return data[index];
            const int v = data[2 * index] | data[2 * index + 1] << 8;
            return c.is_signed ? (int16_t)v : v;
        };
        // The reference decoder leaves the coefficients of padding columns out of the
        // float inverse transform; we keep them, which changes the last columns (for the
        // better). Elsewhere reconstruction may differ by rounding only.
        const uint32_t exact_columns = (c.width % 8 != 0 && !c.integer) ? (c.width & ~7u) - 8 : c.width;
        int worst = 0;
        double our_error = 0, reference_error = 0;
        for (uint32_t y = 0; y < c.height; y++)
            for (uint32_t x = 0; x < c.width; x++)
            {
                const size_t i = (size_t)y * c.width + x;
                const int ours = sample(pixels.data, i), theirs = sample(expected.data(), i), truth = sample(original.data(), i);
                // Columns from exact_columns on are judged by total error instead. At width 100
                // the float rows compare columns 0 to 87 directly and sum the errors of 88 to 99;
                // at width 17 only columns 0 to 7 are direct.
                if (x < exact_columns)
                    worst = std::max(worst, std::abs(ours - theirs));
                else
                {
                    // Measured against the original image and not against the reference, so that a
                    // better reconstruction can pass.
                    our_error += (double)(ours - truth) * (ours - truth);
                    reference_error += (double)(theirs - truth) * (theirs - truth);
                }
            }
        EXPECT_LE(worst, 1);
        // When no column was left out, both sums are still zero and this holds trivially.
        EXPECT_LE(our_error, reference_error);
    }
}

TEST(Ccsds122Reference, EncoderWritesTheReferenceStreams)
{
    for (const auto &c : CASES)
    {
        SCOPED_TRACE(c.id);
        const auto original = test_support::readFileBytes(DATA + std::string(c.image) + ".raw");
        const auto reference = test_support::readFileBytes(DATA + c.stream + ".cc");
        Context ctx = configured(c);
        Buffer stream;
        ASSERT_EQ(bpe_encode(ctx.get(), original.data(), original.size(), &stream.data, &stream.size), 0);
        auto ours = stream.bytes();
        if (c.rate != 0)
            clearFillFlags(ours);
        // The loop below is bounded by our size alone, so equal sizes must be established before
        // it indexes the reference.
        ASSERT_EQ(ours.size(), reference.size());
        size_t first = 0;
        while (first < ours.size() && ours[first] == reference[first])
            first++;
        // Reaching the end means that no byte differed. Otherwise the index locates the mismatch,
        // which tells more than two unequal vectors would.
        EXPECT_EQ(first, ours.size()) << "first difference at byte " << first;
    }
}
