/*
 * Decodes the coefficient data of one segment and turns it into values ready for the inverse
 * wavelet transform. DCDeCoding must run first, since it sets the DC quantisation that the later
 * steps use; ACBpeDecoding then reads block bit depths and walks the bit planes downwards, with a
 * PlaneDecoder for each plane; AdjustOutPut finally writes the 8x8 blocks. The functions share the
 * BlockCodingState entries and the context's stop record. When the stream or its budget ends
 * early, the readers return quietly with what they have, and AdjustOutPut estimates the missing
 * low bits.
 */
#include "image/ccsds122/block_layout.h"
#include "image/ccsds122/gaggle.h"
#include "image/ccsds122/segment_coder.h"

#include <algorithm>
#include <cmath>

namespace ccsds122
{
    using namespace layout;

    namespace
    {
        // Tells the loops to give up without raising an error: what has been decoded up to this
        // point stays usable.
        inline bool stopped(const bpe_context *ctx) { return ctx->budget_reached || ctx->segment_full; }
    } // namespace

    // Rebuilds the DC values in two parts: the upper n bits as quantised_dc, and the q lower bits,
    // as far as they are sent, in remainder_accumulator. AdjustOutPut joins the two.
    void DCDeCoding(bpe_context *ctx, std::vector<BlockCodingState> &states)
    {
        const SegmentHeader &header = ctx->header;
        const uint32_t count = (uint32_t)states.size();
        const int q = dcQuantisation(header);
        ctx->dc_quantisation = (uint8_t)q;
        const int n = header.BitDepthDC - q;
        // n can be zero or negative when q reaches the DC depth, so the recorded depth is held at
        // 1, matching the single raw bit read below.
        ctx->gaggle_bit_depth = (uint8_t)std::max(n, 1);
        for (auto &state : states)
            state.remainder_accumulator = 0;

        // With more than one bit, the values are coded in gaggles as mapped differences, and
        // DPCM_DCDeMapper turns them back into DC values. A single bit is sent raw for each block.
        if (n > 1)
        {
            std::vector<uint64_t> mapped(count, 0);
            std::vector<int64_t> values(count, 0);
            decodeGaggles(ctx, mapped.data(), count, n, dcParameters(n));
            DPCM_DCDeMapper(mapped.data(), values.data(), count, n);
            for (uint32_t b = 0; b < count; b++)
            {
                states[b].mapped_dc = mapped[b];
                states[b].quantised_dc = values[b];
            }
        }
        else
        {
            for (uint32_t b = 0; b < count; b++)
            {
                uint64_t bit;
                BitsRead(ctx, &bit, 1);
                states[b].quantised_dc = (int64_t)bit;
            }
        }

        if (header.BitDepthAC < q)
        {
            // Only remainder bits above the AC planes are sent here; the lower ones arrive with
            // their plane in ACBpeDecoding. With q = 5, BitDepthAC = 3 and the float wavelet, bits
            // 4 and 3 are read here, worth 16 and 8. For the integer wavelet, bits below the LL3
            // weight are not read at all.
            const int lowest = header.DWTtype == 1 ? std::max<int>(header.BitDepthAC, subbandWeight(header, LL3)) : header.BitDepthAC;
            for (int bit = q - 1; bit >= lowest && !stopped(ctx); bit--)
                for (uint32_t b = 0; b < count; b++)
                {
                    uint64_t value;
                    BitsRead(ctx, &value, 1);
                    states[b].remainder_accumulator += (float)value * std::ldexp(1.0f, bit);
                }
        }
    }

    namespace
    {
        // Code options chosen for one gaggle in one bit plane, in slots for word lengths 2, 3 and
        // 4. An option is sent just before the first word of its length, so `read` records whether
        // that has happened yet.
        struct GaggleOptions
        {
            uint8_t option[3];
            uint8_t read[3];
        };

        // Stopped travels from the word readers up to run(), which records the place and leaves
        // the plane.
        enum class Outcome
        {
            Done,
            Stopped
        };

