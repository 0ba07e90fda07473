/*
 * Writes and reads segment headers as bit fields and holds the slower, limit-aware paths of the
 * bit stream beneath them. Both directions share the BitBuffer in the context: an accumulator of
 * pending bits, a byte position or output, and counts for the segment and the whole stream.
 * Writing is bounded by SegByteLimit and reading by bit_budget; reaching either sets segment_full,
 * after which the slow paths do nothing. HeaderInilization comes first, FinishSegmentOutput closes
 * a written segment and reopens the writer, and HeaderUpdate prepares the header for the next one.
 */
#include "image/ccsds122/bpe_internal.h"

#include <cstdlib>
#include <cstring>

namespace ccsds122
{
    // The buffer comes from realloc, hence free. After release() the pointer is null and this does
    // nothing.
    OutputBytes::~OutputBytes() { std::free(data); }

    // Grows by doubling from 64 KiB, so many small appends cause few reallocations; a request for
    // 70000 bytes gives 131072. New space is uninitialised and count does not change.
    void OutputBytes::reserve(uint64_t bytes)
    {
        if (bytes <= capacity)
            return;
        uint64_t grown = capacity == 0 ? 65536 : capacity;
        while (grown < bytes)
            grown *= 2;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated; data still owns it when the error is raised.
        void *bigger = std::realloc(data, grown);
        if (bigger == nullptr)
            ErrorMsg(BPE_MEMORY_ERROR);
        data = (uint8_t *)bigger;
        capacity = grown;
    }

    // Hands the buffer to the caller, who has to free it with std::free. The object is left empty
    // and can be filled again.
    uint8_t *OutputBytes::release()
    {
        uint8_t *bytes = data;
        data = nullptr;
        capacity = count = 0;
        return bytes;
    }

    // Clears the input pointer along with the counters, so input has to be attached after this
    // call. It does not touch bit_budget, tolerate_truncation or the output bytes. The code word
    // length stays at 8 until a header with part 4 sets another.
    void HeaderInilization(bpe_context *ctx)
    {
        ctx->header = SegmentHeader();
        ctx->bits.segment_bits = ctx->bits.total_bits = 0;
        ctx->bits.accumulator = 0;
        ctx->bits.accumulator_count = 0;
        ctx->bits.code_word_length = 8;
        ctx->bits.data = nullptr;
        ctx->bits.size = ctx->bits.position = 0;
        ctx->rows = ctx->width = 0;
        ctx->bits_per_pixel = 0;
        ctx->byte_order = 0;
        ctx->segment_full = 0;
        ctx->budget_reached = 0;
        ctx->stop = StopRecord();
    }

    // Segment header layout, every field most significant bit first:
    //
    //   part  present when    bits  fields
    //   1A    always           24   StartImgFlag 1, EndImgFlag 1, SegmentCount 8, BitDepthDC 5,
    //                               BitDepthAC 5, reserved 1, Part2Flag 1, Part3Flag 1, Part4Flag 1
    //   1B    EndImgFlag        8   PadRows 3, reserved 5
    //   2     Part2Flag        40   SegByteLimit 27, DCStop 1, BitPlaneStop 5, StageStop 2,
    //                               UseFill 1, reserved 4
    //   3     Part3Flag        24   S 20, OptDCSelect 1, OptACSelect 1, reserved 2
    //   4     Part4Flag        64   DWTtype 1, reserved 2, SignedPixels 1, PixelBitDepth 4,
    //                               ImageWidth 20, TransposeImg 1, CodeWordLength 2, reserved 1,
    //                               CustomWtFlag 1, ten 2-bit weights HH1 HL1 LH1 HH2 HL2 LH2
    //                               HH3 HL3 LH3 LL3 (zeros without CustomWtFlag), reserved 11
    void HeaderOutput(bpe_context *ctx)
    {
        // The order and widths of these calls are the format itself and must match HeaderReadin
        // field for field. The flags written in part 1A tell the reader which later parts exist,
        // so they must be final before the call.
        const SegmentHeader &h = ctx->header;
        BitsOutput(ctx, h.StartImgFlag, 1);
        BitsOutput(ctx, h.EndImgFlag, 1);
        BitsOutput(ctx, h.SegmentCount, 8);
        BitsOutput(ctx, h.BitDepthDC, 5);
        BitsOutput(ctx, h.BitDepthAC, 5);
        BitsOutput(ctx, h.Reserved1A, 1);
        BitsOutput(ctx, h.Part2Flag, 1);
        BitsOutput(ctx, h.Part3Flag, 1);
        BitsOutput(ctx, h.Part4Flag, 1);
        if (h.EndImgFlag)
        {
            BitsOutput(ctx, h.PadRows, 3);
            BitsOutput(ctx, h.Reserved1B, 5);
        }
        if (h.Part2Flag)
        {
            BitsOutput(ctx, h.SegByteLimit, 27);
            BitsOutput(ctx, h.DCStop, 1);
            BitsOutput(ctx, h.BitPlaneStop, 5);
            BitsOutput(ctx, h.StageStop, 2);
            BitsOutput(ctx, h.UseFill, 1);
            BitsOutput(ctx, h.Reserved2, 4);
        }
        if (h.Part3Flag)
        {
            BitsOutput(ctx, h.S, 20);
            BitsOutput(ctx, h.OptDCSelect, 1);
            BitsOutput(ctx, h.OptACSelect, 1);
            BitsOutput(ctx, h.Reserved3, 2);
        }
        if (h.Part4Flag)
        {
            BitsOutput(ctx, h.DWTtype, 1);
            BitsOutput(ctx, h.Reserved4a, 2);
            BitsOutput(ctx, h.SignedPixels, 1);
            BitsOutput(ctx, h.PixelBitDepth, 4);
            BitsOutput(ctx, h.ImageWidth, 20);
            BitsOutput(ctx, h.TransposeImg, 1);
            BitsOutput(ctx, h.CodeWordLength, 2);
            BitsOutput(ctx, h.Reserved4b, 1);
            BitsOutput(ctx, h.CustomWtFlag, 1);
            // Ten weights are written either way, which keeps part 4 at a fixed 64 bits.
            for (int band = 0; band < SUBBAND_COUNT; band++)
                BitsOutput(ctx, h.CustomWtFlag ? h.CustomWt[band] : 0, 2);
            BitsOutput(ctx, h.Reserved4c, 11);
        }
    }

