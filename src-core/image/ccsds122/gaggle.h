#pragma once

// Coding of one value per block (quantised DC values, AC bit depths): prediction from the
// previous block, mapping of the difference to a non-negative integer, then per gaggle of
// 16 blocks a split-sample code with parameter k or the values uncoded.

#include "image/ccsds122/bpe_internal.h"

#include <cstdint>

namespace ccsds122
{
    // Code parameters for values of width n: option identifier bits and the largest k.
    struct GaggleParameters
    {
        int id_bits;
        int largest_k;
    };
    GaggleParameters dcParameters(int n);        // ErrorMsg(4) outside 2 to 10
    GaggleParameters bitDepthParameters(int n);  // ErrorMsg(4) outside 2 to 5

    // DC values arrive as n-bit two's complement patterns and are sign-extended in place;
    // the reference (block 0) maps to its raw pattern.
    void DPCM_DCMapper(int64_t *values, uint64_t *mapped, uint32_t count, int n);
    // Bit depths are unsigned; the reference maps to itself.
    void DPCM_ACMapper(const uint64_t *values, uint64_t *mapped, uint32_t count, int n);
    void DPCM_DCDeMapper(const uint64_t *mapped, int64_t *values, uint32_t count, int n);
    void DPCM_ACDeMapper(const uint64_t *mapped, uint64_t *values, uint32_t count, int n);

    // One gaggle of the mapped values [first, first + count); the first gaggle of a
    // segment (first == 0) carries the reference raw. optimal: the shortest code, else
    // the standard's heuristic. dc_sums: sums of DC values wrap at 32 bits.
    void encodeGaggle(bpe_context *ctx, const uint64_t *mapped, uint32_t first, uint32_t count, int n,
                      GaggleParameters parameters, bool optimal, bool dc_sums);
    // Reads one gaggle into mapped; returns at once when the read budget runs out.
    void decodeGaggle(bpe_context *ctx, uint64_t *mapped, uint32_t first, uint32_t count, int n, GaggleParameters parameters);

    // All gaggles of a segment.
    void encodeGaggles(bpe_context *ctx, const uint64_t *mapped, uint32_t count, int n, GaggleParameters parameters,
                       bool optimal, bool dc_sums, bool stop_when_full);
    void decodeGaggles(bpe_context *ctx, uint64_t *mapped, uint32_t count, int n, GaggleParameters parameters);
} // namespace ccsds122
