/*
 * Codes one segment of 8x8 wavelet blocks into an embedded bit stream, in two calls that share the
 * context and one coding state per block. DCEncoding must run first: it splits coefficients into
 * magnitudes and signs, fills the bit depths in the header, writes the header and then codes the
 * upper DC bits. ACBpeEncoding reuses those results, sends the block bit depths and walks the bit
 * planes from the highest down. In each plane a block's new significance is first turned into
 * short words, then a code option is chosen per gaggle of 16 blocks, and the words go out stage by
 * stage across the segment. The segment_full flag ends the work early, so the most important bits
 * come first.
 */
#include "image/ccsds122/block_layout.h"
#include "image/ccsds122/gaggle.h"
#include "image/ccsds122/segment_coder.h"

#include <algorithm>
#include <array>

namespace ccsds122
{
    using namespace layout;

    // Number of low DC bits left out of the predictive coding. For depth_dc of 4 or more the
    // middle rule keeps 2 to 10 bits: DC 12 and AC 8 give d = 12 - 5 = 7, so q = 5. DC 5 and AC 8
    // give d = 0, so q = 2 and 3 bits stay; DC 20 and AC 4 give d = 17, so q = 10. Both depths
    // must already be in the header.
    int dcQuantisation(const SegmentHeader &header)
    {
        const int depth_dc = header.BitDepthDC, depth_ac = header.BitDepthAC;
        const bool integer = header.DWTtype == 1;
        const int ll3_weight = subbandWeight(header, LL3);
        if (depth_dc < 4)
            return integer ? ll3_weight : 0;
        const int d = depth_dc - (1 + depth_ac / 2);
        int q = d <= 1 ? depth_dc - 3 : (d > 10 ? depth_dc - 10 : 1 + depth_ac / 2);
        // With the integer transform q is at least the LL3 weight, which can leave one bit or
        // fewer above q; DCEncoding handles that case separately.
        return integer ? std::max(q, ll3_weight) : q;
    }

