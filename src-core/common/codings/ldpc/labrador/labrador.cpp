/*
 * Turns a code number into sizes and table pointers, walks the ones of its parity-check matrix,
 * decodes soft values and computes parity for encoding. The parameters from get_code_params size
 * the caller's buffers and steer for_each_edge, whose fixed edge order lets decode_ms keep its
 * messages by edge number. The decoder alternates check-to-variable and variable-to-check sweeps
 * until the syndrome is zero or the pass limit is reached. The two encoders share one
 * add-and-rotate scheme, on bytes or on 32-bit words. Decoder and encoders start afresh on each
 * call; the iterator carries its position in the caller's struct.
 */
#include "common/codings/ldpc/labrador/labrador.h"

#include "common/codings/ldpc/labrador/codes/tables.h"
#include "core/exception.h"

#include <cstring>
#include <limits>

namespace corvane::labrador
{
    namespace
    {
        // 3 * 4 * 11 = 132 cells, the size of each H table. for_each_edge in the header spells the
        // same three numbers out as literals, so both must change together.
        constexpr int LAYERS = 3, BLOCK_ROWS = 4, BLOCK_COLS = 11;

        // Derives the buffer sizes from the code's dimensions. For TC128 the working buffer holds
        // 2 * 512 edge messages, 128 posteriors and 2 * 64 check minima, 1280 elements in all, in
        // the order in which decode_ms carves it up. p == 0 marks a code without permutation
        // cells, which gets no phi table.
        code_params_t make_params(ldpc_code_t code, uint64_t n, uint64_t k, uint64_t p, uint64_t m, uint64_t circ, uint32_t edges,
                                  const uint8_t *h, const uint64_t *g)
        {
            code_params_t c;
            c.code_type = code;
            c.n_bits = n;
            c.k_bits = k;
            c.p_bits = p;
            c.m_size = m;
            c.circ_size = circ;
            c.edge_count = edges;
            c.full_bits = n + p;
            c.work_len = 2 * (uint64_t)edges + (n + p) + 2 * (n + p - k);
            c.work_u8_len = (n + p - k) / 8;
            c.out_bytes = (n + p) / 8;
            c.h_table = h;
            c.phi_table = p == 0 ? nullptr : phi_table(m);
            c.g_table = g;
            return c;
        }

        // Clips to the range of T instead of wrapping: for int8_t, 120 + 20 gives 127, where a
        // wrapped sum would turn negative and flip the decision.
        template <typename T>
        T saturate(int v)
        {
            constexpr int hi = std::numeric_limits<T>::max(), lo = std::numeric_limits<T>::min();
            return (T)(v > hi ? hi : v < lo ? lo : v);
        }

        // Goes through int and returns unsigned because the lowest value has no positive
        // counterpart in T: -128 in int8_t gives 128.
        template <typename T>
        unsigned magnitude(T v) { return v < 0 ? (unsigned)(-(int)v) : (unsigned)v; }
    } // namespace

    code_params_t get_code_params(ldpc_code_t code)
    {
        switch (code)
        {
        case TC128: return make_params(code, 128, 64, 0, 16, 16, 512, TC128_H, TC128_G);
        case TC256: return make_params(code, 256, 128, 0, 32, 32, 1024, TC256_H, TC256_G);
        case TC512: return make_params(code, 512, 256, 0, 64, 64, 2048, TC512_H, TC512_G);
        case TM1280: return make_params(code, 1280, 1024, 128, 128, 32, 4992, TM_R45_H, TM1280_G);
        case TM1536: return make_params(code, 1536, 1024, 256, 256, 64, 5888, TM_R23_H, TM1536_G);
        case TM2048: return make_params(code, 2048, 1024, 512, 512, 128, 7680, TM_R12_H, TM2048_G);
        case TM5120: return make_params(code, 5120, 4096, 512, 512, 128, 19968, TM_R45_H, TM5120_G);
        case TM6144: return make_params(code, 6144, 4096, 1024, 1024, 256, 23552, TM_R23_H, TM6144_G);
        case TM8192: return make_params(code, 8192, 4096, 2048, 2048, 512, 30720, TM_R12_H, TM8192_G);
        }
        throw TESSARY_ERROR("Invalid LDPC Code!");
    }