    namespace
    {
        template <typename Field>
        void readField(bpe_context *ctx, Field &field, int count)
        {
            // BitsRead delivers into a uint64_t, so the value takes this detour to reach a header
            // member of whatever type.
            uint64_t value;
            BitsRead(ctx, &value, count);
            field = (Field)value;
        }
    } // namespace

    // The header is not cleared first: fields of a part that is absent keep the values of an
    // earlier segment, which is how parameters carry over from one segment to the next.
    void HeaderReadin(bpe_context *ctx)
    {
        SegmentHeader &h = ctx->header;
        readField(ctx, h.StartImgFlag, 1);
        readField(ctx, h.EndImgFlag, 1);
        readField(ctx, h.SegmentCount, 8);
        readField(ctx, h.BitDepthDC, 5);
        readField(ctx, h.BitDepthAC, 5);
        readField(ctx, h.Reserved1A, 1);
        readField(ctx, h.Part2Flag, 1);
        readField(ctx, h.Part3Flag, 1);
        readField(ctx, h.Part4Flag, 1);
        if (h.EndImgFlag)
        {
            readField(ctx, h.PadRows, 3);
            readField(ctx, h.Reserved1B, 5);
        }
        if (h.Part2Flag)
        {
            readField(ctx, h.SegByteLimit, 27);
            readField(ctx, h.DCStop, 1);
            readField(ctx, h.BitPlaneStop, 5);
            readField(ctx, h.StageStop, 2);
            readField(ctx, h.UseFill, 1);
            readField(ctx, h.Reserved2, 4);
        }
        if (h.Part3Flag)
        {
            readField(ctx, h.S, 20);
            readField(ctx, h.OptDCSelect, 1);
            readField(ctx, h.OptACSelect, 1);
            readField(ctx, h.Reserved3, 2);
            // A budget of 0 means no budget to BitsReadSlow. With bits_per_pixel set, the budget
            // is the smaller of the rate and the byte limit: S = 16 at 1 bit per pixel allows 16 *
            // 64 = 1024 bits, but a limit of 100 bytes lowers that to 800.
            uint64_t limit_bits = (uint64_t)h.SegByteLimit * 8;
            if (ctx->bits_per_pixel == 0)
                ctx->bit_budget = limit_bits;
            else
            {
                float rate_bits = (float)h.S * ctx->bits_per_pixel * 64.0f;
                // Converting a float outside the range of uint64_t is undefined, so the range is
                // tested first; a NaN fails the test and gives 0.
                uint64_t budget = rate_bits > 0 && rate_bits < 1.8e19f ? (uint64_t)rate_bits : 0;
                ctx->bit_budget = budget < limit_bits ? budget : limit_bits;
            }
        }
        if (h.Part4Flag)
        {
            readField(ctx, h.DWTtype, 1);
            readField(ctx, h.Reserved4a, 2);
            readField(ctx, h.SignedPixels, 1);
            readField(ctx, h.PixelBitDepth, 4);
            readField(ctx, h.ImageWidth, 20);
            readField(ctx, h.TransposeImg, 1);
            readField(ctx, h.CodeWordLength, 2);
            // The two-bit codes 0 to 3 stand for 8, 16, 24 and 32 bits.
            ctx->bits.code_word_length = (uint8_t)(8 * (h.CodeWordLength + 1));
            readField(ctx, h.Reserved4b, 1);
            readField(ctx, h.CustomWtFlag, 1);
            if (h.CustomWtFlag)
            {
                for (int band = 0; band < SUBBAND_COUNT; band++)
                    readField(ctx, h.CustomWt[band], 2);
            }
            else
            {
                // The ten 2-bit weights occupy their 20 bits even when unused; skipping them keeps
                // the following field aligned.
                uint64_t skipped;
                BitsRead(ctx, &skipped, 20);
            }
            readField(ctx, h.Reserved4c, 11);
        }
        // Forgets where the previous segment stopped, so a stop recorded later belongs to this
        // one.
        ctx->stop = StopRecord();
    }

