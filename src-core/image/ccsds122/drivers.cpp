/*
 * Runs whole-image encoding and decoding behind the two C entry points. The encoder loads and pads
 * the pixels, applies the wavelet transform, regroups the coefficients into 8x8 blocks and codes
 * them segment by segment; the decoder collects the segments first, then works out the geometry,
 * inverts the transform and writes clamped samples. Both run inside guarded, which installs the
 * context so that ErrorMsg throws, and turns the failure into a return code. The context carries
 * the bit buffer, the segment header and the block counter between steps, so a context can serve
 * only one call at a time.
 */
#include "image/ccsds122/block_layout.h"
#include "image/ccsds122/segment_coder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace ccsds122
{
    namespace
    {
        constexpr uint32_t MAX_WIDTH = 1u << 20;
        // Upper bound even when the caller allows more blocks: 2^24 blocks of 64 coefficients are
        // 2^30 values.
        constexpr uint64_t MAX_BLOCKS = 1u << 24;
        // A stream claims no more blocks than this per byte unless the caller allows more:
        // at 1024 pixels per byte it is far below any useful rate, and it keeps a short
        // hostile stream from demanding gigabytes.
        constexpr uint64_t BLOCKS_PER_STREAM_BYTE = 16;

        int bytesPerSample(const SegmentHeader &header)
        {
            const int depth = header.PixelBitDepth;
            // A 16-bit depth is stored as 0, so it fails the range test and correctly gets two
            // bytes.
            return depth >= 1 && depth <= 8 ? 1 : 2;
        }

        // Converts a rate in bits per pixel to bytes for a segment: 256 blocks at 0.5 give 256 *
        // 64 * 0.5 / 8 = 1024. Zero means no limit.
        uint32_t limitForRate(uint32_t segment_blocks, float rate)
        {
            float bytes = (float)segment_blocks * rate * 64.0f * 0.125f;
            // Written as a negation so that NaN also ends here.
            if (!(bytes > 0))
                return 0;
            // A float this large may not fit in 32 bits, where the conversion would be undefined,
            // so it is capped and goes through 64 bits before the mask to 27 bits.
            if (bytes >= 4.0e9f)
                return (uint32_t)((uint64_t)std::min(bytes, 1.8e19f) & 0x7FFFFFF);
            return (uint32_t)bytes & 0x7FFFFFF;
        }

        // Image layout of the pixels handed to bpe_encode and returned by bpe_decode:
        // row-major, height x width samples, no gap between rows.
        //   depth 1..8   one byte per sample, uint8 or int8 (SignedPixels)
        //   depth 9..16  two bytes per sample, uint16 or int16, little-endian with byte
        //                order 0, big-endian with byte order 1 (depth 16 is coded as 0)
        void loadPixels(const bpe_context *ctx, const uint8_t *pixels, std::vector<int32_t> &image, uint32_t columns)
        {
            const SegmentHeader &header = ctx->header;
            const bool is_signed = header.SignedPixels;
            const uint32_t rows = ctx->rows, width = ctx->width;
            if (bytesPerSample(header) == 1)
            {
                for (uint32_t y = 0; y < rows; y++)
                {
                    const uint8_t *src = pixels + (size_t)y * width;
                    // Source rows are `width` apart but target rows `columns` apart. The gap at
                    // the end of each row is filled with padding by encodeImage.
                    int32_t *dst = image.data() + (size_t)y * columns;
                    for (uint32_t x = 0; x < width; x++)
                        dst[x] = is_signed ? (int32_t)(int8_t)src[x] : (int32_t)src[x];
                }
                return;
            }
            const bool big_endian = ctx->byte_order;
            for (uint32_t y = 0; y < rows; y++)
            {
                const uint8_t *src = pixels + (size_t)y * width * 2;
                int32_t *dst = image.data() + (size_t)y * columns;
                for (uint32_t x = 0; x < width; x++)
                {
                    // The bytes 01 02 give 258 in big-endian order and 513 in little-endian order.
                    const uint16_t v = big_endian ? (uint16_t)(src[2 * x] << 8 | src[2 * x + 1]) : (uint16_t)(src[2 * x] | src[2 * x + 1] << 8);
                    dst[x] = is_signed ? (int32_t)(int16_t)v : (int32_t)v;
                }
            }
        }

        // Codes the image held in the context's settings. It changes the header and bits_per_pixel
        // as it goes, and relies on bpe_encode to put them back.
        void encodeImage(bpe_context *ctx, const uint8_t *pixels, uint64_t pixels_size, uint8_t **stream, uint64_t *stream_size)
        {
            SegmentHeader &header = ctx->header;
            if (ctx->rows == 0 || ctx->width == 0)
                ErrorMsg(BPE_INVALID_IMAGE_SIZE);
            // The width field holds 20 bits: a wider image would come back with the wrong shape.
            if (ctx->width >= MAX_WIDTH)
                ErrorMsg(BPE_INVALID_IMAGE_SIZE);
            // Computed in 64 bits, since rows times width can exceed 32 bits.
            const uint64_t needed = (uint64_t)ctx->rows * ctx->width * bytesPerSample(header);
            if (pixels == nullptr || pixels_size < needed)
                ErrorMsg(BPE_INVALID_IMAGE_SIZE);

            // The transform and the blocks need multiples of 8: 13 rows get 3 more. The outer
            // remainder turns the 8 that a multiple of 8 would give into 0.
            const uint8_t pad_rows = (uint8_t)((8 - ctx->rows % 8) % 8);
            header.PadRows = pad_rows;
            header.ImageWidth = ctx->width & (MAX_WIDTH - 1);
            ctx->pad_columns = (uint8_t)((8 - ctx->width % 8) % 8);
            const uint32_t rows = ctx->rows + pad_rows, columns = ctx->width + ctx->pad_columns;

            std::vector<int32_t> image((size_t)rows * columns);
            loadPixels(ctx, pixels, image, columns);
            // Pad by repeating the last row, then the last column of every row.
            for (uint32_t y = ctx->rows; y < rows; y++)
                std::memcpy(&image[(size_t)y * columns], &image[(size_t)(ctx->rows - 1) * columns], ctx->width * sizeof(int32_t));
            for (uint32_t y = 0; y < rows; y++)
                for (uint32_t x = ctx->width; x < columns; x++)
                    image[(size_t)y * columns + x] = image[(size_t)y * columns + ctx->width - 1];

            if (ctx->max_output_bytes != 0)
            {
                // A byte limit for the output takes precedence over a set rate. It is spread over
                // the padded pixel count and stored as the rate, so that a short last segment can
                // have its limit computed from it as well.
                ctx->bits_per_pixel = (float)(ctx->max_output_bytes * 8) / (float)((uint64_t)rows * columns);
                float bytes = (float)header.S * ctx->bits_per_pixel * 64.0f * 0.125f;
                uint64_t limit = bytes >= 1.8e19f ? ~0ULL : (uint64_t)bytes;
                // At least 1, because a limit of 0 would mean no limit at all; at most what fits
                // in 27 bits.
                header.SegByteLimit = (uint32_t)std::clamp<uint64_t>(limit, 1, (1u << 27) - 1);
                header.UseFill = 1;
            }
            else if (ctx->bits_per_pixel != 0)
            {
                // From the segment size in force now, whatever order the setters came in.
                header.SegByteLimit = limitForRate(header.S, ctx->bits_per_pixel);
                header.UseFill = 1;
            }

            BitBuffer &bb = ctx->bits;
            bb.out.release();
            bb.segment_bits = bb.total_bits = 0;
            bb.accumulator = 0;
            bb.accumulator_count = 0;
            bb.code_word_length = 8;
            ctx->segment_full = 0;

            DWT_(ctx, image.data(), rows, columns);
            const uint64_t total_blocks = (uint64_t)(rows / 8) * (columns / 8);
            std::vector<int32_t> blocks(total_blocks * 64);
            CoeffRegroup(image.data(), rows, columns, blocks.data());
            // Swapping with an empty vector frees the memory at once, which clear() would not do.
            // The coefficients now live in `blocks`.
            std::vector<int32_t>().swap(image);

            ctx->blocks_done = 0;
            // The padding is announced only in the header of the last segment, which puts the
            // saved value back.
            header.PadRows = 0;
            std::vector<BlockCodingState> states;
            std::vector<const int32_t *> pointers;
            // Each pass codes one segment of header.S blocks. 1000 blocks with S = 256 make three
            // full segments and a last one of 232.
            while (ctx->blocks_done < total_blocks)
            {
                const uint64_t remaining = total_blocks - ctx->blocks_done;
                if (remaining == header.S)
                {
                    header.EndImgFlag = 1;
                    header.PadRows = pad_rows;
                }
                else if (remaining < header.S)
                {
                    // The short last segment changes S and the byte limit, so the flags of the
                    // header parts are raised along with the end flag.
                    header.EndImgFlag = 1;
                    header.Part2Flag = 1;
                    header.Part3Flag = 1;
                    header.PadRows = pad_rows;
                    header.S = (uint32_t)remaining;
                    header.SegByteLimit = ctx->bits_per_pixel != 0 ? limitForRate(header.S, ctx->bits_per_pixel) : 0;
                }
                const uint32_t count = header.S;
                // Every segment starts from cleared states; nothing about significance is carried
                // across segments.
                states.assign(count, BlockCodingState());
                pointers.resize(count);
                for (uint32_t b = 0; b < count; b++)
                    pointers[b] = blocks.data() + (ctx->blocks_done + b) * 64;
                DCEncoding(ctx, pointers.data(), states);
                // The AC planes are left out if the DC part already filled the segment or the
                // settings ask for DC only.
                if (!ctx->segment_full && !header.DCStop)
                    ACBpeEncoding(ctx, states);
                // Leaves before the header is prepared for another segment. The call after the
                // loop then finishes this last segment, so each one is finished exactly once.
                if (header.EndImgFlag)
                    break;
                ctx->blocks_done += count;
                HeaderUpdate(header);
                FinishSegmentOutput(ctx);
            }
            FinishSegmentOutput(ctx);

            *stream_size = bb.out.count;
            *stream = bb.out.release();
        }

        template <typename Sample>
        void storeSample(uint8_t *out, Sample value, bool wide, bool big_endian)
        {
            if (!wide)
            {
                *out = (uint8_t)value;
                return;
            }
            // The cast keeps the two's complement pattern, so signed and unsigned samples share
            // this path: -2 is written as FFFE.
            const uint16_t pattern = (uint16_t)value;
            if (big_endian)
            {
                out[0] = (uint8_t)(pattern >> 8);
                out[1] = (uint8_t)pattern;
            }
            else
            {
                out[0] = (uint8_t)pattern;
                out[1] = (uint8_t)(pattern >> 8);
            }
        }

        // Sample ranges of the output: 8-bit samples use the whole byte, wider ones their depth.
        void sampleRange(const SegmentHeader &header, int64_t &low, int64_t &high)
        {
            // An unsigned depth of 12 gives 0 to 4095, a signed one -2048 to 2047.
            const int depth = header.PixelBitDepth == 0 ? 16 : header.PixelBitDepth;
            const bool is_signed = header.SignedPixels;
            if (depth <= 8)
            {
                low = is_signed ? -128 : 0;
                high = is_signed ? 127 : 255;
            }
            else
            {
                low = is_signed ? -(int64_t(1) << (depth - 1)) : 0;
                high = is_signed ? (int64_t(1) << (depth - 1)) - 1 : (int64_t(1) << depth) - 1;
            }
        }

        int64_t store_pixels_int(int32_t value, int64_t low, int64_t high) { return std::clamp<int64_t>(value, low, high); }

        // Clamps before converting, because casting a float outside the integer's range is
        // undefined. The order matters: NaN fails both comparisons and has to be caught first.
        int64_t store_pixels_float(float value, int64_t low, int64_t high)
        {
            if (std::isnan(value))
                return std::clamp<int64_t>(0, low, high);
            if (value >= (float)high)
                return high;
            if (value <= (float)low)
                return low;
            return std::clamp<int64_t>((int64_t)value, low, high); // truncation toward zero
        }

        // Starts reading `stream` from its first bit with nothing decoded yet.
        void resetStream(bpe_context *ctx, const uint8_t *stream, uint64_t stream_size)
        {
            // The buffer only borrows the caller's stream; bpe_decode drops the pointer when it is
            // done.
            BitBuffer &bb = ctx->bits;
            bb.data = stream;
            bb.size = stream == nullptr ? 0 : stream_size;
            bb.position = 0;
            bb.segment_bits = bb.total_bits = 0;
            bb.accumulator = 0;
            bb.accumulator_count = 0;
            ctx->blocks_done = 0;
            ctx->bit_budget = 0;
            ctx->budget_reached = 0;
            ctx->segment_full = 0;
            ctx->current_bit_plane = 0;
            ctx->stream_ended = 0;
            // Off until the first header is complete, so that a stream too short for a header is
            // an error and not an empty image.
            ctx->tolerate_truncation = 0;
            ctx->stop = StopRecord();
        }

        // Refuses a segment header this decoder cannot follow or that would take the image past
        // `cap` blocks.
        void checkSegmentHeader(bpe_context *ctx, bool first, uint64_t cap)
        {
            // Runs after each header is read and before anything is allocated from its block
            // count.
            SegmentHeader &header = ctx->header;
            // Checked on the first header only, because the image width is taken from that one.
            if (first && header.ImageWidth == 0)
                ErrorMsg(BPE_INVALID_HEADER);
            // Fewer than 16 blocks, less than a full gaggle, are accepted only in the last
            // segment.
            if (header.S < 16 && !header.EndImgFlag)
                ErrorMsg(BPE_INVALID_HEADER);
            if ((uint64_t)ctx->blocks_done + header.S > cap)
                ErrorMsg(BPE_INVALID_HEADER);
            // Pixel depths above 16 bits and code words above 32 bits (later editions of
            // the format) cannot be represented here.
            if ((header.Reserved4a & 1) || header.Reserved4b || header.BitDepthDC == 0)
                ErrorMsg(BPE_INVALID_HEADER);
        }

        // Reads every segment into coefficient blocks (integer ones always, float ones for the
        // float wavelet); true when the image ended with its last segment, false when the
        // stream was cut short.
        bool decodeSegments(bpe_context *ctx, uint64_t cap, std::vector<int32_t> &integer_blocks, std::vector<float> &float_blocks)
        {
            SegmentHeader &header = ctx->header;
            BitBuffer &bb = ctx->bits;
            // The first header must be whole; after it a stream cut short ends the image.
            HeaderReadin(ctx);
            checkSegmentHeader(ctx, true, cap);
            ctx->width = header.ImageWidth;
            ctx->pad_columns = (uint8_t)((8 - ctx->width % 8) % 8);
            // From here on, running out of data sets stream_ended and no longer aborts the decode,
            // so the segments already read are kept.
            ctx->tolerate_truncation = 1;

            std::vector<BlockCodingState> states;
            bool complete = false;
            while (true)
            {
                const uint32_t count = header.S;
                const bool float_transform = header.DWTtype == 0;
                states.assign(count, BlockCodingState());
                DCDeCoding(ctx, states);
                if (!header.DCStop)
                    ACBpeDecoding(ctx, states);
                // The blocks of this segment go after those of earlier segments. Pointers are
                // formed after the resize, since growing the vector may move it.
                const size_t first = integer_blocks.size();
                integer_blocks.resize(first + (size_t)count * 64);
                if (float_transform)
                {
                    if (float_blocks.size() != first)
                        ErrorMsg(BPE_INVALID_HEADER); // the wavelet changed inside the image
                    float_blocks.resize(first + (size_t)count * 64);
                }
                // Has to run before the stop record is reset below, as it reads from it where the
                // segment was cut.
                AdjustOutPut(ctx, states, integer_blocks.data() + first, float_transform ? float_blocks.data() + first : nullptr);

                // A segment with fill takes up its whole byte limit even if the coded data ended
                // sooner, so the rest is read and thrown away to reach the next header.
                if (header.SegByteLimit != 0 && !ctx->budget_reached && !ctx->segment_full && header.UseFill && ctx->bit_budget != 0)
                {
                    uint64_t skipped;
                    while (!ctx->budget_reached && !ctx->stream_ended)
                        BitsRead(ctx, &skipped, 8);
                }
                // Align to the code word, then drop the rest of the current byte.
                const uint32_t word = 8u * (header.CodeWordLength + 1u);
                if (bb.total_bits % word != 0)
                {
                    uint64_t skipped;
                    BitsRead(ctx, &skipped, (int)(word - bb.total_bits % word));
                }
                BitsUnreadAhead(bb);
                bb.total_bits += bb.accumulator_count;
                bb.accumulator_count = 0;
                bb.segment_bits = 0;
                // Counts a segment that was cut short too; decodeStream later decides how many of
                // its rows can be kept.
                ctx->blocks_done += count;
                ctx->segment_full = 0;
                ctx->budget_reached = 0;
                ctx->stop = StopRecord();

                // Tested before the end flag, so an image whose last segment ran out of data is
                // reported as incomplete.
                if (ctx->stream_ended)
                    break;
                if (header.EndImgFlag)
                {
                    complete = true;
                    break;
                }
                HeaderReadin(ctx);
                if (ctx->stream_ended)
                    break; // a header cut short: nothing of that segment can be used
                checkSegmentHeader(ctx, false, cap);
            }
            return complete;
        }

        // The decoded image (rows of `columns` samples, float or integer) clamped to the pixel
        // range and written, one or two bytes a sample in the context's byte order, into a new
        // buffer of its first kept_rows rows and `width` columns, transposed when the header
        // says so.
        void writePixels(bpe_context *ctx, bool float_transform, const std::vector<float> &float_image, const std::vector<int32_t> &integer_image,
                         uint32_t kept_rows, uint32_t columns, uint8_t **pixels_out, uint64_t *pixels_size)
        {
            const SegmentHeader &header = ctx->header;
            const uint32_t width = ctx->width;
            const bool wide = bytesPerSample(header) == 2;
            const bool big_endian = ctx->byte_order;
            int64_t low, high;
            sampleRange(header, low, high);
            const uint64_t samples = (uint64_t)kept_rows * width;
            const uint64_t size = samples * (wide ? 2 : 1);
            // Asks for at least one byte, so that a null result can only mean failure. The buffer
            // is handed to the caller through pixels_out.
            uint8_t *out = (uint8_t *)std::malloc(size == 0 ? 1 : size);
            if (out == nullptr)
                ErrorMsg(BPE_MEMORY_ERROR);
            auto sampleAt = [&](uint32_t y, uint32_t x) -> int64_t
            {
                // Steps by the padded `columns` while x stays below `width`, which is how the
                // padding columns are dropped.
                const size_t at = (size_t)y * columns + x;
                return float_transform ? store_pixels_float(float_image[at], low, high) : store_pixels_int(integer_image[at], low, high);
            };
            const size_t step = wide ? 2 : 1;
            if (!header.TransposeImg)
            {
                for (uint32_t y = 0; y < kept_rows; y++)
                    for (uint32_t x = 0; x < width; x++)
                        storeSample(out + ((size_t)y * width + x) * step, sampleAt(y, x), wide, big_endian);
                ctx->output_rows = kept_rows;
                ctx->output_columns = width;
            }
            else
            {
                // Rows of the output are the columns of the decoded image.
                for (uint32_t x = 0; x < width; x++)
                    for (uint32_t y = 0; y < kept_rows; y++)
                        storeSample(out + ((size_t)x * kept_rows + y) * step, sampleAt(y, x), wide, big_endian);
                // Rows and columns change places here, so bpe_get_width and bpe_get_height
                // describe the buffer as written.
                ctx->output_rows = width;
                ctx->output_columns = kept_rows;
            }
            *pixels_out = out;
            *pixels_size = size;
        }

        // Decodes all segments before fixing the image height, because the height is not known up
        // front: it follows from the number of blocks and the width.
        void decodeStream(bpe_context *ctx, const uint8_t *stream, uint64_t stream_size, uint8_t **pixels_out, uint64_t *pixels_size)
        {
            SegmentHeader &header = ctx->header;
            resetStream(ctx, stream, stream_size);
            // Without a limit from the caller, the allowance grows with the stream: 100 bytes may
            // claim up to 1600 blocks.
            uint64_t cap = ctx->max_decoded_blocks != 0 ? ctx->max_decoded_blocks : BLOCKS_PER_STREAM_BYTE * ctx->bits.size;
            cap = std::min(cap, MAX_BLOCKS);

            std::vector<int32_t> integer_blocks;
            std::vector<float> float_blocks;
            const bool complete = decodeSegments(ctx, cap, integer_blocks, float_blocks);
            const uint32_t width = ctx->width;

            // Geometry: whole block rows of the padded width.
            const uint32_t columns = width + ctx->pad_columns;
            const uint64_t blocks_per_row = columns / 8;
            uint64_t blocks = ctx->blocks_done;
            uint8_t pad_rows = header.PadRows;
            if (complete)
            {
                const uint64_t coefficients = blocks * 64;
                // A finished image has to fill whole rows of blocks. With 64 columns, 24 blocks
                // give 24 rows; 20 blocks give 20 rows, not a multiple of 8, and are refused.
                if (columns == 0 || columns > coefficients || coefficients % columns != 0 || (coefficients / columns) % 8 != 0)
                    ErrorMsg(BPE_INVALID_HEADER);
            }
            else
            {
                // Cut short: keep the whole block rows decoded so far.
                uint64_t whole = blocks / blocks_per_row * blocks_per_row;
                // With 8 blocks to a row, 20 decoded blocks are cut down to 16. Less than one full
                // row leaves nothing to rebuild.
                if (whole == 0)
                    ErrorMsg(BPE_BITSTREAM_ERROR);
                // The padding is at the bottom of the full image. If that part is missing, the
                // remaining rows are all real and none may be cut off.
                if (whole != blocks || !header.EndImgFlag)
                    pad_rows = 0;
                blocks = whole;
            }
            const uint32_t rows = (uint32_t)(blocks / blocks_per_row * 8);
            ctx->rows = rows;
            // Guards the subtraction rows - pad_rows below, which is unsigned and has to leave at
            // least one row.
            if (pad_rows >= rows)
                ErrorMsg(BPE_INVALID_HEADER);

            const bool float_transform = header.DWTtype == 0;
            // CoeffDegroup reads blocks * 64 values, so the float blocks must cover all segments,
            // including any that were decoded with the other wavelet.
            if (float_transform && float_blocks.size() < blocks * 64)
                ErrorMsg(BPE_INVALID_HEADER);
            std::vector<int32_t> integer_image;
            std::vector<float> float_image;
            if (float_transform)
            {
                float_image.resize((size_t)rows * columns);
                CoeffDegroup(float_blocks.data(), rows, columns, float_image.data());
                // Both block vectors are freed before the inverse transform to keep peak memory
                // down; the image vector holds all that is still needed.
                std::vector<float>().swap(float_blocks);
                std::vector<int32_t>().swap(integer_blocks);
                DWT_ReverseFloating(float_image.data(), rows, columns, width);
            }
            else
            {
                integer_image.resize((size_t)rows * columns);
                CoeffDegroup(integer_blocks.data(), rows, columns, integer_image.data());
                std::vector<int32_t>().swap(integer_blocks);
                std::vector<float>().swap(float_blocks);
                DWT_Reverse(integer_image.data(), rows, columns, header);
            }

            writePixels(ctx, float_transform, float_image, integer_image, rows - pad_rows, columns, pixels_out, pixels_size);
            // Set last, since it switches the size getters from the settings to the output
            // dimensions written by writePixels.
            ctx->decoded = 1;
        }

        // Runs the body with the context installed for ErrorMsg and converts its exceptions into
        // an error code, so that these do not cross the C interface.
        template <typename Body>
        int32_t guarded(bpe_context *ctx, Body body)
        {
            _bpe_set_ctx(ctx);
            int32_t code = BPE_SUCCESS;
            try
            {
                body();
            }
            catch (const FailureUnwind &failure)
            {
                code = failure.code;
            }
            catch (const std::bad_alloc &)
            {
                code = BPE_MEMORY_ERROR;
            }
            catch (const std::length_error &)
            {
                code = BPE_MEMORY_ERROR;
            }
            // Written on success too, so an error from an earlier call does not linger.
            ctx->last_error = code;
            _bpe_set_ctx(nullptr);
            return code;
        }
    } // namespace
} // namespace ccsds122