        // Decodes one bit plane for all blocks of the segment. Significance, signs and group flags
        // live in the block states and carry over to the next plane, while the code options last
        // for this plane only.
        class PlaneDecoder
        {
        public:
            // Plane numbers start at 1, so a one bit in plane 3 is worth 1 << 2 = 4.
            PlaneDecoder(bpe_context *ctx, std::vector<BlockCodingState> &states, int plane)
                : ctx(ctx), states(states), plane(plane), masks(planeMasks(ctx->header, plane)), magnitude(1u << (plane - 1))
            {
            }

            void run();

        private:
            bpe_context *ctx;
            std::vector<BlockCodingState> &states;
            const int plane;
            const PlaneMasks masks;
            const uint32_t magnitude;

            // Reads one word of the given type and length; false when the budget ran out
            // before it was complete.
            bool readWord(GaggleOptions &options, uint8_t type, int length, uint32_t &word)
            {
                // A one-bit word has no code option, so nothing is read ahead of it.
                if (length >= 2)
                {
                    const int slot = length - 2;
                    if (!options.read[slot])
                    {
                        uint64_t id;
                        // Words of length 2 choose their option with one bit, longer ones with
                        // two.
                        BitsRead(ctx, &id, length == 2 ? 1 : 2);
                        if (stopped(ctx))
                            return false;
                        options.option[slot] = (uint8_t)id;
                        // Marked as read only once the identifier arrived whole, so a cut-off
                        // identifier is never used as an option.
                        options.read[slot] = 1;
                    }
                }
                uint64_t mapped = 0;
                if (!RiceDecoding(&mapped, length, options.option, ctx))
                    return false;
                // A word whose last bit used up the read budget counts as cut off: it is
                // not applied, as the encoder's peers do.
                if (ctx->budget_reached)
                    return false;
                // Longer words are sent as mapped symbols, and the mapping depends on the word
                // type as well as the length. A single bit stands for itself.
                word = length == 1 ? (uint32_t)mapped : (uint32_t)unmapWord((int)mapped, length, type);
                return true;
            }

            // A word over the not yet significant coefficients of a group: each one bit makes
            // its coefficient significant, and its sign follows at once.
            Outcome coefficientWord(BlockCodingState &state, GaggleOptions &options, uint8_t type, uint64_t group)
            {
                // Coefficients that are already significant are left out, so the word gets shorter
                // as planes go by. The encoder has to see the same state, or the word lengths
                // would no longer agree.
                const uint64_t candidates = group & masks.part & ~state.significant;
                const int length = popcount(candidates);
                if (length == 0)
                    return Outcome::Done;
                uint32_t word;
                if (!readWord(options, type, length, word))
                    return Outcome::Stopped;
                // The first candidate owns the highest bit of the word. With three candidates and
                // the word 101, the first and third become significant.
                int index = length - 1;
                for (uint64_t rest = candidates; rest; index--)
                {
                    const int top = 63 - __builtin_clzll(rest);
                    rest &= ~(1ULL << top);
                    if (!((word >> index) & 1))
                        continue;
                    // Masks are numbered from the top: coefficient k sits at bit 63 - k, so
                    // counting leading zeros visits the coefficients in ascending order.
                    const int k = 63 - top;
                    state.significant |= 1ULL << top;
                    state.known |= 1ULL << top;
                    // The first one bit sets the magnitude outright; later planes add to it in
                    // stage4. It is stored before the sign is read, so a stop between the two
                    // leaves a positive value.
                    state.magnitude[k] = magnitude;
                    if (stopped(ctx))
                        return Outcome::Stopped;
                    uint64_t sign;
                    BitsRead(ctx, &sign, 1);
                    if (sign)
                        state.negative |= 1ULL << top;
                    if (stopped(ctx))
                        return Outcome::Stopped;
                }
                return stopped(ctx) ? Outcome::Stopped : Outcome::Done;
            }