    // Reads 64 coefficients per block, stored row by row, and needs at least one block because the
    // DC depth is derived from the extremes found. The steps depend on each other: depths go into
    // the header, the header goes out, and q is then computed from those same depths.
    void DCEncoding(bpe_context *ctx, const int32_t *const *blocks, std::vector<BlockCodingState> &states)
    {
        SegmentHeader &header = ctx->header;
        const uint32_t count = (uint32_t)states.size();
        uint32_t largest_ac = 0;
        // 64-bit extremes let the smallest 32-bit DC be negated further down without overflow.
        int64_t largest_dc = INT64_MIN, smallest_dc = INT64_MAX;
        for (uint32_t b = 0; b < count; b++)
        {
            BlockCodingState &state = states[b];
            const int32_t *coefficients = blocks[b];
            uint32_t block_largest = 0;
            uint64_t negative = 0;
            for (int k = 0; k < 64; k++)
            {
                const int32_t v = coefficients[POSITION[k].row * 8 + POSITION[k].column];
                // Negating after the cast to unsigned keeps the most negative value defined:
                // INT32_MIN becomes 0x80000000.
                const uint32_t magnitude = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
                state.magnitude[k] = magnitude;
                if (v < 0)
                    negative |= bitOf(k);
                // Position 0 is the DC value and must not raise the AC depth, which decides in
                // which planes the block takes part.
                if (k > 0)
                    block_largest = std::max(block_largest, magnitude);
            }
            state.negative = negative;
            state.dc = coefficients[0];
            state.bit_depth = (uint64_t)bitsOf(block_largest);
            largest_ac = std::max(largest_ac, block_largest);
            largest_dc = std::max(largest_dc, state.dc);
            smallest_dc = std::min(smallest_dc, state.dc);
        }

        header.BitDepthAC = (uint8_t)bitsOf(largest_ac);
        int depth_dc;
        // Finds the narrowest two's complement width that holds both extremes. A range of -8 to 7
        // needs 4 bits: 8 is a power of two, so no extra bit is added. With -9 the result is 5,
        // and -8 to 8 also gives 5 because the positive side then decides.
        if (smallest_dc < 0)
        {
            const uint64_t smallest_magnitude = (uint64_t)(-smallest_dc);
            if (largest_dc >= 1 && (uint64_t)largest_dc >= smallest_magnitude)
                depth_dc = 1 + bitsOf((uint64_t)largest_dc);
            else
                depth_dc = bitsOf(smallest_magnitude) + ((smallest_magnitude & (smallest_magnitude - 1)) ? 1 : 0);
        }
        else
            depth_dc = largest_dc == 0 ? 1 : 1 + bitsOf((uint64_t)largest_dc);
        header.BitDepthDC = (uint8_t)depth_dc;

        HeaderOutput(ctx);
        // Running out of room in the header itself is reported as an invalid rate; later on, a
        // full segment merely stops the plane coding.
        if (ctx->segment_full)
            ErrorMsg(BPE_INVALID_RATE);

        const int q = dcQuantisation(header);
        ctx->dc_quantisation = (uint8_t)q;
        std::vector<int64_t> quantised(count);
        for (uint32_t b = 0; b < count; b++)
        {
            // Cuts the DC pattern at bit q. With q = 3 a DC of 77 (1001101) leaves remainder 5 and
            // quantised value 9, and 9 * 8 + 5 restores it. The remainder is sent later, bit by
            // bit, here or among the AC planes.
            const uint64_t pattern = (uint64_t)ConvTwosComp(states[b].dc, depth_dc);
            states[b].dc_remainder = (uint16_t)(pattern & ((1ULL << q) - 1));
            states[b].quantised_dc = (int64_t)(pattern >> q);
            quantised[b] = states[b].quantised_dc;
        }

        const int n = depth_dc - q;
        ctx->gaggle_bit_depth = (uint8_t)std::max(n, 1);
        // With at most one bit left per block, the bit is written raw instead of going through
        // prediction and gaggle coding.
        if (n <= 1)
        {
            for (uint32_t b = 0; b < count; b++)
                BitsOutput(ctx, (uint64_t)quantised[b] & 1, 1);
            return;
        }
        std::vector<uint64_t> mapped(count);
        // The mapper turns the quantised values into the unsigned ones that the gaggle coder
        // takes, so it has to run first.
        DPCM_DCMapper(quantised.data(), mapped.data(), count, n);
        encodeGaggles(ctx, mapped.data(), count, n, dcParameters(n), header.OptDCSelect, true, false);

        // Additional DC bit planes: the remainder bits the bit planes will not carry.
        const int ll3_weight = subbandWeight(header, LL3);
        const int depth_ac = header.BitDepthAC;
        // AC plane p carries remainder bit p - 1, so bits at or above depth_ac would have no plane
        // to travel in. With q = 10 and depth_ac = 6, bits 9 to 6 go out here, one bit plane over
        // all blocks at a time, and planes 6 to 1 carry the rest.
        if (depth_ac < q)
        {
            // For the integer transform, bits below the LL3 weight are sent neither here nor in
            // ACBpeEncoding, whose plane test applies the same limit. The two must stay in step.
            const int lowest = header.DWTtype == 1 ? std::max(depth_ac, ll3_weight) : depth_ac;
            for (int bit = q - 1; bit >= lowest; bit--)
                for (uint32_t b = 0; b < count; b++)
                    BitsOutput(ctx, bit < 16 ? (states[b].dc_remainder >> bit) & 1 : 0, 1);
        }
    }

    namespace
    {
        // Appends a word to the block's list for this plane. An empty word is dropped, so a group
        // with nothing left to tell costs no bits. The mapped value is a placeholder until
        // CodingOptions fills it in.
        inline void addWord(BlockCodingState &state, uint8_t type, int length, uint32_t value, uint32_t signs)
        {
            if (length == 0)
                return;
            CodedWord &w = state.words[state.word_count++];
            w.type = type;
            w.length = (uint8_t)length;
            w.value = (uint8_t)value;
            w.mapped = 0;
            w.signs = (uint8_t)signs;
        }

        // Per block, the coefficients (AC only) with each magnitude bit set.
        using BitPlanes = std::array<uint64_t, 32>;

        // Transposes the magnitudes so that a plane can be tested with a single mask. The inner
        // loop visits just the set bits, clearing the lowest each time: a magnitude of 5 marks its
        // coefficient in planes[0] and planes[2]. It starts at 1 because the DC is coded
        // separately.
        void splitBitPlanes(const BlockCodingState &state, BitPlanes &planes)
        {
            planes.fill(0);
            for (int k = 1; k < 64; k++)
                for (uint32_t m = state.magnitude[k]; m; m &= m - 1)
                    planes[__builtin_ctz(m)] |= bitOf(k);
        }

