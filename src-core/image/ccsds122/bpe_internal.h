#pragma once

// Internals of the CCSDS 122.0 codec shared by its source files: the context, the segment
// header record, the bit writer and reader, the transforms and the per-segment coders.
// Every failure goes through ErrorMsg(), which unwinds to the running bpe_encode or
// bpe_decode; all working memory is owned by containers, so unwinding releases it.

#include "image/ccsds122/bpe.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ccsds122
{
    // Subband order of the header's custom weights.
    enum Subband
    {
        HH1,
        HL1,
        LH1,
        HH2,
        HL2,
        LH2,
        HH3,
        HL3,
        LH3,
        LL3,
        SUBBAND_COUNT
    };

    // The fields of the latest segment header written or read. A stream's settings persist
    // from segment to segment as the optional header parts carry them.
    struct SegmentHeader
    {
        // Header part 1A
        uint8_t StartImgFlag = 1;
        uint8_t EndImgFlag = 0;
        uint8_t SegmentCount = 0;
        uint8_t BitDepthDC = 0;
        uint8_t BitDepthAC = 0;
        uint8_t Reserved1A = 0;
        uint8_t Part2Flag = 1;
        uint8_t Part3Flag = 1;
        uint8_t Part4Flag = 1;
        // Header part 1B
        uint8_t PadRows = 0;
        uint8_t Reserved1B = 0;
        // Header part 2
        uint32_t SegByteLimit = 0; // 27 bits; 0: no limit
        uint8_t DCStop = 0;
        uint8_t BitPlaneStop = 0;
        uint8_t StageStop = 3;
        uint8_t UseFill = 0;
        uint8_t Reserved2 = 0;
        // Header part 3
        uint32_t S = 256; // 20 bits
        uint8_t OptDCSelect = 1;
        uint8_t OptACSelect = 1;
        uint8_t Reserved3 = 0;
        // Header part 4
        uint8_t DWTtype = 1; // 1 integer, 0 float
        uint8_t Reserved4a = 0;
        uint8_t SignedPixels = 0;
        uint8_t PixelBitDepth = 8; // 0 stands for 16
        uint32_t ImageWidth = 2048;
        uint8_t TransposeImg = 0;
        uint8_t CodeWordLength = 0;
        uint8_t Reserved4b = 0;
        uint8_t CustomWtFlag = 0;
        uint8_t CustomWt[SUBBAND_COUNT] = {0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
        uint16_t Reserved4c = 0;
    };

    // Weight exponent of a subband: the custom one when the header says so, else the
    // standard's set (the same values as the record's defaults).
    int subbandWeight(const SegmentHeader &header, Subband band);

    // Output bytes grow by doubling from 64 KiB; malloc'd because the caller frees them.
    struct OutputBytes
    {
        uint8_t *data = nullptr;
        uint64_t capacity = 0;
        uint64_t count = 0;

        OutputBytes() = default;
        OutputBytes(const OutputBytes &) = delete;
        OutputBytes &operator=(const OutputBytes &) = delete;
        ~OutputBytes();
        void reserve(uint64_t bytes);
        void push(uint8_t byte)
        {
            if (count == capacity)
                reserve(count + 1);
            data[count++] = byte;
        }
        uint8_t *release();
    };

    // Shared by the writer (encoding) and the reader (decoding).
    struct BitBuffer
    {
        uint64_t segment_bits = 0; // bits written or read in the current segment, header included
        uint64_t total_bits = 0;
        uint64_t accumulator = 0; // writer: pending bits, latest lowest; reader: current byte
        uint32_t accumulator_count = 0;
        uint8_t code_word_length = 8;
        // Writer
        OutputBytes out;
        // Reader
        const uint8_t *data = nullptr;
        uint64_t size = 0;
        uint64_t position = 0;
    };

    // Where in a segment the read budget ran out; used by the reconstruction.
    struct StopRecord
    {
        uint8_t plane = 255; // bit position, 255 = none
        int32_t block = -1;  // block index in the segment, -1 = none
        uint8_t stage = 0;   // 1 to 4, 0 = none
        uint8_t recorded = 0;
        uint32_t bits_read = 0; // bits of the interrupted request that were delivered
    };

    struct FailureUnwind
    {
        int code;
    };

    // Reports a failure: unwinds to the running bpe_encode/bpe_decode of this thread, or,
    // with none running, prints the code's text and ends the process with the code.
    [[noreturn]] void ErrorMsg(int code);
    void DebugInfo();
    void _bpe_set_ctx(bpe_context *ctx);
    bpe_context *_bpe_get_ctx();

    // Header and bit I/O
    void HeaderInilization(bpe_context *ctx);
    void HeaderOutput(bpe_context *ctx);
    void HeaderReadin(bpe_context *ctx);
    void HeaderUpdate(SegmentHeader &header);
    // Appends the low count bits of value, most significant first; stops at the segment's
    // byte limit (BitsOutput is the inline fast path of BitsOutputSlow).
    inline void BitsOutput(bpe_context *ctx, uint64_t value, int count);
    void BitsOutputSlow(bpe_context *ctx, uint64_t value, int count);
    // Reads count bits, most significant first; stops at the segment's read budget.
    inline void BitsRead(bpe_context *ctx, uint64_t *value, int count);
    void BitsReadSlow(bpe_context *ctx, uint64_t *value, int count);
    // Reader: the next n (at most 24) bits without taking them; false near the read budget
    // or the end of the stream, where the caller reads bit by bit instead.
    inline bool BitsPeek(bpe_context *ctx, int n, uint32_t &bits);
    inline void BitsSkip(bpe_context *ctx, int n);
    // Reader: gives whole bytes read ahead back to the stream, so that the accumulator
    // holds only what is left of the current byte.
    void BitsUnreadAhead(BitBuffer &bb);
    // Writer end of a segment: zero bits up to the code word, fill bytes when asked, then
    // a fresh segment count.
    void FinishSegmentOutput(bpe_context *ctx);

    // Wavelets, weights and block arrangement
    void lifting_M97_2D(int32_t *image, uint32_t rows, uint32_t columns, int levels, bool inverse);
    void lifting_f97_2D(float *image, uint32_t rows, uint32_t columns, int levels, bool inverse);
    // One line of even length n, in place; work holds at least n + 8 values.
    void forwardf97M(int32_t *line, uint32_t n, int64_t *work);
    void inversef97M(int32_t *line, uint32_t n, int64_t *work);
    void forwardf97f(float *line, uint32_t n, float *work);
    void inversef97f(float *line, uint32_t n, float *work);
    void CoefficientsScaling(int32_t *image, uint32_t rows, uint32_t columns, const SegmentHeader &header);
    void CoefficientsRescaling(int32_t *image, uint32_t rows, uint32_t columns, const SegmentHeader &header);
    // Forward path: padded R x C pixels (overwritten) to subband-order coefficients.
    void DWT_(bpe_context *ctx, int32_t *pixels, uint32_t rows, uint32_t columns);
    void DWT_Reverse(int32_t *image, uint32_t rows, uint32_t columns, const SegmentHeader &header);
    void DWT_ReverseFloating(float *image, uint32_t rows, uint32_t columns, uint32_t width);
    int64_t ConvTwosComp(int64_t value, int width);
    int64_t DeConvTwosComp(uint64_t code, int width);

    // Block arrangement: 64 coefficients per block, row-major 8 x 8, blocks in raster
    // order over the padded image (rows / 8 block rows of columns / 8 blocks).
    template <typename T>
    void CoeffRegroup(const T *subbands, uint32_t rows, uint32_t columns, T *blocks);
    template <typename T>
    void CoeffDegroup(const T *blocks, uint32_t rows, uint32_t columns, T *subbands);

    // Word codes: option per word length (entry 0: 2-bit, 1: 3-bit, 2: 4-bit).
    void RiceCoding(int value, int word_length, const uint8_t options[3], bpe_context *ctx);
    // False when the budget ran out before the code was complete (the value is then 0).
    bool RiceDecoding(uint64_t *value, int word_length, const uint8_t options[3], bpe_context *ctx);
    // The code of a mapped value under an option: its bits and length (uncoded options give
    // the value's own bits); false for options the word length does not have.
    bool riceCode(int value, int word_length, int option, uint32_t &bits, int &length);
    // Length of the code of a mapped value under an option (uncoded: the word length).
    int riceCodeLength(int value, int word_length, int option);

    int bitsOf(uint64_t x); // 0 for 0, floor(log2 x) + 1 otherwise
} // namespace ccsds122

struct bpe_context
{
    ccsds122::BitBuffer bits;
    ccsds122::SegmentHeader header;
    uint8_t current_bit_plane = 0;
    float bits_per_pixel = 0;
    uint64_t bit_budget = 0;
    uint8_t budget_reached = 0;
    ccsds122::StopRecord stop;
    uint8_t dc_quantisation = 0; // q
    uint32_t blocks_done = 0;
    uint32_t current_block = 0;
    uint8_t gaggle_bit_depth = 0; // N of the values being coded
    uint8_t segment_full = 0;
    uint32_t rows = 0;
    uint32_t width = 0;
    uint8_t pad_columns = 0;
    uint8_t byte_order = 0;
    int32_t last_error = 0;
    uint64_t max_output_bytes = 0;
    uint32_t max_decoded_blocks = 0;
    // Decoder: the end of the stream ends the image like a read budget instead of failing.
    uint8_t tolerate_truncation = 0;
    uint8_t stream_ended = 0;
    // Shape of the pixels the last bpe_decode returned
    uint8_t decoded = 0;
    uint32_t output_rows = 0;
    uint32_t output_columns = 0;
};

namespace ccsds122
{
    inline void BitsOutput(bpe_context *ctx, uint64_t value, int count)
    {
        BitBuffer &bb = ctx->bits;
        const uint32_t limit = ctx->header.SegByteLimit;
        if (count > 0 && count <= 32 && !ctx->segment_full && (limit == 0 || bb.segment_bits + count < (uint64_t)limit * 8) &&
            bb.out.count + 8 <= bb.out.capacity)
        {
            bb.segment_bits += count;
            bb.total_bits += count;
            bb.accumulator = (bb.accumulator << count) | (value & ((1ULL << count) - 1));
            bb.accumulator_count += count;
            while (bb.accumulator_count >= 8)
            {
                bb.accumulator_count -= 8;
                bb.out.data[bb.out.count++] = (uint8_t)(bb.accumulator >> bb.accumulator_count);
            }
            return;
        }
        BitsOutputSlow(ctx, value, count);
    }

    inline void refillReader(BitBuffer &bb)
    {
        while (bb.accumulator_count <= 56 && bb.position < bb.size)
        {
            bb.accumulator = (bb.accumulator << 8) | bb.data[bb.position++];
            bb.accumulator_count += 8;
        }
    }

    inline void BitsRead(bpe_context *ctx, uint64_t *value, int count)
    {
        BitBuffer &bb = ctx->bits;
        if (count > 0 && count <= 32 && !ctx->budget_reached && !ctx->segment_full &&
            (ctx->bit_budget == 0 || bb.segment_bits + count < ctx->bit_budget))
        {
            if (bb.accumulator_count < (uint32_t)count)
                refillReader(bb);
            if (bb.accumulator_count >= (uint32_t)count)
            {
                bb.accumulator_count -= count;
                *value = (bb.accumulator >> bb.accumulator_count) & ((1ULL << count) - 1);
                bb.segment_bits += count;
                bb.total_bits += count;
                return;
            }
        }
        BitsReadSlow(ctx, value, count);
    }

    inline bool BitsPeek(bpe_context *ctx, int n, uint32_t &bits)
    {
        BitBuffer &bb = ctx->bits;
        if (ctx->budget_reached || ctx->segment_full || (ctx->bit_budget != 0 && bb.segment_bits + n >= ctx->bit_budget))
            return false;
        if (bb.accumulator_count < (uint32_t)n)
            refillReader(bb);
        if (bb.accumulator_count < (uint32_t)n)
            return false;
        bits = (uint32_t)((bb.accumulator >> (bb.accumulator_count - n)) & ((1u << n) - 1));
        return true;
    }

    inline void BitsSkip(bpe_context *ctx, int n)
    {
        BitBuffer &bb = ctx->bits;
        bb.accumulator_count -= n;
        bb.segment_bits += n;
        bb.total_bits += n;
    }
} // namespace ccsds122