    void HeaderUpdate(SegmentHeader &header)
    {
        header.StartImgFlag = 0;
        // The eight-bit counter wraps from 255 to 0.
        header.SegmentCount = (uint8_t)(header.SegmentCount + 1);
        header.BitDepthDC = 0;
        header.BitDepthAC = 0;
        // Optional parts are sent again only if the caller sets their flags after this call.
        header.Part2Flag = header.Part3Flag = header.Part4Flag = 0;
        if (header.S < 16)
            ErrorMsg(BPE_INVALID_HEADER);
    }

    void BitsOutputSlow(bpe_context *ctx, uint64_t value, int count)
    {
        if (count <= 0 || ctx->segment_full)
            return;
        if (count > 32)
            value &= 0xFFFFFFFFu; // wider writes are zeros followed by the low 32 bits
        // Long zero runs, such as the unary codes of encodeGaggle, are peeled off 64 bits at a
        // time: a count of 200 first asks for 136, that for 72, and that for 8.
        if (count > 64)
        {
            // Leading zeros beyond what one accumulator pass takes.
            BitsOutput(ctx, 0, count - 64);
            if (ctx->segment_full)
                return;
            count = 64;
        }
        BitBuffer &bb = ctx->bits;
        const uint32_t limit = ctx->header.SegByteLimit;
        // A write that ends exactly on the limit also marks the segment full. Otherwise the
        // leading bits that fit are kept: with 795 of 800 bits used, an 8-bit value is shifted
        // right by 3 and its top 5 bits go out.
        if (limit != 0 && bb.segment_bits + count >= (uint64_t)limit * 8)
        {
            ctx->segment_full = 1;
            int64_t room = (int64_t)limit * 8 - (int64_t)bb.segment_bits;
            if (room <= 0)
                return;
            value >>= (count - room);
            count = (int)room;
        }
        bb.segment_bits += count;
        bb.total_bits += count;
        // The accumulator holds fewer than 8 pending bits between calls; take the value
        // in two steps when it would not fit beside them.
        if (count > 56)
        {
            // Up to 7 pending bits plus 57 or more could overflow the 64-bit accumulator. The
            // upper count - 32 bits go first and are drained to below 8, which leaves room for the
            // last 32.
            int high = count - 32;
            bb.accumulator = (bb.accumulator << high) | ((value >> 32) & ((1ULL << high) - 1));
            bb.accumulator_count += high;
            while (bb.accumulator_count >= 8)
            {
                bb.accumulator_count -= 8;
                bb.out.push((uint8_t)(bb.accumulator >> bb.accumulator_count));
            }
            count = 32;
            value &= 0xFFFFFFFFu;
        }
        // The mask keeps stray high bits of value from overwriting pending ones.
        bb.accumulator = (bb.accumulator << count) | (value & ((count == 64) ? ~0ULL : ((1ULL << count) - 1)));
        bb.accumulator_count += count;
        if (bb.accumulator_count >= 8)
        {
            // At most 7 + 56 bits are pending, so 7 bytes at most come out and one reservation
            // covers the loop.
            bb.out.reserve(bb.out.count + 8);
            do
            {
                bb.accumulator_count -= 8;
                // Bits already written stay above accumulator_count; the cast to a byte discards
                // them.
                bb.out.data[bb.out.count++] = (uint8_t)(bb.accumulator >> bb.accumulator_count);
            } while (bb.accumulator_count >= 8);
        }
    }