        // Words of one block at plane b (bit b - 1 of the magnitudes).
        void BlockScanEncode(BlockCodingState &state, const PlaneMasks &m, int plane, uint64_t bits)
        {
            // Kept for stage 4, which reads the refinement bits after the words have been sent.
            state.plane_bits = bits;
            // Significance is frozen at the start of the plane. New coefficients are collected in
            // newly and merged at the end, so they are not also refined in the plane that found
            // them.
            const uint64_t sig = state.significant;
            const uint64_t part = m.part;
            uint64_t newly = 0;
            state.word_count = 0;

            // Builds a word with one bit for each group member that is coded in this plane and not
            // yet significant, plus a sign for each 1. If one of four children is already
            // significant the word has 3 bits; the value 101 then brings two sign bits.
            auto coefficientWord = [&](uint8_t type, uint64_t group)
            {
                const uint64_t candidates = group & part & ~sig;
                const uint64_t ones = candidates & bits;
                addWord(state, type, popcount(candidates), gather(bits, candidates), gather(state.negative, ones));
                newly |= ones;
            };

            coefficientWord(TYPES_P, PARENTS);
            // Both later stages start out empty, which is what a block keeps when no family is
            // coded in this plane.
            state.stage2_start = state.word_count;
            state.stage3_start = state.word_count;
            if (m.any_family)
            {
                uint32_t &groups = state.groups;
                // One bit tells whether any coded descendant has turned significant. The flag is
                // sticky: once set, the bit is not sent again. While it is 0, that single bit
                // replaces all family words of the block.
                if (!(groups & FLAG_B))
                {
                    uint64_t descendants_part = 0;
                    for (int f = 0; f < 3; f++)
                        if (m.family_part[f])
                            descendants_part |= descendants(f) & part;
                    const bool becomes = (descendants_part & bits) != 0;
                    addWord(state, TRAN_B, 1, becomes, 0);
                    if (becomes)
                        groups |= FLAG_B;
                }
                if (groups & FLAG_B)
                {
                    // Gathers one bit per coded family that is not flagged yet, the lowest family
                    // in the top position. If family 1 is already flagged and only family 2 turns
                    // significant, the word is 01 with length 2.
                    uint32_t word = 0;
                    int length = 0;
                    for (int f = 0; f < 3; f++)
                        if (m.family_part[f] && !(groups & flagD(f)))
                        {
                            const bool becomes = (descendants(f) & part & bits) != 0;
                            word = (word << 1) | becomes;
                            length++;
                            if (becomes)
                                groups |= flagD(f);
                        }
                    addWord(state, TRAN_D, length, word, 0);
                    // The block flag is raised only by a descendant bit in some family, and that
                    // same bit raises the family's flag in the same plane. Having none here means
                    // the state is inconsistent.
                    if (!(groups & (flagD(0) | flagD(1) | flagD(2))))
                        ErrorMsg(BPE_DECODING_ERROR);
                    for (int f = 0; f < 3; f++)
                        if ((groups & flagD(f)) && m.children_part[f])
                            coefficientWord(TYPES_C, children(f));
                    // Stage 2 ends after the children; grandchildren and their flags belong to
                    // stage 3. Adding words on the wrong side of this mark would change the stream
                    // order.
                    state.stage3_start = state.word_count;

                    word = 0;
                    length = 0;
                    // The same scheme one level down: a bit for each flagged family whose
                    // grandchildren as a whole have not been flagged yet.
                    for (int f = 0; f < 3; f++)
                        if ((groups & flagD(f)) && m.grandchildren_part[f] && !(groups & flagG(f)))
                        {
                            const bool becomes = (grandchildren(f) & bits) != 0;
                            word = (word << 1) | becomes;
                            length++;
                            if (becomes)
                                groups |= flagG(f);
                        }
                    addWord(state, TRAN_G, length, word, 0);
                    for (int f = 0; f < 3; f++)
                    {
                        // For flagged families, tells which of the four quarters hold something
                        // significant. Quarters already flagged are left out, so the word shrinks
                        // from 4 bits to none over the planes.
                        if (!(groups & flagG(f)) || !m.grandchildren_part[f])
                            continue;
                        word = 0;
                        length = 0;
                        for (int j = 0; j < 4; j++)
                            if (!(groups & flagH(f, j)))
                            {
                                const bool becomes = (quarter(f, j) & bits) != 0;
                                word = (word << 1) | becomes;
                                length++;
                                if (becomes)
                                    groups |= flagH(f, j);
                            }
                        addWord(state, TRAN_H, length, word, 0);
                    }
                    // A second pass, so that the quarter flags of all families precede the first
                    // grandchild word in the list.
                    for (int f = 0; f < 3; f++)
                    {
                        if (!m.grandchildren_part[f])
                            continue;
                        for (int j = 0; j < 4; j++)
                            if (groups & flagH(f, j))
                                coefficientWord(TYPES_H, quarter(f, j));
                    }
                }
                else
                    state.stage3_start = state.word_count;
            }
            state.significant_at_plane_start = sig;
            state.significant = sig | newly;
        }