    uint32_t trailing_zeros(unsigned long x)
    {
        uint32_t low = (uint32_t)(x & 0xFFFFFFFFul);
        // __builtin_ctz is undefined for 0, so that case must be answered before the call.
        if (low == 0 || (low & 1))
            return 0;
        return (uint32_t)__builtin_ctz(low);
    }

    // Starts before the first edge. The masks and the shift stand in for modulo and division,
    // which works because every M is a power of two: M = 128 gives quarters of 32 rows, a shift of
    // 5 and masks of 127 and 31. An invalid code throws before the iterator is touched.
    void parity_iter_init(parity_iter_t *it, ldpc_code_t code)
    {
        code_params_t p = get_code_params(code);
        it->phi_table = p.phi_table;
        it->h_table = p.h_table;
        it->m_size = p.m_size;
        it->quarter_shift = trailing_zeros(p.m_size / 4);
        it->m_mask = p.m_size - 1;
        it->quarter_mask = p.m_size / 4 - 1;
        it->row_block = 0;
        it->col_block = 0;
        it->layer = 0;
        it->cell = 0;
        it->cell_value = 0;
        it->row = 0;
    }

    bool parity_iter_next(parity_iter_t *it, size_t *check, size_t *var)
    {
        while (it->row_block < BLOCK_ROWS)
        {
            // The top two bits of a cell give its kind and the low six its value: 0x45 is a
            // circulant with shift 5. With M = 16, row 13 of that cell meets column (5 + 13) & 15
            // = 2 of the block.
            const uint8_t cell = it->h_table[(it->layer * BLOCK_ROWS + it->row_block) * BLOCK_COLS + it->col_block];
            it->cell = cell;
            it->cell_value = cell & 0x3F;
            const bool circulant = (cell & 0xC0) == 0x40;
            // A permutation cell needs the code's phi table and a permutation index 1..26.
            const bool permutation = (cell & 0xC0) == 0x80 && it->phi_table != nullptr && it->cell_value < 26;
            // A cell yields one edge per call, so row is the resume point; once it reaches M,
            // control falls through to the next cell.
            if ((circulant || permutation) && it->row < it->m_size)
            {
                const uint64_t row = it->row++;
                *check = it->row_block * it->m_size + row;
                if (circulant)
                {
                    *var = it->col_block * it->m_size + ((it->cell_value + row) & it->m_mask);
                }
                else
                {
                    // A permutation acts on quarters of the block: theta moves the whole quarter,
                    // phi rotates the rows within it. With M = 128, row 70 lies in quarter 2 at
                    // offset 6; a theta of 3 sends it to quarter (2 + 3) & 3 = 1, columns 32 to
                    // 63, and phi is added to the offset modulo 32.
                    const uint64_t quarter = row >> it->quarter_shift;
                    const uint64_t theta = THETA_K[it->cell_value];
                    const uint64_t phi = it->phi_table[quarter * 26 + it->cell_value];
                    *var = it->col_block * it->m_size + (((quarter + theta) & 3) << it->quarter_shift) + ((phi + row) & it->quarter_mask);
                }
                return true;
            }
            it->row = 0;
            // A zero cell ends the stack of layers at this position, so entries above it are not
            // looked at. A nonzero cell moves on to the next layer even if it gave no edge, the
            // same rule as in for_each_edge; the edge orders would drift apart otherwise.
            if (cell != 0 && it->layer < LAYERS - 1)
            {
                it->layer++;
            }
            else
            {
                it->layer = 0;
                if (++it->col_block == BLOCK_COLS)
                {
                    it->col_block = 0;
                    it->row_block++;
                }
            }
        }
        return false;
    }