            // A transition word: one bit per group, set bits mark the group significant.
            Outcome transitionWord(BlockCodingState &state, GaggleOptions &options, uint8_t type, const uint32_t *flags, int count)
            {
                // Holds the groups that get a bit in this word. A zero flag marks a group that is
                // not part of the word, and a group already significant needs no further bit, so
                // the word can be shorter than `count`.
                uint32_t pending[4];
                int length = 0;
                for (int i = 0; i < count; i++)
                    if (flags[i] != 0 && !(state.groups & flags[i]))
                        pending[length++] = flags[i];
                if (length == 0)
                    return Outcome::Done;
                uint32_t word;
                if (!readWord(options, type, length, word))
                    return Outcome::Stopped;
                // The first pending group is in the highest bit, the same order as in
                // coefficientWord.
                for (int i = 0; i < length; i++)
                    if ((word >> (length - 1 - i)) & 1)
                        state.groups |= pending[i];
                return stopped(ctx) ? Outcome::Stopped : Outcome::Done;
            }

            Outcome stage1(BlockCodingState &state, GaggleOptions &options) { return coefficientWord(state, options, TYPES_P, PARENTS); }

            // Works down the hierarchy: first the flag covering the whole block, then one flag for
            // each family, then the children of the flagged families. A zero at one level means
            // nothing is sent below it.
            Outcome stage2(BlockCodingState &state, GaggleOptions &options)
            {
                if (!masks.any_family)
                    return Outcome::Done;
                // The flag stays in state.groups once set, so later planes skip this word and go
                // straight to the families.
                if (!(state.groups & FLAG_B))
                {
                    const uint32_t flag = FLAG_B;
                    if (transitionWord(state, options, TRAN_B, &flag, 1) == Outcome::Stopped)
                        return Outcome::Stopped;
                }
                if (!(state.groups & FLAG_B))
                    return Outcome::Done;
                uint32_t d_flags[3];
                // Families outside this plane's masks get a zero flag, which makes transitionWord
                // leave them out of the word.
                for (int f = 0; f < 3; f++)
                    d_flags[f] = masks.family_part[f] ? flagD(f) : 0;
                if (transitionWord(state, options, TRAN_D, d_flags, 3) == Outcome::Stopped)
                    return Outcome::Stopped;
                // Tests the accumulated flags, not just those set by the last word, because a
                // family flagged in an earlier plane may still have children that are not
                // significant.
                for (int f = 0; f < 3; f++)
                    if ((state.groups & flagD(f)) && masks.children_part[f])
                        if (coefficientWord(state, options, TYPES_C, children(f)) == Outcome::Stopped)
                            return Outcome::Stopped;
                return Outcome::Done;
            }

            // Reads the grandchildren in three passes: a word of family flags, then quarter flags
            // for each flagged family, then the coefficients. The passes are not merged, since the
            // stream carries all flags of a block before its coefficient words.
            Outcome stage3(BlockCodingState &state, GaggleOptions &options)
            {
                if (!masks.any_family || !(state.groups & FLAG_B))
                    return Outcome::Done;
                uint32_t g_flags[3];
                // A family takes part only after stage2 has set its own flag; otherwise its
                // grandchildren are known to be insignificant and no bit is sent.
                for (int f = 0; f < 3; f++)
                    g_flags[f] = ((state.groups & flagD(f)) && masks.grandchildren_part[f]) ? flagG(f) : 0;
                if (transitionWord(state, options, TRAN_G, g_flags, 3) == Outcome::Stopped)
                    return Outcome::Stopped;
                for (int f = 0; f < 3; f++)
                {
                    if (!(state.groups & flagG(f)) || !masks.grandchildren_part[f])
                        continue;
                    const uint32_t h_flags[4] = {flagH(f, 0), flagH(f, 1), flagH(f, 2), flagH(f, 3)};
                    if (transitionWord(state, options, TRAN_H, h_flags, 4) == Outcome::Stopped)
                        return Outcome::Stopped;
                }
                for (int f = 0; f < 3; f++)
                {
                    if (!masks.grandchildren_part[f])
                        continue;
                    for (int j = 0; j < 4; j++)
                        if (state.groups & flagH(f, j))
                            if (coefficientWord(state, options, TYPES_H, quarter(f, j)) == Outcome::Stopped)
                                return Outcome::Stopped;
                }
                return Outcome::Done;
            }