using namespace ccsds122;

extern "C"
{
    int32_t bpe_encode(bpe_context *ctx, const uint8_t *pixels, uint64_t pixels_size, uint8_t **stream, uint64_t *stream_size)
    {
        // Checked outside guarded: the context is not touched, and last_error does not show this
        // failure.
        if (stream == nullptr || stream_size == nullptr)
            return BPE_INVALID_CODING_PARAMETERS;
        *stream = nullptr;
        *stream_size = 0;
        ctx->decoded = 0;
        // The segment loop rewrites the header record (flags, counters, the last segment's
        // size and limit); give the settings back so the context can encode again.
        const SegmentHeader settings = ctx->header;
        // Saved separately from the header because encodeImage overwrites the rate when an output
        // limit is set.
        const float rate = ctx->bits_per_pixel;
        const int32_t code = guarded(ctx, [&] { encodeImage(ctx, pixels, pixels_size, stream, stream_size); });
        // Reached after a failure as well, since guarded returns a code for the errors raised by
        // ErrorMsg.
        ctx->header = settings;
        ctx->bits_per_pixel = rate;
        return code;
    }

    // Decodes into a new buffer. Unlike bpe_encode, it leaves the header as read from the stream,
    // so bpe_get_pixel_depth and bpe_get_signed describe the decoded image.
    int32_t bpe_decode(bpe_context *ctx, const uint8_t *stream, uint64_t stream_size, uint8_t **pixels, uint64_t *pixels_size)
    {
        if (pixels == nullptr || pixels_size == nullptr)
            return BPE_INVALID_CODING_PARAMETERS;
        *pixels = nullptr;
        *pixels_size = 0;
        ctx->decoded = 0;
        int32_t code = guarded(ctx, [&] { decodeStream(ctx, stream, stream_size, pixels, pixels_size); });
        // The caller may free the stream after this call, so no pointer into it is kept.
        ctx->bits.data = nullptr;
        ctx->bits.size = ctx->bits.position = 0;
        ctx->tolerate_truncation = 0;
        if (code != BPE_SUCCESS)
            ctx->decoded = 0;
        return code;
    }
}
