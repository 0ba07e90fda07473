/*
 * Wraps the codec's C interface for the tests. A Settings value goes through configured into a new
 * context; encode and decode each run on a context of their own, copy the result into a vector,
 * and let the owning types release context and buffer at return. No state passes from one call to
 * the next, so decode learns the image's shape from the stream alone. testImage makes the pixels
 * that go in.
 */
#pragma once

// Small helpers shared by the CCSDS 122.0 tests: owned contexts and buffers, and a
// one-call encode and decode.

#include "image/ccsds122/bpe.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ccsds122_test
{
    struct ContextDeleter
    {
        void operator()(bpe_context *ctx) const { bpe_context_destroy(ctx); }
    };
    using Context = std::unique_ptr<bpe_context, ContextDeleter>;

    inline Context makeContext() { return Context(bpe_context_create()); }

    // A buffer the codec allocated with malloc.
    struct Buffer
    {
        // Null with size 0 is the resting state: free ignores it and bytes gives an empty vector.
        uint8_t *data = nullptr;
        uint64_t size = 0;
        Buffer() = default;
        // A copy would free the same block a second time.
        Buffer(const Buffer &) = delete;
        ~Buffer() { std::free(data); }
        std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data, data + size); }
    };

    struct Settings
    {
        uint32_t width = 64, height = 64;
        int depth = 8;
        bool is_signed = false;
        bool integer = true;
        uint32_t segment = 256;
        // Bits per pixel. At 0.5, a segment of 256 blocks is limited to 256 * 64 * 0.5 / 8 = 1024
        // bytes; the lossless tests leave it at 0.
        float rate = 0;
        int byte_order = 0;
    };

    inline Context configured(const Settings &s)
    {
        Context ctx = makeContext();
        bpe_set_image_size(ctx.get(), s.width, s.height);
        bpe_set_pixel_depth(ctx.get(), s.depth);
        bpe_set_signed_pixels(ctx.get(), s.is_signed);
        bpe_set_wavelet_type(ctx.get(), s.integer);
        bpe_set_segment_size(ctx.get(), s.segment);
        bpe_set_bits_per_pixel(ctx.get(), s.rate);
        bpe_set_byte_order(ctx.get(), s.byte_order);
        return ctx;
    }

    inline int encode(const Settings &s, const std::vector<uint8_t> &pixels, std::vector<uint8_t> &stream)
    {
        Context ctx = configured(s);
        Buffer out;
        int rc = bpe_encode(ctx.get(), pixels.data(), pixels.size(), &out.data, &out.size);
        // Copied whatever rc says, so a call that produced nothing also empties the caller's old
        // stream.
        stream = out.bytes();
        return rc;
    }

    inline int decode(const std::vector<uint8_t> &stream, std::vector<uint8_t> &pixels, uint32_t *width = nullptr,
                      uint32_t *height = nullptr, int byte_order = 0)
    {
        Context ctx = makeContext();
        // Set on the new context each time: a caller that encoded with another order must pass it
        // here again.
        bpe_set_byte_order(ctx.get(), byte_order);
        Buffer out;
        int rc = bpe_decode(ctx.get(), stream.data(), stream.size(), &out.data, &out.size);
        pixels = out.bytes();
        // Asked only after decoding, since a cut stream may give fewer rows and a transposed one
        // swaps the sides.
        if (width)
            *width = bpe_get_width(ctx.get());
        if (height)
            *height = bpe_get_height(ctx.get());
        return rc;
    }

    // Deterministic test image: gradients, a bright square and noise, in the sample
    // layout of the codec (one or two little-endian bytes per sample).
    inline std::vector<uint8_t> testImage(uint32_t width, uint32_t height, int depth, bool is_signed, uint32_t seed = 1)
    {
        const bool wide = depth > 8;
        const int64_t low = is_signed ? -(int64_t(1) << (depth - 1)) : 0;
        const int64_t high = is_signed ? (int64_t(1) << (depth - 1)) - 1 : (int64_t(1) << depth) - 1;
        std::vector<uint8_t> out((size_t)width * height * (wide ? 2 : 1));
        // A xorshift generator never leaves zero; the + 1 lets seed 0 start at 1.
        uint32_t r = seed * 2654435761u + 1;
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++)
            {
                r ^= r << 13;
                r ^= r >> 17;
                r ^= r << 5;
                const int64_t span = high - low;
                // For unsigned depth 8 the span is 255: x adds up to about half of it, y up to
                // about a third, noise 0 to 15.
                int64_t v = low + span * x / (width + 1) / 2 + span * y / (height + 1) / 3 + (int64_t)(r % (uint32_t)(span / 16 + 1));
                if (x > width / 3 && x < width / 2 && y > height / 4 && y < height / 2)
                    v = high - (int64_t)(r % 7);
                if (v < low)
                    v = low;
                if (v > high)
                    v = high;
                const size_t i = (size_t)y * width + x;
                if (wide)
                {
                    // Two's complement, low byte first: -2 gives FE FF, so a signed 12-bit sample
                    // carries its sign through the upper four bits.
                    out[2 * i] = (uint8_t)((uint64_t)v & 0xFF);
                    out[2 * i + 1] = (uint8_t)(((uint64_t)v >> 8) & 0xFF);
                }
                else
                    out[i] = (uint8_t)(int8_t)v;
            }
        return out;
    }
} // namespace ccsds122_test