            // Refines coefficients that were significant before this plane began. Those that
            // became significant during the plane already hold its bit, which is why the snapshot
            // is used and not state.significant.
            Outcome stage4(BlockCodingState &state)
            {
                const uint64_t refine = state.significant_at_plane_start & masks.part & AC;
                uint64_t rest = refine;
                while (rest)
                {
                    if (stopped(ctx))
                        return Outcome::Stopped;
                    // At most 32 bits are taken per read, so a block with 40 coefficients to
                    // refine needs reads of 32 and 8.
                    const int chunk = std::min(32, popcount(rest));
                    uint64_t bits;
                    BitsRead(ctx, &bits, chunk);
                    // When the budget ends inside a chunk, only the bits counted in stop.bits_read
                    // are applied. The other coefficients stay out of `known`, so AdjustOutPut
                    // gives them the wider estimate.
                    const int delivered = ctx->budget_reached ? (int)std::min<uint32_t>(ctx->stop.bits_read, chunk) : chunk;
                    for (int i = 0; i < delivered; i++)
                    {
                        const int top = 63 - __builtin_clzll(rest);
                        rest &= ~(1ULL << top);
                        state.known |= 1ULL << top;
                        // The first coefficient of the chunk has the highest bit. A magnitude of 8
                        // with a one bit in plane 3 becomes 12.
                        if ((bits >> (chunk - 1 - i)) & 1)
                            state.magnitude[63 - top] += magnitude;
                    }
                    if (stopped(ctx))
                        return Outcome::Stopped;
                }
                return Outcome::Done;
            }

            // Fills in the stage and block only; the plane and bit count in the same record are
            // not touched here.
            void recordStop(int stage, uint32_t block)
            {
                ctx->stop.stage = (uint8_t)stage;
                ctx->stop.block = (int32_t)block;
                ctx->stop.recorded = 1;
            }
        };

        void PlaneDecoder::run()
        {
            const SegmentHeader &header = ctx->header;
            const uint32_t count = (uint32_t)states.size();
            // Sixteen blocks share a set of options, and the last gaggle may be shorter: 40 blocks
            // make gaggles of 16, 16 and 8.
            const uint32_t gaggles = (count + 15) / 16;
            std::vector<GaggleOptions> options(gaggles, GaggleOptions{{0, 0, 0}, {0, 0, 0}});
            // AdjustOutPut takes a block number of zero or more as one condition of an early end,
            // so this has to be in place before the first word of the plane is read.
            ctx->stop.block = 0;
            // Takes the snapshot that stage4 refines and clears the record of known bits. Blocks
            // too shallow for this plane keep their old known_plane, which AdjustOutPut uses to
            // tell them apart.
            for (auto &state : states)
                if (state.bit_depth >= (uint64_t)plane)
                {
                    state.significant_at_plane_start = state.significant;
                    state.known = 0;
                    state.known_plane = (uint8_t)plane;
                }
            // ACBpeDecoding returns on reaching BitPlaneStop itself, so the plane above it is the
            // last one decoded. With BitPlaneStop 2 and StageStop 1, plane 3 ends after stage 2,
            // while higher planes run all four stages.
            const bool last_plane = plane == header.BitPlaneStop + 1;
            const int last_stage = last_plane ? header.StageStop + 1 : 4;

            // A stage is finished for all blocks before the next one starts, as the stream is
            // ordered that way. The options of a gaggle carry over from stage to stage.
            for (int stage = 1; stage <= 3 && stage <= last_stage; stage++)
                for (uint32_t g = 0; g < gaggles; g++)
                {
                    const uint32_t first = g * 16, end = std::min(count, first + 16);
                    for (uint32_t b = first; b < end; b++)
                    {
                        BlockCodingState &state = states[b];
                        // A block whose largest AC magnitude needs fewer bits has nothing in this
                        // plane, and no bits are sent for it.
                        if (state.bit_depth < (uint64_t)plane)
                            continue;
                        Outcome outcome = stage == 1 ? stage1(state, options[g]) : (stage == 2 ? stage2(state, options[g]) : stage3(state, options[g]));
                        if (outcome == Outcome::Stopped)
                        {
                            recordStop(stage, b);
                            return;
                        }
                    }
                }
            // Refinement bits are raw and use no code options, so this stage runs over the blocks
            // without regard to gaggles.
            if (last_stage >= 4)
                for (uint32_t b = 0; b < count; b++)
                {
                    BlockCodingState &state = states[b];
                    if (state.bit_depth < (uint64_t)plane)
                        continue;
                    if (stage4(state) == Outcome::Stopped)
                    {
                        recordStop(4, b);
                        return;
                    }
                }
        }
    } // namespace