        // Code lengths of the mapped values under each coded option (the word codes'
        // tables), for choosing the options of a gaggle.
        constexpr uint8_t LENGTH_2[4] = {1, 2, 3, 3};
        // Rows are option identifiers and columns are mapped values. The lengths must match those
        // of riceCode: the words are written with riceCode's codes, and a mismatch here would make
        // CodingOptions pick an option that is not the shortest.
        constexpr uint8_t LENGTH_3[2][8] = {{1, 2, 3, 5, 5, 5, 6, 6}, {2, 2, 3, 3, 4, 4, 4, 4}};
        constexpr uint8_t LENGTH_4[3][16] = {{1, 2, 3, 4, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8},
                                             {2, 2, 3, 3, 4, 4, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7},
                                             {3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5}};

        // Code of every mapped value by word length (2 to 4) and option identifier, looked
        // up once from the word codes.
        struct CodeTable
        {
            struct Entry
            {
                // A length of 0 marks a combination for which riceCode gives no code; sendWords
                // relies on that.
                uint8_t bits, length;
            } entry[3][4][16];

            // The initialiser zeroes the whole table first, so combinations skipped in the loop
            // keep length 0.
            CodeTable() : entry()
            {
                for (int length = 2; length <= 4; length++)
                    for (int option = 0; option < 4; option++)
                        for (int value = 0; value < (1 << length); value++)
                        {
                            uint32_t bits;
                            int code_length;
                            if (riceCode(value, length, option, bits, code_length))
                                entry[length - 2][option][value] = {(uint8_t)bits, (uint8_t)code_length};
                        }
            }
        };

        // Built on the first call and shared afterwards; the language makes the initialisation of
        // a local static happen once even with several threads.
        const CodeTable &codeTable()
        {
            static const CodeTable table;
            return table;
        }

        // Indexed by word length minus 2. The sent marks last for one plane and are shared by the
        // gaggle's blocks and stages, so an identifier is written just before the first word of
        // its length and not again.
        struct GaggleOptions
        {
            uint8_t option[3];
            uint8_t sent[3];
        };

        // Code option per word length over the words of one gaggle (mapping the words).
        GaggleOptions CodingOptions(std::vector<BlockCodingState> &states, uint32_t first, uint32_t count, int plane)
        {
            // Sums the cost of the gaggle under each coded option. Words of all three stages
            // count, even if the last plane later stops before some of them are sent.
            uint64_t words[3] = {0, 0, 0};
            uint64_t total2 = 0, total3[2] = {0, 0}, total4[3] = {0, 0, 0};
            for (uint32_t b = first; b < first + count; b++)
            {
                BlockCodingState &state = states[b];
                // A block whose depth is below this plane has no words, as its depth, sent
                // beforehand, already says.
                if (state.bit_depth < (uint64_t)plane)
                    continue;
                for (int i = 0; i < state.word_count; i++)
                {
                    CodedWord &w = state.words[i];
                    if (w.length > 4)
                        ErrorMsg(BPE_PATTERN_CODING_ERROR);
                    // The mapped value is stored in the word for sendWords, so this function must
                    // run before any word of the gaggle is sent.
                    w.mapped = (uint8_t)mapWord(w.value, w.length, w.type);
                    switch (w.length)
                    {
                    case 2:
                        words[0]++;
                        total2 += LENGTH_2[w.mapped & 3];
                        break;
                    case 3:
                        words[1]++;
                        total3[0] += LENGTH_3[0][w.mapped & 7];
                        total3[1] += LENGTH_3[1][w.mapped & 7];
                        break;
                    case 4:
                        words[2]++;
                        for (int o = 0; o < 3; o++)
                            total4[o] += LENGTH_4[o][w.mapped & 15];
                        break;
                    default:
                        break;
                    }
                }
            }
            GaggleOptions options{{0, 0, 0}, {0, 0, 0}};
            // Option 0 is taken only if it beats 2 bits per word. Mapped values 0, 0, 1 and 2 cost
            // 1 + 1 + 2 + 3 = 7 against 8, so it wins; 0, 1 and 2 cost 6 against 6 and option 1 is
            // used.
            options.option[0] = total2 >= 2 * words[0] ? 1 : 0;
            {
                int best = total3[1] < total3[0] ? 1 : 0;
                // Identifier 3 is the fallback when coding saves nothing. Mapped values 0, 1 and 5
                // cost 8 in either row, the tie keeps row 0, and 8 is below 9, so option 0 is
                // chosen. With no words the fallback is set but never written.
                options.option[1] = total3[best] < 3 * words[1] ? (uint8_t)best : 3;
            }
            {
                int best = 0;
                for (int o = 1; o < 3; o++)
                    if (total4[o] < total4[best])
                        best = o;
                options.option[2] = total4[best] < 4 * words[2] ? (uint8_t)best : 3;
            }
            return options;
        }