    // Each pass rebuilds the posteriors a from the input and the check messages u, then derives
    // new variable messages v and the per-check minima f and s. All messages start at zero, so the
    // first pass tests the plain hard decisions: an input that is already a codeword returns with
    // *iters_run = 0, and maxiters = 1 corrects nothing.
    template <typename T>
    bool decode_ms(code_params_t params, T *llrs, uint8_t *output, T *working, uint8_t *working_u8, size_t maxiters, size_t *iters_run)
    {
        constexpr int MAX = std::numeric_limits<T>::max();
        const size_t edges = params.edge_count;
        const size_t n = params.n_bits, full = params.full_bits, checks = full - params.k_bits;
        T *u = working;
        T *v = u + edges;
        T *a = v + edges;
        T *f = a + full;
        T *s = f + checks;

        auto decide = [&]() {
            std::memset(output, 0, params.out_bytes);
            for (size_t j = 0; j < full; j++)
                if (a[j] < 0)
                    output[j / 8] |= (uint8_t)(0x80 >> (j % 8));
        };

        std::memset(working_u8, 0, params.work_u8_len);
        std::memset(working, 0, params.work_len * sizeof(T));
        // Here the posteriors are still zero, so the output is all zero bits whatever the input
        // holds.
        if (maxiters == 0)
        {
            decide();
            *iters_run = 0;
            return false;
        }

        for (size_t pass = 0;;)
        {
            for (size_t j = 0; j < n; j++)
                a[j] = llrs[j];
            // Punctured bits were not received. They start at 0, no preference either way, and get
            // their value from the checks alone.
            for (size_t j = n; j < full; j++)
                a[j] = 0;

            // Check to variable.
            // Written without data-dependent branches: on noisy input they would mispredict.
            for_each_edge(params, [&](size_t e, size_t c, size_t x) {
                // An edge must not hear its own magnitude back, so the one that supplied the
                // minimum gets the second smallest. If two edges tie for the minimum, f and s are
                // equal and the choice makes no difference.
                int m = magnitude(v[e]) == (unsigned)f[c] ? s[c] : f[c];
                const int negative = ((working_u8[c / 8] >> (c % 8)) & 1) ^ (v[e] < 0);
                // Negates m when negative is 1: 5 ^ -1 is -6, and adding 1 gives -5. With negative
                // 0 both steps leave m as it is.
                m = (m ^ -negative) + negative;
                u[e] = (T)m;
                a[x] = saturate<T>(a[x] + m);
            });

            // The minima start at the largest value so that any smaller magnitude replaces them.
            // This must come after the sweep above, which still reads the minima and signs of the
            // previous pass.
            for (size_t j = 0; j < checks; j++)
                f[j] = s[j] = (T)MAX;
            std::memset(working_u8, 0, params.work_u8_len);
            // Until the decision is written, output serves as the syndrome buffer, one bit per
            // check. There are fewer checks than codeword bits, so it fits, and the unused tail
            // stays zero for the test below.
            std::memset(output, 0, params.out_bytes);

            // Variable to check, gathering each check's two smallest magnitudes, its sign and
            // the syndrome of the current decisions.
            for_each_edge(params, [&](size_t e, size_t c, size_t x) {
                T w = saturate<T>(a[x] - u[e]);
                // Self-correction: a message that flips sign is erased.
                w = (v[e] != 0 && ((v[e] < 0) != (w < 0))) ? 0 : w;
                v[e] = w;
                // Two smallest magnitudes (f <= s): f' = min(f, m), s' = min(s, max(f, m)).
                const unsigned m = magnitude(w), fc = (unsigned)f[c], sc = (unsigned)s[c];
                // With f = 3 and s = 7, m = 5 gives larger = 5, leaving f = 3 and s = 5; m = 2
                // gives larger = 3, so the old minimum moves down to s. Both old values are read
                // before either is stored.
                const unsigned larger = m > fc ? m : fc;
                f[c] = (T)(m < fc ? m : fc);
                s[c] = (T)(larger < sc ? larger : sc);
                working_u8[c / 8] ^= (uint8_t)((w < 0) << (c % 8));
                output[c / 8] ^= (uint8_t)((a[x] < 0) << (c % 8));
            });

            bool satisfied = true;
            for (size_t j = 0; j < params.out_bytes; j++)
                if (output[j])
                {
                    satisfied = false;
                    break;
                }
            if (satisfied)
            {
                decide();
                *iters_run = pass;
                return true;
            }
            // The test comes after a full pass, so the posteriors given out on failure are those
            // of the last pass and match the syndrome just computed.
            if (++pass == maxiters)
            {
                decide();
                *iters_run = maxiters;
                return false;
            }
        }
    }

    template bool decode_ms<int8_t>(code_params_t, int8_t *, uint8_t *, int8_t *, uint8_t *, size_t, size_t *);
    template bool decode_ms<int16_t>(code_params_t, int16_t *, uint8_t *, int16_t *, uint8_t *, size_t, size_t *);

