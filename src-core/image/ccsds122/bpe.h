#pragma once

// CCSDS 122.0 image compression (three-level 9/7 wavelet transform and bit-plane
// encoder), exported with C linkage for plugins.
//
// Encoding:  bpe_context_create; bpe_set_image_size; the pixel format, segment, rate,
//            stop and option setters; bpe_encode; free() the stream; bpe_context_destroy.
// Decoding:  bpe_context_create; optionally bpe_set_byte_order (16-bit output) and
//            bpe_set_bits_per_pixel (decode only that many bits per pixel); bpe_decode;
//            the getters describe the returned pixels; free() them; bpe_context_destroy.
//
// Pixel buffers are row-major without gaps. Depths 1 to 8: one byte per sample, signed
// or unsigned. Depths 9 to 16: two bytes per sample, little-endian with byte order 0,
// big-endian with byte order 1. Every function returns an error code of the list below
// (0 on success); a context serves one thread at a time.

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct bpe_context bpe_context;

    enum bpe_error_code
    {
        BPE_SUCCESS = 0,
        BPE_BIT_STREAM_END = 1,
        BPE_FILE_ERROR = 2,
        BPE_BITSTREAM_ERROR = 3,
        BPE_DATA_ERROR = 4,
        BPE_MEMORY_ERROR = 5,
        BPE_DECODING_ERROR = 6,
        BPE_DYNAMIC_RANGE_ERROR = 7,
        BPE_INVALID_RATE = 8,
        BPE_EXACT_RATE_ERROR = 9,
        BPE_WAVELET_ERROR = 10,
        BPE_INVALID_IMAGE_SIZE = 11,
        BPE_SCALING_ERROR = 12,
        BPE_INVALID_HEADER = 13,
        BPE_INVALID_CODING_PARAMETERS = 14,
        BPE_PATTERN_CODING_ERROR = 15,
        BPE_RICE_CODING_ERROR = 16,
        BPE_STAGE_CODING_ERROR = 17,
    };

    // Null when memory runs out.
    bpe_context *bpe_context_create(void);
    void bpe_context_destroy(bpe_context *ctx);

    // Setters keep what fits into the stream's header fields (see each note).
    void bpe_set_image_size(bpe_context *ctx, uint32_t width, uint32_t height);
    // Target bits per pixel, 0 for no limit: every segment becomes at most (and, filled,
    // exactly) segment size x 64 x rate / 8 bytes. When decoding: read no more than that.
    void bpe_set_bits_per_pixel(bpe_context *ctx, float rate);
    void bpe_set_pixel_depth(bpe_context *ctx, int32_t depth); // 1 to 16
    void bpe_set_signed_pixels(bpe_context *ctx, int32_t flag);
    void bpe_set_byte_order(bpe_context *ctx, int32_t big_endian);
    void bpe_set_wavelet_type(bpe_context *ctx, int32_t integer); // 1 integer (lossless), 0 float
    void bpe_set_segment_size(bpe_context *ctx, uint32_t blocks);   // blocks of 8x8 per segment
    void bpe_set_dc_stop(bpe_context *ctx, int32_t flag);
    void bpe_set_stage_stop(bpe_context *ctx, uint32_t stage);       // 0 to 3 (stage 1 to 4)
    void bpe_set_bitplane_stop(bpe_context *ctx, uint32_t plane);
    void bpe_set_opt_dc_select(bpe_context *ctx, int32_t optimal);
    void bpe_set_opt_ac_select(bpe_context *ctx, int32_t optimal);
    // Total output size target in bytes; when not 0 it replaces the rate at bpe_encode.
    void bpe_set_max_output_bytes(bpe_context *ctx, uint64_t bytes);
    // Largest number of 8x8 blocks bpe_decode accepts (0: the built-in bound of 16 blocks
    // per stream byte, at most 2^24), so that a short hostile stream cannot claim a huge image.
    void bpe_set_max_decoded_blocks(bpe_context *ctx, uint32_t blocks);

    // After bpe_decode these describe the returned pixel buffer.
    uint32_t bpe_get_width(const bpe_context *ctx);
    uint32_t bpe_get_height(const bpe_context *ctx);
    int32_t bpe_get_pixel_depth(const bpe_context *ctx); // 0 stands for 16
    int32_t bpe_get_signed(const bpe_context *ctx);

    // The fixed text of an error code; "Unknown error" outside 0 to 17.
    const char *bpe_error_string(int32_t code);

    // Compresses pixels (pixels_size bytes, at least height x width samples) into a new
    // stream the caller releases with free(). On failure *stream is null and *stream_size 0.
    int32_t bpe_encode(bpe_context *ctx, const uint8_t *pixels, uint64_t pixels_size, uint8_t **stream, uint64_t *stream_size);
    // Decompresses a stream into a new pixel buffer the caller releases with free().
    int32_t bpe_decode(bpe_context *ctx, const uint8_t *stream, uint64_t stream_size, uint8_t **pixels, uint64_t *pixels_size);

#ifdef __cplusplus
}
#endif