        // Sends the words from index from up to, but not including, to. Single-bit words go out
        // raw and need no option.
        void sendWords(bpe_context *ctx, BlockCodingState &state, int from, int to, GaggleOptions &options, int stage)
        {
            const CodeTable &codes = codeTable();
            for (int i = from; i < to; i++)
            {
                const CodedWord &w = state.words[i];
                // Stage 1 holds one word of parents, at most three bits long.
                if (stage == 1 && w.length > 3)
                    ErrorMsg(BPE_STAGE_CODING_ERROR);
                if (w.length >= 2)
                {
                    const int slot = w.length - 2;
                    if (!options.sent[slot])
                    {
                        // The identifier takes one bit for 2-bit words, which have two choices,
                        // and two bits for the longer words, which have up to four.
                        BitsOutput(ctx, options.option[slot], w.length == 2 ? 1 : 2);
                        options.sent[slot] = 1;
                    }
                    const auto code = codes.entry[slot][options.option[slot]][w.mapped];
                    if (code.length == 0)
                        ErrorMsg(BPE_RICE_CODING_ERROR);
                    BitsOutput(ctx, code.bits, code.length);
                }
                else
                    BitsOutput(ctx, w.value, 1);
                // Signs follow their word directly. Their number comes from the unmapped value,
                // since mapping may change how many ones it has.
                if (hasSigns(w.type))
                    BitsOutput(ctx, w.signs, popcount(w.value));
            }
        }

        // Sends one plane: a stage is finished for all blocks before the next begins, so a cut-off
        // stream loses the later stages first. The option sets live across the stages because
        // their sent marks must persist.
        void StagesEnCoding(bpe_context *ctx, std::vector<BlockCodingState> &states, int plane, const PlaneMasks &m)
        {
            const SegmentHeader &header = ctx->header;
            const uint32_t count = (uint32_t)states.size();
            // Rounds up, so 40 blocks give gaggles of 16, 16 and 8.
            const uint32_t gaggles = (count + 15) / 16;
            std::vector<GaggleOptions> options(gaggles);
            // ACBpeEncoding leaves its loop on reaching BitPlaneStop, so the plane above it is the
            // last one coded and the one where StageStop applies. StageStop is zero-based: a value
            // of 1 sends stages 1 and 2.
            const bool last_plane = plane == header.BitPlaneStop + 1;
            const int last_stage = last_plane ? header.StageStop + 1 : 4;

            for (uint32_t g = 0; g < gaggles; g++)
            {
                const uint32_t first = g * 16, size = std::min(16u, count - first);
                options[g] = CodingOptions(states, first, size, plane);
                for (uint32_t b = first; b < first + size; b++)
                    if (states[b].bit_depth >= (uint64_t)plane)
                        sendWords(ctx, states[b], 0, states[b].stage2_start, options[g], 1);
            }
            for (int stage = 2; stage <= 3 && stage <= last_stage; stage++)
                for (uint32_t g = 0; g < gaggles; g++)
                {
                    const uint32_t first = g * 16, size = std::min(16u, count - first);
                    for (uint32_t b = first; b < first + size; b++)
                    {
                        BlockCodingState &state = states[b];
                        if (state.bit_depth < (uint64_t)plane)
                            continue;
                        if (stage == 2)
                            sendWords(ctx, state, state.stage2_start, state.stage3_start, options[g], 2);
                        else
                            sendWords(ctx, state, state.stage3_start, state.word_count, options[g], 3);
                    }
                }
            if (last_stage >= 4)
            {
                // Stage 4: refinement bits of the coefficients significant before this
                // plane, parents, children, then grandchildren, in coding order.
                for (uint32_t b = 0; b < count; b++)
                {
                    BlockCodingState &state = states[b];
                    if (state.bit_depth < (uint64_t)plane)
                        continue;
                    const uint64_t refine = state.significant_at_plane_start & m.part & AC;
                    const int n = popcount(refine);
                    const uint64_t value = gatherWide(state.plane_bits, refine);
                    // Up to 63 coefficients can need refinement, so the bits are split to pass at
                    // most 32 per call, upper part first: 40 bits go out as 8 and then 32.
                    if (n > 32)
                    {
                        BitsOutput(ctx, value >> 32, n - 32);
                        BitsOutput(ctx, value & 0xFFFFFFFFu, 32);
                    }
                    else
                        BitsOutput(ctx, value, n);
                }
            }
            for (uint32_t b = 0; b < count; b++)
                states[b].word_count = 0;
        }
    } // namespace