    // The table holds just the parity of each block's first bit; bit t needs that row rotated t
    // places to the right. Adding the rows for offset t and then rotating the whole sum left once
    // per step does this: with circ = 16, bit 15 is rotated once to the left, which equals 15 to
    // the right, and bit 0 goes full circle.
    void encode_parity_u8(code_params_t params, uint8_t *codeword)
    {
        const size_t k = params.k_bits, circ = params.circ_size;
        const size_t parity_bytes = (params.n_bits - k) / 8, words = (params.n_bits - k) / 64;
        const size_t blocks = k / circ, circ_bytes = circ / 8;
        uint8_t *parity = codeword + k / 8;
        // Parity is built up by XOR, so leftovers in the caller's buffer would corrupt it.
        std::memset(parity, 0, parity_bytes);
        for (size_t t = 0; t < circ; t++)
        {
            for (size_t b = 0; b < blocks; b++)
            {
                const size_t bit = b * circ + t;
                if (!((codeword[bit / 8] >> (7 - bit % 8)) & 1))
                    continue;
                const uint64_t *row = params.g_table + b * words;
                for (size_t w = 0; w < words; w++)
                    for (int i = 0; i < 8; i++)
                        parity[w * 8 + i] ^= (uint8_t)(row[w] >> (56 - 8 * i));
            }
            // Every circ-bit sub-block one bit towards the lower index; its first bit wraps.
            for (size_t sb = 0; sb < parity_bytes; sb += circ_bytes)
            {
                uint8_t *p = parity + sb;
                // The top bit is saved first because the loop overwrites p[0]. Going upwards, each
                // byte still finds its right neighbour unshifted.
                const uint8_t first = p[0] >> 7;
                for (size_t i = 0; i + 1 < circ_bytes; i++)
                    p[i] = (uint8_t)((p[i] << 1) | (p[i + 1] >> 7));
                p[circ_bytes - 1] = (uint8_t)((p[circ_bytes - 1] << 1) | first);
            }
        }
    }

    void encode_parity_u32(code_params_t params, uint8_t *codeword)
    {
        const size_t k = params.k_bits, circ = params.circ_size;
        const size_t words64 = (params.n_bits - k) / 64, words32 = words64 * 2;
        const size_t blocks = k / circ;
        // At most 4096 parity bits: 128 words.
        uint32_t parity[128] = {};
        for (size_t t = 0; t < circ; t++)
        {
            for (size_t b = 0; b < blocks; b++)
            {
                const size_t bit = b * circ + t;
                if (!((codeword[bit / 8] >> (7 - bit % 8)) & 1))
                    continue;
                const uint64_t *row = params.g_table + b * words64;
                for (size_t w = 0; w < words64; w++)
                {
                    // The high half goes first, so parity bit 0 is the top bit of word 0 and bit
                    // order runs on across words.
                    parity[2 * w] ^= (uint32_t)(row[w] >> 32);
                    parity[2 * w + 1] ^= (uint32_t)row[w];
                }
            }
            if (circ == 16)
            {
                // Two sub-blocks per word: rotate each 16-bit half on its own.
                for (size_t w = 0; w < words32; w++)
                {
                    // For 0x80010001 the halves 0x8001 and 0x0001 become 0x0003 and 0x0002. The
                    // masks keep the top bit of the low half out of the high half and bring each
                    // half's top bit back to its own bottom.
                    const uint32_t x = parity[w];
                    parity[w] = ((x << 1) & 0xFFFEFFFEu) | ((x >> 15) & 0x00010001u);
                }
            }
            else
            {
                // A 16-bit circulant would give 0 here and the loop below would not advance, hence
                // the branch above. With circ = 32 each block is one word and the inner loop does
                // not run.
                const size_t per_block = circ / 32;
                for (size_t sb = 0; sb < words32; sb += per_block)
                {
                    uint32_t *p = parity + sb;
                    const uint32_t first = p[0] >> 31;
                    for (size_t i = 0; i + 1 < per_block; i++)
                        p[i] = (p[i] << 1) | (p[i + 1] >> 31);
                    p[per_block - 1] = (p[per_block - 1] << 1) | first;
                }
            }
        }
        uint8_t *out = codeword + k / 8;
        for (size_t w = 0; w < words32; w++)
            for (int i = 0; i < 4; i++) // most significant byte first
                out[4 * w + i] = (uint8_t)(parity[w] >> (24 - 8 * i));
    }
} // namespace corvane::labrador
