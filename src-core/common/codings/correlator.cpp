/*
 * Locates a known sync bit sequence in soft symbols and reports the phase and I/Q order it arrived
 * in. The two fixed-size correlators share one template: the constructor expands the sync word
 * into one pattern per orientation, and a search packs the symbols into hard bits, slides a word
 * over them and keeps the pattern with the most equal bits. The generic correlator takes dot
 * products with float patterns instead, so strong symbols weigh more. In both, a pattern's index
 * decides the reported phase and swap, so build order and reporting must change together. Searches
 * overwrite the object's own buffers, so calls on one object must not overlap.
 */
#include "correlator.h"

#include "common/dsp/volk_buffer.h"
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <volk/volk.h>

namespace
{
    // Selects the first bit (I) of each pair; the cast keeps the low half for 32-bit words, where
    // the alternation is the same.
    template <typename W>
    W pair_mask_hi() { return (W)0xAAAAAAAAAAAAAAAAULL; }
    template <typename W>
    W pair_mask_lo() { return (W)0x5555555555555555ULL; }

    // The masks drop the bits that a shift carries into a neighbouring pair, so 10 01 becomes 01
    // 10.
    template <typename W>
    W swap_pairs(W word) { return (W)(((word << 1) & pair_mask_hi<W>()) | ((word >> 1) & pair_mask_lo<W>())); }

    // Maps each pair (a, b), a being the higher bit, as the cases show. k = 0 already exchanges
    // the bits, so it is not the identity; a k outside 0..3 is.
    template <typename W>
    W rotate_pairs(W word, int k)
    {
        const W hi = pair_mask_hi<W>(), lo = pair_mask_lo<W>();
        switch (k)
        {
        case 0: // (b, a)
            return swap_pairs(word);
        case 1: // (NOT a, b)
            return (W)((~word & hi) | (word & lo));
        case 2: // (NOT b, NOT a)
            return (W)~swap_pairs(word);
        case 3: // (a, NOT b)
            return (W)((word & hi) | (~word & lo));
        default:
            return word;
        }
    }

    template <typename W>
    void build_patterns(constellation_t constellation, W syncword, W *patterns)
    {
        if (constellation == BPSK)
        {
            patterns[0] = syncword;
            patterns[1] = (W)~syncword;
        }
        else if (constellation == QPSK)
        {
            for (int k = 0; k < 4; k++)
            {
                patterns[k] = rotate_pairs<W>(syncword, k);
                // The four patterns above are the mirrored forms; these are the pure rotations.
                // Starting from (NOT b, NOT a), k = 0..3 gives (NOT a, NOT b), (b, NOT a), (a, b)
                // and (NOT b, a), so the sync word itself is pattern 6.
                patterns[4 + k] = rotate_pairs<W>((W)~swap_pairs(syncword), k);
            }
        }
    }

    // Bits a word at position 0 must share with a pattern (more than this many) to be
    // taken at once, without a search: about 70 % of the word, far above chance.
    constexpr int QUICK_MATCH_64 = 45;
    // The comparison is strict, so 28 of 32 equal bits are needed here (87.5 %), against 46 of 64
    // for the long word.
    constexpr int QUICK_MATCH_32 = 27;

    // Phase and swap reported for a match with each QPSK pattern.
    constexpr phase_t QPSK_PHASES[8] = {PHASE_0, PHASE_90, PHASE_180, PHASE_270, PHASE_0, PHASE_90, PHASE_180, PHASE_270};
    // Indexed like the output of build_patterns: mirrored forms first, then pure rotations. An
    // unaltered sync word matches pattern 6 and is reported as PHASE_180 without swap.
    constexpr bool QPSK_SWAPS[8] = {true, true, true, true, false, false, false, false};

    void report(constellation_t c, int pattern, phase_t &phase, bool &swap)
    {
        if (c == BPSK)
        {
            phase = pattern == 0 ? PHASE_0 : PHASE_180;
            swap = false;
        }
        else
        {
            phase = QPSK_PHASES[pattern];
            swap = QPSK_SWAPS[pattern];
        }
    }