    // Needs the same states that DCEncoding filled, along with its q in the context and the AC
    // depth in the header.
    void ACBpeEncoding(bpe_context *ctx, std::vector<BlockCodingState> &states)
    {
        const SegmentHeader &header = ctx->header;
        const uint32_t count = (uint32_t)states.size();
        const int depth_ac = header.BitDepthAC;
        // With no AC planes there is nothing left to send; the DC remainder bits were already
        // written by DCEncoding.
        if (depth_ac == 0)
            return;
        // Block depths can only be 0 or 1 here, so one raw bit each is enough.
        if (depth_ac == 1)
        {
            for (uint32_t b = 0; b < count; b++)
                BitsOutput(ctx, states[b].bit_depth, 1);
        }
        else
        {
            // Bits needed to express a depth: a segment depth of 9 takes 4. This replaces the
            // gaggle bit depth left over from the DC coding.
            const int n = bitsOf((uint64_t)depth_ac);
            ctx->gaggle_bit_depth = (uint8_t)n;
            std::vector<uint64_t> depths(count), mapped(count);
            for (uint32_t b = 0; b < count; b++)
                depths[b] = states[b].bit_depth;
            DPCM_ACMapper(depths.data(), mapped.data(), count, n);
            for (uint32_t b = 0; b < count; b++)
                states[b].mapped_bit_depth = mapped[b];
            encodeGaggles(ctx, mapped.data(), count, n, bitDepthParameters(n), header.OptACSelect, false, true);
        }
        if (ctx->segment_full)
            return;

        const int q = ctx->dc_quantisation;
        const int ll3_weight = subbandWeight(header, LL3);
        const bool float_transform = header.DWTtype == 0;
        // Splitting once up front costs 32 masks per block but spares a scan of 63 magnitudes in
        // every plane.
        std::vector<BitPlanes> planes(count);
        for (uint32_t b = 0; b < count; b++)
            splitBitPlanes(states[b], planes[b]);
        for (int plane = depth_ac; plane >= 1; plane--)
        {
            ctx->current_bit_plane = (uint8_t)plane;
            // The stop plane itself is not coded; a value of 0 lets the loop run through plane 1.
            if (plane == header.BitPlaneStop)
                return;
            // Sends DC remainder bit plane - 1 ahead of the plane's AC words. With q = 5 this
            // begins at plane 5; for the integer transform with an LL3 weight of 3, it covers
            // planes 5 and 4 and then stops.
            if (plane <= q && (float_transform || (ll3_weight < q && ll3_weight < plane)))
            {
                for (uint32_t b = 0; b < count; b++)
                    BitsOutput(ctx, plane - 1 < 16 ? (states[b].dc_remainder >> (plane - 1)) & 1 : 0, 1);
                if (ctx->segment_full)
                    return;
            }
            const PlaneMasks m = planeMasks(header, plane);
            for (uint32_t b = 0; b < count; b++)
            {
                // Blocks that have not reached their own depth get an empty word list, so words
                // from an earlier plane cannot be sent again.
                if (states[b].bit_depth >= (uint64_t)plane)
                    BlockScanEncode(states[b], m, plane, planes[b][plane - 1]);
                else
                    states[b].word_count = 0;
            }
            if (ctx->segment_full)
                return;
            StagesEnCoding(ctx, states, plane, m);
            if (ctx->segment_full)
                return;
        }
    }
} // namespace ccsds122