    void FinishSegmentOutput(bpe_context *ctx)
    {
        BitBuffer &bb = ctx->bits;
        // Pads with zeros to a whole byte, 5 of them after 3 pending bits. This write can itself
        // reach the limit and set segment_full, in which case the fill below is not needed.
        if (bb.accumulator_count != 0)
            BitsOutput(ctx, 0, 8 - (int)bb.accumulator_count);
        const SegmentHeader &h = ctx->header;
        if (h.SegByteLimit != 0 && !ctx->segment_full && h.UseFill)
        {
            // With a limit of 100 bytes and 480 bits written, 40 zero bytes follow. The bits are
            // byte-aligned by now, so the division is exact.
            uint64_t missing = (uint64_t)h.SegByteLimit - bb.segment_bits / 8;
            bb.out.reserve(bb.out.count + missing);
            std::memset(bb.out.data + bb.out.count, 0, missing);
            bb.out.count += missing;
            bb.segment_bits += missing * 8;
            bb.total_bits += missing * 8;
        }
        // total_bits runs on across segments; only the segment's own count and state restart.
        bb.segment_bits = 0;
        bb.accumulator = 0;
        bb.accumulator_count = 0;
        ctx->segment_full = 0;
    }

    // Gives whole bytes held in the accumulator back to the input by moving position back, keeping
    // the rest of the byte in progress. With 19 pending bits, 2 bytes return and 3 bits stay.
    // BitsReadSlow needs this because it loads single bytes and computes its skip from position.
    void BitsUnreadAhead(BitBuffer &bb)
    {
        const uint32_t whole = bb.accumulator_count / 8;
        if (whole == 0)
            return;
        // The whole bytes are the lowest bits of the accumulator.
        bb.accumulator = whole >= 8 ? 0 : bb.accumulator >> (8 * whole);
        bb.position -= whole;
        bb.accumulator_count -= 8 * whole;
    }

    void BitsReadSlow(bpe_context *ctx, uint64_t *value, int count)
    {
        *value = 0;
        if (count <= 0 || ctx->budget_reached || ctx->segment_full)
            return;
        BitBuffer &bb = ctx->bits;
        BitsUnreadAhead(bb);
        int wanted = count;
        bool hits_budget = false;
        // Reaching the budget exactly also ends the segment. With 795 of 800 bits read, a request
        // for 8 gets 5 real bits, placed at the top of the result with 3 zeros below.
        if (ctx->bit_budget != 0 && bb.segment_bits + count >= ctx->bit_budget)
        {
            hits_budget = true;
            wanted = (int)(ctx->bit_budget - bb.segment_bits);
        }
        uint64_t result = 0;
        int need = wanted;
        while (need > 0)
        {
            if (bb.accumulator_count == 0)
            {
                if (bb.position >= bb.size)
                {
                    if (!ctx->tolerate_truncation)
                        ErrorMsg(BPE_BITSTREAM_ERROR);
                    // A stream cut short: what was read stands, as after a read budget.
                    const int delivered = wanted - need;
                    bb.segment_bits += delivered;
                    bb.total_bits += delivered;
                    const int missing = count - delivered;
                    *value = missing >= 64 ? 0 : result << missing;
                    // Sets stream_ended besides the two flags of an ordinary budget stop, so the
                    // two endings can be told apart.
                    ctx->stream_ended = 1;
                    ctx->budget_reached = 1;
                    ctx->segment_full = 1;
                    ctx->stop.plane = (uint8_t)(ctx->current_bit_plane - 1);
                    // Counts the real bits of the interrupted read, which separates them from the
                    // zeros appended to the value.
                    ctx->stop.bits_read = (uint32_t)delivered;
                    return;
                }
                bb.accumulator = bb.data[bb.position++];
                bb.accumulator_count = 8;
            }
            // Takes no more than the current byte still holds, so a read may span several rounds.
            int take = need < (int)bb.accumulator_count ? need : (int)bb.accumulator_count;
            bb.accumulator_count -= take;
            result = (result << take) | ((bb.accumulator >> bb.accumulator_count) & ((1u << take) - 1));
            need -= take;
        }
        bb.segment_bits += wanted;
        bb.total_bits += wanted;
        if (!hits_budget)
        {
            *value = result;
            return;
        }
        int missing = count - wanted;
        *value = missing >= 64 ? 0 : result << missing;
        ctx->budget_reached = 1;
        ctx->stop.plane = (uint8_t)(ctx->current_bit_plane - 1);
        ctx->stop.bits_read = (uint32_t)wanted;
        // Skip to the segment's byte limit (or the end of the stream).
        uint64_t segment_bytes = (bb.segment_bits + bb.accumulator_count) / 8;
        const uint64_t limit = ctx->header.SegByteLimit;
        if (segment_bytes < limit)
        {
            uint64_t skip = limit - segment_bytes;
            uint64_t left = bb.size - bb.position;
            bb.position += skip < left ? skip : left;
        }
        ctx->segment_full = 1;
    }
} // namespace ccsds122
