/*
 * Keeps the per-thread pointer to the context in use, the error exit that depends on it, and the C
 * functions that create, configure and query a context. With a context installed by _bpe_set_ctx,
 * ErrorMsg records the code and throws FailureUnwind; with none installed it ends the process.
 * Coding work therefore has to run between installing the context and clearing it again. The
 * setters report no errors: they mask or normalise header values to their field width and leave
 * validity checks to the encode and decode calls.
 */
#include "image/ccsds122/bpe_internal.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace ccsds122
{
    namespace
    {
        // Thread-local, so two threads can each work on their own context without one's failure
        // unwinding through the other's.
        thread_local bpe_context *current_context = nullptr;

        // Indexed directly by error code, so the order is fixed and the size must agree with the 0
        // to 17 range check in bpe_error_string.
        const char *const BpeErrorMsg[18] = {
            "Success",
            "Error code 1: Bit stream end",
            "Error code 2: File error",
            "Error code 3: Bitstream error",
            "Error code 4: Data error",
            "Error code 5: Memory allocation error",
            "Error code 6: Decoding error",
            "Error code 7: Dynamical range error",
            "Error code 8: Invalid rate",
            "Error code 9: Cannot get the exact rate",
            "Error code 10: Wavelet transform invalid",
            "Error code 11: Invalid image segment size",
            "Error code 12: Scaling file error or invalid scales",
            "Error code 13: Invalid header",
            "Error code 14: Invalid coding parameters",
            "Error code 15: Pattern coding error",
            "Error code 16: Rice coding error",
            "Error code 17: Stage coding error",
        };
    } // namespace

    void _bpe_set_ctx(bpe_context *ctx) { current_context = ctx; }
    bpe_context *_bpe_get_ctx() { return current_context; }

    void ErrorMsg(int code)
    {
        if (current_context != nullptr)
        {
            current_context->last_error = code;
            throw FailureUnwind{code};
        }
        std::fprintf(stderr, "BPE fatal error: %s\n", bpe_error_string(code));
        // Without a context there is no catcher to unwind to, and ErrorMsg must not return,
        // because its callers go on as if the checked condition held.
        std::exit(code);
    }

    void DebugInfo() {}

    int subbandWeight(const SegmentHeader &header, Subband band)
    {
        static constexpr uint8_t STANDARD[SUBBAND_COUNT] = {0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
        return header.CustomWtFlag ? header.CustomWt[band] : STANDARD[band];
    }

    // Number of bits needed to hold x: 5 has 61 leading zeros, so the result is 3. Zero is handled
    // apart because __builtin_clzll(0) is undefined.
    int bitsOf(uint64_t x) { return x == 0 ? 0 : 64 - __builtin_clzll(x); }
} // namespace ccsds122

using namespace ccsds122;

extern "C"
{
    bpe_context *bpe_context_create(void)
    {
        // The nothrow form turns an allocation failure into a null result instead of an exception
        // crossing the C interface.
        bpe_context *ctx = new (std::nothrow) bpe_context();
        if (ctx != nullptr)
            HeaderInilization(ctx);
        return ctx;
    }

    void bpe_context_destroy(bpe_context *ctx) { delete ctx; }

    void bpe_set_image_size(bpe_context *ctx, uint32_t width, uint32_t height)
    {
        // The full width is kept next to the masked header copy, so encodeImage can still refuse a
        // width that does not fit in 20 bits.
        ctx->width = width;
        ctx->rows = height;
        ctx->header.ImageWidth = width & 0xFFFFF;
    }

    void bpe_set_bits_per_pixel(bpe_context *ctx, float rate)
    {
        ctx->bits_per_pixel = rate;
        if (rate == 0)
        {
            ctx->header.SegByteLimit = 0;
            ctx->header.UseFill = 0;
            return;
        }
        // bpe_encode computes the limit again from the segment size in force then, so the
        // order of the setters does not matter.
        float bytes = (float)ctx->header.S * rate * 64.0f * 0.125f;
        // A block has 64 pixels, so 16 blocks at 1 bit per pixel give 16 * 64 / 8 = 128 bytes. The
        // range test also fails for NaN and keeps the conversion to an integer defined; the result
        // is cut to 27 bits.
        ctx->header.SegByteLimit = bytes > 0 && bytes < 1.8e19f ? (uint32_t)((uint64_t)bytes & 0x7FFFFFF) : 0;
        ctx->header.UseFill = 1;
    }

    // Four bits are kept, so a depth of 16 is stored as 0, which bytesPerSample and sampleRange
    // read as 16.
    void bpe_set_pixel_depth(bpe_context *ctx, int32_t depth) { ctx->header.PixelBitDepth = (uint8_t)(depth & 15); }
    void bpe_set_signed_pixels(bpe_context *ctx, int32_t flag) { ctx->header.SignedPixels = flag != 0; }
    void bpe_set_byte_order(bpe_context *ctx, int32_t flag) { ctx->byte_order = flag != 0; }
    void bpe_set_wavelet_type(bpe_context *ctx, int32_t flag) { ctx->header.DWTtype = flag != 0; }
    void bpe_set_segment_size(bpe_context *ctx, uint32_t blocks) { ctx->header.S = blocks & 0xFFFFF; }
    void bpe_set_dc_stop(bpe_context *ctx, int32_t flag) { ctx->header.DCStop = flag != 0; }
    void bpe_set_stage_stop(bpe_context *ctx, uint32_t stage) { ctx->header.StageStop = (uint8_t)(stage & 3); }
    void bpe_set_bitplane_stop(bpe_context *ctx, uint32_t plane) { ctx->header.BitPlaneStop = (uint8_t)(plane & 31); }
    void bpe_set_opt_dc_select(bpe_context *ctx, int32_t flag) { ctx->header.OptDCSelect = flag != 0; }
    void bpe_set_opt_ac_select(bpe_context *ctx, int32_t flag) { ctx->header.OptACSelect = flag != 0; }
    void bpe_set_max_output_bytes(bpe_context *ctx, uint64_t bytes) { ctx->max_output_bytes = bytes; }
    void bpe_set_max_decoded_blocks(bpe_context *ctx, uint32_t blocks) { ctx->max_decoded_blocks = blocks; }

    // After a successful decode this is the width of the returned buffer, which for a transposed
    // image is the number of rows kept from the decoded one.
    uint32_t bpe_get_width(const bpe_context *ctx) { return ctx->decoded ? ctx->output_columns : ctx->width; }

    uint32_t bpe_get_height(const bpe_context *ctx)
    {
        if (ctx->decoded)
            return ctx->output_rows;
        return ctx->rows;
    }

    int32_t bpe_get_pixel_depth(const bpe_context *ctx) { return ctx->header.PixelBitDepth; }
    int32_t bpe_get_signed(const bpe_context *ctx) { return ctx->header.SignedPixels; }

    const char *bpe_error_string(int32_t code)
    {
        if (code < 0 || code > 17)
            return "Unknown error";
        return BpeErrorMsg[code];
    }
}