    // The hard-decision search shared by both word sizes. one_at_zero: whether a soft 0
    // is taken as bit 1.
    template <typename W>
    int hard_correlate(constellation_t constellation, const W *patterns, uint8_t *hard, int max_symbols, int quick_threshold,
                       bool one_at_zero, int8_t *soft, phase_t &phase, bool &swap, int &cor, int length)
    {
        constexpr int BITS = sizeof(W) * 8;
        // Never more than the buffer holds, whatever the caller passes.
        length = std::clamp(length, 0, max_symbols);
        // Symbols after the last whole byte are ignored.
        const int bytes = length / 8;
        for (int i = 0; i < bytes; i++)
        {
            uint8_t v = 0;
            for (int b = 0; b < 8; b++)
            {
                int8_t s = soft[i * 8 + b];
                v = (uint8_t)(v << 1 | (one_at_zero ? s >= 0 : s > 0));
            }
            hard[i] = v;
        }

        const int npatterns = constellation == BPSK ? 2 : constellation == QPSK ? 8 : 0;
        if (npatterns == 0)
        {
            // Without patterns there is nothing to compare; phase and swap keep the caller's
            // values.
            cor = 0;
            return 0;
        }

        // Reads bits in the order they were packed, the earliest symbol in the top bit of its
        // byte.
        auto bit_at = [hard](int p) -> W
        { return (hard[p >> 3] >> (7 - (p & 7))) & 1; };

        W word = 0;
        if (bytes * 8 >= BITS) // too short an input has no word at position 0 either
        {
            for (int i = 0; i < BITS; i++)
                word = (W)(word << 1 | bit_at(i));

            for (int k = 0; k < npatterns; k++)
            {
                int c = corr_64(word, patterns[k]);
                // The first pattern over the threshold is taken, even if a later one would share
                // more bits.
                if (c > quick_threshold)
                {
                    cor = c;
                    report(constellation, k, phase, swap);
                    return 0;
                }
            }
        }

        // The search needs 9 whole bytes for both word sizes; shorter inputs only get the test at
        // position 0.
        if (bytes < 9)
        {
            cor = 0;
            return 0;
        }

        const int step = constellation == BPSK ? 1 : 2;
        int best = 0, position = 0;
        // Keeps the refill below inside the packed bits: with 9 bytes, p runs to 7 and a 64-bit
        // word last reads bit 71.
        const int end = 8 * (bytes - 8);
        for (int p = 0; p < end; p += step)
        {
            for (int k = 0; k < npatterns; k++)
            {
                int c = corr_64(word, patterns[k]);
                // Strict, so the earliest position and then the lowest pattern win a tie. Each
                // pattern's complement is also in the set, so some pattern always shares at least
                // half the bits and phase and swap get set.
                if (c > best)
                {
                    best = c;
                    position = p;
                    report(constellation, k, phase, swap);
                }
            }
            for (int s = 0; s < step; s++)
                word = (W)(word << 1 | bit_at(p + BITS + s));
        }
        cor = best;
        return position;
    }
} // namespace

uint64_t swapIQ(uint64_t word) { return swap_pairs(word); }
uint32_t swapIQ(uint32_t word) { return swap_pairs(word); }
uint64_t rotate_64(uint64_t word, int k) { return rotate_pairs(word, k); }
uint32_t rotate_64(uint32_t word, int k) { return rotate_pairs(word, k); }
int corr_64(uint64_t x, uint64_t y) { return 64 - std::popcount(x ^ y); }
int corr_64(uint32_t x, uint32_t y) { return 32 - std::popcount(x ^ y); }

Correlator::Correlator(constellation_t constellation, uint64_t syncword) : constellation(constellation)
{
    build_patterns(constellation, syncword, sync_patterns);
    hard_buffer = new uint8_t[HARD_BUFFER_BYTES];
}

Correlator::~Correlator() { delete[] hard_buffer; }

int Correlator::correlate(int8_t *soft, phase_t &phase, bool &swap, int &cor, int length)
{
    return hard_correlate<uint64_t>(constellation, sync_patterns, hard_buffer, MAX_SYMBOLS, QUICK_MATCH_64, false, soft, phase, swap, cor, length);
}

Correlator32::Correlator32(constellation_t constellation, uint32_t syncword) : constellation(constellation)
{
    build_patterns(constellation, syncword, sync_patterns);
    hard_buffer = new uint8_t[HARD_BUFFER_BYTES];
}

Correlator32::~Correlator32() { delete[] hard_buffer; }

int Correlator32::correlate(int8_t *soft, phase_t &phase, bool &swap, int &cor, int length)
{
    // A soft 0 becomes bit 1 here, while the 64-bit search makes it bit 0.
    return hard_correlate<uint32_t>(constellation, sync_patterns, hard_buffer, MAX_SYMBOLS, QUICK_MATCH_32, true, soft, phase, swap, cor, length);
}

namespace
{
    // Turns each (I, Q) pair in place by the given angle; 90 degrees takes (1, -1) to about (1,
    // 1).
    void rotate_float_buf(float *buf, int count, float degrees)
    {
        if (count < 2)
            return;
        const float theta = (float)((double)degrees * 0.01745329);
        const float c = std::cos(theta), s = std::sin(theta);
        for (int i = 0; i < count / 2; i++)
        {
            float in_phase = buf[2 * i], quadrature = buf[2 * i + 1];
            buf[2 * i] = in_phase * c - quadrature * s;
            buf[2 * i + 1] = in_phase * s + quadrature * c;
        }
    }
} // namespace