    // Reads each block's AC bit depth, then the bit planes from the top down. Depends on
    // dc_quantisation as left by DCDeCoding.
    void ACBpeDecoding(bpe_context *ctx, std::vector<BlockCodingState> &states)
    {
        if (ctx->budget_reached)
            return;
        const SegmentHeader &header = ctx->header;
        const uint32_t count = (uint32_t)states.size();
        const int depth_ac = header.BitDepthAC;
        // With a maximum depth of 1, each block's depth is a single raw bit. With 0 nothing is
        // read here and the plane loop below does not run.
        if (depth_ac == 1)
        {
            for (uint32_t b = 0; b < count; b++)
                BitsRead(ctx, &states[b].bit_depth, 1);
        }
        else if (depth_ac >= 2)
        {
            // Depths run up to depth_ac, so they are coded in as many bits as that number needs: a
            // maximum of 5 takes 3 bits.
            const int n = bitsOf((uint64_t)depth_ac);
            ctx->gaggle_bit_depth = (uint8_t)n;
            std::vector<uint64_t> mapped(count, 0), depths(count, 0);
            decodeGaggles(ctx, mapped.data(), count, n, bitDepthParameters(n));
            DPCM_ACDeMapper(mapped.data(), depths.data(), count, n);
            for (uint32_t b = 0; b < count; b++)
            {
                states[b].mapped_bit_depth = mapped[b];
                states[b].bit_depth = depths[b];
            }
        }
        if (stopped(ctx))
            return;

        const int q = ctx->dc_quantisation;
        const int ll3_weight = subbandWeight(header, LL3);
        const bool float_transform = header.DWTtype == 0;
        for (int plane = depth_ac; plane >= 1; plane--)
        {
            // The plane numbered BitPlaneStop is not decoded. A value of 0 never matches, so
            // decoding then goes down to plane 1.
            if (plane == header.BitPlaneStop || stopped(ctx))
                return;
            ctx->current_bit_plane = (uint8_t)plane;
            // Reads the DC remainder bits left over by DCDeCoding, one per block, ahead of the AC
            // data of the same plane. With q = 5 and planes starting at 3, the float wavelet adds
            // bits worth 4, 2 and 1. The integer wavelet skips planes at or below the LL3 weight.
            if (plane <= q && (float_transform || (ll3_weight < q && ll3_weight < plane)))
            {
                const float weight = std::ldexp(1.0f, plane - 1);
                for (uint32_t b = 0; b < count && !stopped(ctx); b++)
                {
                    uint64_t bit;
                    BitsRead(ctx, &bit, 1);
                    states[b].remainder_accumulator += (float)bit * weight;
                }
                if (stopped(ctx))
                    return;
            }
            PlaneDecoder(ctx, states, plane).run();
        }
    }

