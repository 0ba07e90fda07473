// CCSDS 122.0 decoder on arbitrary streams (first byte: decoding rate, byte order and block
// cap), and, when the first byte is odd, a lossless round trip of a small image made from
// the input. Failures must leave no output; successes must describe their buffer.
#include "image/ccsds122/bpe.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    void decodeArbitrary(const uint8_t *data, size_t size, uint8_t control)
    {
        bpe_context *ctx = bpe_context_create();
        bpe_set_byte_order(ctx, control & 2);
        if (control & 4)
            bpe_set_bits_per_pixel(ctx, 0.25f * ((control >> 3) & 7));
        if (control & 64)
            bpe_set_max_decoded_blocks(ctx, 4096);
        uint8_t *pixels = nullptr;
        uint64_t bytes = 0;
        const int rc = bpe_decode(ctx, data, size, &pixels, &bytes);
        if (rc != 0)
        {
            if (pixels != nullptr || bytes != 0)
                abort();
        }
        else
        {
            const int depth = bpe_get_pixel_depth(ctx);
            const uint64_t sample = depth >= 1 && depth <= 8 ? 1 : 2;
            if ((uint64_t)bpe_get_width(ctx) * bpe_get_height(ctx) * sample != bytes)
                abort();
            // Touch every byte so that a short buffer shows up.
            volatile uint8_t sum = 0;
            for (uint64_t i = 0; i < bytes; i++)
                sum = (uint8_t)(sum + pixels[i]);
        }
        std::free(pixels);
        bpe_context_destroy(ctx);
    }

    void roundTrip(const uint8_t *data, size_t size, uint8_t control)
    {
        if (size < 5) // four bytes of shape, at least one of pixels
            return;
        const uint32_t width = 1 + data[0] % 40, height = 1 + data[1] % 40;
        const int depths[4] = {8, 12, 16, 5};
        const int depth = depths[data[2] % 4];
        const bool is_signed = data[2] & 4;
        const uint32_t segment = data[2] & 8 ? 16 : 1 + data[3] % 64;
        const size_t bytes = (size_t)width * height * (depth > 8 ? 2 : 1);
        std::vector<uint8_t> image(bytes);
        for (size_t i = 0; i < bytes; i++)
            image[i] = data[4 + i % (size - 4)] ^ (uint8_t)(i * 131);
        if (depth < 8)
            for (auto &v : image)
                v = (uint8_t)(is_signed ? (int8_t)((int8_t)(v << 3) >> 3) : (v & 31));
        if (depth == 12) // the high byte of each sample keeps 4 bits (sign-extended when signed)
            for (size_t i = (control & 2) ? 0 : 1; i < bytes; i += 2)
                image[i] = is_signed ? (uint8_t)((int8_t)(image[i] << 4) >> 4) : (uint8_t)(image[i] & 15);

        bpe_context *ctx = bpe_context_create();
        bpe_set_image_size(ctx, width, height);
        bpe_set_pixel_depth(ctx, depth);
        bpe_set_signed_pixels(ctx, is_signed);
        bpe_set_segment_size(ctx, segment);
        bpe_set_byte_order(ctx, control & 2);
        uint8_t *stream = nullptr;
        uint64_t stream_size = 0;
        const int rc = bpe_encode(ctx, image.data(), image.size(), &stream, &stream_size);
        bpe_context_destroy(ctx);
        const uint32_t blocks = ((width + 7) / 8) * ((height + 7) / 8);
        if (rc != 0)
        {
            // Only short segments in the middle of an image are refused.
            if (!(segment < 16 && blocks > segment) || stream != nullptr)
                abort();
            return;
        }
        bpe_context *dec = bpe_context_create();
        bpe_set_byte_order(dec, control & 2);
        uint8_t *pixels = nullptr;
        uint64_t pixels_size = 0;
        if (bpe_decode(dec, stream, stream_size, &pixels, &pixels_size) != 0 || pixels_size != bytes ||
            std::memcmp(pixels, image.data(), bytes) != 0)
            abort();
        std::free(pixels);
        std::free(stream);
        bpe_context_destroy(dec);
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    if (control & 1)
        roundTrip(data + 1, size - 1, control);
    else
        decodeArbitrary(data + 1, size - 1, control);
    return 0;
}