// The bits as a BPSK pattern (-1 for 0, +1 for 1), kept with the other patterns.
float *CorrelatorGeneric::modulate_soft(const std::vector<uint8_t> &bits)
{
    // sync_patterns keeps raw pointers into these stores. They survive growth of pattern_stores
    // because moving a vector hands over its heap block instead of copying it.
    pattern_stores.push_back(dsp::make_volk_vector<float>((int)bits.size()));
    float *p = pattern_stores.back().data();
    for (size_t i = 0; i < bits.size(); i++)
        p[i] = bits[i] ? 1.0f : -1.0f;
    sync_patterns.push_back(p);
    return p;
}

CorrelatorGeneric::CorrelatorGeneric(dsp::constellation_type_t constellation, std::vector<uint8_t> sync_bits, int buffer_size, float threshold)
    : constellation(constellation), sync_length((int)sync_bits.size()), threshold(threshold)
{
    max_length = 2 * buffer_size;
    soft_store = dsp::make_volk_vector<float>(max_length);
    soft_buffer = soft_store.data();
    const int n = sync_length;
    if (constellation == dsp::BPSK)
    {
        modulate_soft(sync_bits);
        rotate_float_buf(modulate_soft(sync_bits), n, 180);
    }
    else if (constellation == dsp::QPSK)
    {
        for (int k = 0; k < 4; k++)
            rotate_float_buf(modulate_soft(sync_bits), n, 90.0f * k);
    }
    else if (constellation == dsp::OQPSK)
    {
        // Q bits delayed by one symbol, as an offset modulator sends them.
        std::vector<uint8_t> delayed = sync_bits;
        // Reads from sync_bits, not from the copy being changed: I0 Q0 I1 Q1 I2 Q2 becomes I0 0 I1
        // Q0 I2 Q1.
        for (int i = 0; i < n / 2 && 2 * i + 1 < n; i++)
            delayed[2 * i + 1] = i == 0 ? 0 : sync_bits[2 * i - 1];
        // The order 90, 270, delayed 0, delayed 180 is what the OQPSK phase table in correlate()
        // expects.
        rotate_float_buf(modulate_soft(sync_bits), n, 90);
        rotate_float_buf(modulate_soft(sync_bits), n, 270);
        modulate_soft(delayed);
        rotate_float_buf(modulate_soft(delayed), n, 180);
    }
}

int CorrelatorGeneric::correlate(int8_t *soft, phase_t &phase, bool &swap, float &best, int length, int start, int range)
{
    length = std::clamp(length, 0, max_length);
    // Divides by 63, so 127 becomes about 2.02. This scale stays in best but cancels out of
    // correlation.
    if (length > 0)
        volk_8i_s32f_convert_32f(soft_buffer, soft, 63.0f, length);

    best = 0;
    const int first = std::max(start, 0);
    int end = length - sync_length;
    // Summed in 64 bits so that a large start plus range cannot overflow. A negative start still
    // uses up range: -10 with 50 searches 0..39.
    if (range >= 0)
        end = (int)std::min<int64_t>(end, (int64_t)start + range);
    end = std::max(end, first);

    int best_pattern = 0, best_position = 0;
    for (int p = first; p < end; p++)
    {
        for (size_t j = 0; j < sync_patterns.size(); j++)
        {
            float d;
            volk_32f_x2_dot_prod_32f(&d, &soft_buffer[p], sync_patterns[j], sync_length);
            // Only positive products count; if none is found, pattern 0 at position 0 is reported
            // with best = 0.
            if (d > best)
            {
                best = d;
                best_pattern = (int)j;
                best_position = p;
            }
        }
    }

    if (constellation == dsp::BPSK)
    {
        phase = best_pattern == 0 ? PHASE_0 : PHASE_180;
        swap = false;
    }
    else if (constellation == dsp::QPSK)
    {
        // Pattern k was turned by k x 90 degrees, so the cast relies on phase_t numbering the
        // quarter turns in that order.
        phase = (phase_t)best_pattern;
        swap = false;
    }
    else if (constellation == dsp::OQPSK)
    {
        const phase_t phases[4] = {PHASE_90, PHASE_270, PHASE_0, PHASE_180};
        phase = phases[best_pattern];
        swap = best_pattern >= 2;
    }

    float energy = 0;
    if (sync_length > 0 && best_position + sync_length <= length)
        for (int i = 0; i < sync_length; i++)
            energy += soft_buffer[best_position + i] * soft_buffer[best_position + i];
    // A pattern of n values of size 1 has length sqrt(n), so this division makes a perfect match 1
    // at any signal level. Four symbols of size 2 give best 8, energy 16 and norm 4 x 2 = 8. An
    // input shorter than the pattern leaves energy, and so correlation, at 0.
    const float norm = std::sqrt(energy) * std::sqrt((float)sync_length);
    correlation = norm > 0 ? best / norm : 0;
    detected = correlation >= threshold;
    return best_position;
}