    // Joins the decoded parts of each block and puts the coefficients at their place in the 8x8
    // block. After an early end it moves nonzero AC values to about the middle of the range their
    // missing bits leave open. float_blocks is null for the integer wavelet.
    void AdjustOutPut(bpe_context *ctx, std::vector<BlockCodingState> &states, int32_t *integer_blocks, float *float_blocks)
    {
        const SegmentHeader &header = ctx->header;
        const int q = ctx->dc_quantisation;
        const int depth_dc = header.BitDepthDC;
        // Both conditions are needed: a plane of 255 means that no stopping plane was noted, and
        // the data is then taken as decoded.
        const bool early_end = ctx->stop.block >= 0 && ctx->stop.plane != 255;
        const int p = ctx->stop.plane;
        const int m = std::min(q, p);
        const bool float_transform = float_blocks != nullptr;
        int64_t dc_offset = 0, offset_a = 0, offset_b = 0;
        float dc_offset_f = 0, offset_a_f = 0, offset_b_f = 0;
        if (early_end)
        {
            if (m > 0)
            {
                // Half the range of the m missing DC bits: m = 3 gives 4 for integers and 3.5, the
                // mean of 0 to 7, for floats.
                dc_offset = int64_t(1) << (m - 1);
                dc_offset_f = std::ldexp(1.0f, m - 1) - 0.5f;
            }
            if (p >= 1)
            {
                // Plane p + 1 is the one that was cut. With p = 3, a coefficient whose bit in that
                // plane is known lacks three bits, 0 to 7, and gets 3 or 3.5; one whose bit is
                // unknown lacks four, 0 to 15, and gets 7 or 7.5.
                offset_a = (int64_t(1) << p) - 1;
                offset_b = (int64_t(1) << (p - 1)) - 1;
                offset_a_f = std::ldexp(1.0f, p) - 0.5f;
                offset_b_f = std::ldexp(1.0f, p - 1) - 0.5f;
            }
            else
            {
                // Only the lowest bit can be missing here, so an unknown one counts as 0.5. The
                // integer offsets stay at 0.
                offset_a_f = 0.5f;
            }
        }

        for (size_t b = 0; b < states.size(); b++)
        {
            const BlockCodingState &state = states[b];
            int32_t *out = integer_blocks + b * 64;
            float *out_f = float_transform ? float_blocks + b * 64 : nullptr;
            // Shifted as unsigned because quantised_dc may be negative. DeConvTwosComp then reads
            // the joined pattern as a signed number of depth_dc bits.
            const uint64_t code = ((uint64_t)state.quantised_dc << q) + (uint64_t)(int64_t)state.remainder_accumulator;
            const int64_t dc = DeConvTwosComp(code, depth_dc);
            // For the float wavelet the integer copy stays without an offset, and the estimate
            // goes into the float block alone.
            out[0] = (int32_t)(dc + (float_transform ? 0 : dc_offset));
            if (out_f)
                out_f[0] = (float)dc + dc_offset_f;
            // The known bits are only meaningful if they were recorded for the plane that was cut.
            const bool bit_known_plane = state.known_plane == p + 1;
            for (int k = 1; k < 64; k++)
            {
                const uint64_t bit = bitOf(k);
                const bool negative = (state.negative & bit) != 0;
                int64_t value = state.magnitude[k];
                // k counts in coding order; the table gives the row and column, and so the index
                // within the 64 values of the block.
                const int at = POSITION[k].row * 8 + POSITION[k].column;
                // A zero has no sign to say which way to move it, so it stays zero even after an
                // early end.
                if (value == 0 || !early_end)
                {
                    value = negative ? -value : value;
                    out[at] = (int32_t)value;
                    if (out_f)
                        out_f[at] = (float)value;
                    continue;
                }
                const bool known = bit_known_plane && (state.known & bit);
                const int64_t signed_value = negative ? -value : value;
                if (out_f)
                {
                    out[at] = (int32_t)signed_value;
                    const float offset = known ? offset_b_f : offset_a_f;
                    // The offset points away from zero: with p = 2 and an unknown bit, -8 becomes
                    // -11.5, the middle of -8 to -15.
                    out_f[at] = (float)signed_value + (negative ? -offset : offset);
                }
                else
                {
                    const int64_t offset = known ? offset_b : offset_a;
                    out[at] = (int32_t)(signed_value + (negative ? -offset : offset));
                }
            }
        }
    }
} // namespace ccsds122
