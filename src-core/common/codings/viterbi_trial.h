#pragma once

// What the phase-searching Viterbi decoders (viterbi_search.cpp, viterbi_depunc.cpp) share:
// the trial decode that measures a block and the bookkeeping of the candidate search. Not
// meant for other callers.

#include "cc_codec.h"
#include "rotation.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace viterbi::trial
{
    // Re-encoded symbols that disagree with the received ones, over those that carry
    // information (not ERASURE).
    struct Disagreement
    {
        int errors = 0;
        int used = 0;
    };

    Disagreement compare(const uint8_t *soft, const uint8_t *reencoded, int count);

    // errors / used x scale; NaN when no symbol carried information.
    float scaled(Disagreement d, float scale);

    // Decodes one block into bits and measures it: the decoded bits are re-encoded from the
    // state the decode started in and compared with the block's first `compared` symbols,
    // so a clean block measures no error.
    Disagreement decode_and_compare(CCDecoder &decoder, CCEncoder &encoder, const uint8_t *symbols, uint8_t *bits, uint8_t *reencoded,
                                    int compared);

    // Whether a candidate replaces the best so far (NO_BER before any): it must be under
    // the threshold and strictly lower, so on equal BERs the earlier candidate stays and a
    // NaN never wins.
    inline bool beats(float ber, float best, float threshold) { return ber < threshold && ber < best; }

    // Every candidate of a search: for each I/Q swap and phase the first `count` symbols of
    // `in` are turned into `turned` and made unsigned into `symbols` (`in` is left as it
    // is), then attempt(swap, phase, shift) runs for every shift.
    template <typename Attempt>
    void for_each_candidate(const int8_t *in, int count, int8_t *turned, uint8_t *symbols, int swaps, const std::vector<phase_t> &phases,
                            int shifts, Attempt &&attempt)
    {
        for (int swap = 0; swap < swaps; swap++)
            for (phase_t phase : phases)
            {
                std::memcpy(turned, in, (size_t)count);
                rotate_soft(turned, count, phase, swap);
                signed_soft_to_unsigned(turned, symbols, count);
                for (int shift = 0; shift < shifts; shift++)
                    attempt(swap, phase, shift);
            }
    }

    // The lowest BER ber_of(swap, phase, shift) over the candidates a search tries, from
    // `none` (NaN entries are passed over).
    template <typename BerOf>
    float lowest(float none, int swaps, const std::vector<phase_t> &phases, int shifts, BerOf &&ber_of)
    {
        float best = none;
        for (int swap = 0; swap < swaps; swap++)
            for (phase_t phase : phases)
                for (int shift = 0; shift < shifts; shift++)
                {
                    const float b = ber_of(swap, phase, shift);
                    if (b < best)
                        best = b;
                }
        return best;
    }
} // namespace viterbi::trial
