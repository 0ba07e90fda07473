#pragma once

// Bit-plane coding of one segment of blocks: the encoder writes the header, the DC values,
// the bit depths and the bit planes in stages 0 to 4; the decoder reads them back and
// rebuilds the coefficients, also after an early end of the segment.

#include "image/ccsds122/bpe_internal.h"

#include <cstdint>
#include <vector>

namespace ccsds122
{
    // One word of a block's plane: its bits, mapped value and the signs of its ones.
    struct CodedWord
    {
        uint8_t type;   // layout::WordType
        uint8_t length; // 1 to 4
        uint8_t value;
        uint8_t mapped;
        uint8_t signs; // first sign in the highest of the popcount(value) low bits; 1 = negative
    };

    struct BlockCodingState
    {
        // Magnitudes in coding order (see block_layout.h) and signs as a mask.
        uint32_t magnitude[64] = {};
        uint64_t negative = 0;
        uint64_t significant = 0;
        uint64_t significant_at_plane_start = 0;
        uint64_t plane_bits = 0; // encoder: coefficients whose bit of the current plane is set
        uint32_t groups = 0; // layout group flags
        int64_t dc = 0;
        int64_t quantised_dc = 0;
        uint64_t mapped_dc = 0;
        uint16_t dc_remainder = 0;
        float remainder_accumulator = 0; // decoder
        uint64_t bit_depth = 0;
        uint64_t mapped_bit_depth = 0;
        // Decoder: the coefficients whose bit (known_plane - 1) has been read.
        uint64_t known = 0;
        uint8_t known_plane = 0;
        // Encoder: the words of the current plane and where its stage 2 and 3 words start.
        uint8_t word_count = 0;
        uint8_t stage2_start = 0;
        uint8_t stage3_start = 0;
        CodedWord words[22];
    };

    // Encoder: blocks point at 64 coefficients each (8 x 8, row-major).
    void DCEncoding(bpe_context *ctx, const int32_t *const *blocks, std::vector<BlockCodingState> &states);
    void ACBpeEncoding(bpe_context *ctx, std::vector<BlockCodingState> &states);

    // Decoder: fills states from the stream; AdjustOutPut writes the finished blocks
    // (8 x 8 row-major each) as integers, and as floats for the float transform.
    void DCDeCoding(bpe_context *ctx, std::vector<BlockCodingState> &states);
    void ACBpeDecoding(bpe_context *ctx, std::vector<BlockCodingState> &states);
    void AdjustOutPut(bpe_context *ctx, std::vector<BlockCodingState> &states, int32_t *integer_blocks, float *float_blocks);

    // Quantisation factor q of the DC values, the same on both sides.
    int dcQuantisation(const SegmentHeader &header);
} // namespace ccsds122
