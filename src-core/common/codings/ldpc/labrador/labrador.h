#pragma once

#include <cstddef>
#include <cstdint>

// Nine fixed CCSDS LDPC codes described by compact tables: the three short telecommand codes
// (CCSDS 231.0-B) and the six AR4JA telemetry codes with k = 1024 and 4096 (CCSDS 131.0-B),
// an edge iterator over their parity-check matrices, a flooding min-sum decoder over 8- or
// 16-bit soft values and a systematic encoder. Nothing here allocates: callers pass every
// buffer, sized by code_params_t.
//
// Bit conventions: soft values are positive for bit 0 and negative for bit 1; packed bits
// are most significant bit first within each byte.
namespace corvane::labrador
{
    enum ldpc_code_t : uint32_t
    {
        TC128 = 0,
        TC256 = 1,
        TC512 = 2,
        TM1280 = 3,
        TM1536 = 4,
        TM2048 = 5,
        TM5120 = 6,
        TM6144 = 7,
        TM8192 = 8,
    };

    struct code_params_t
    {
        ldpc_code_t code_type;
        uint64_t n_bits;      // transmitted codeword length n
        uint64_t k_bits;      // information bits
        uint64_t p_bits;      // punctured parity bits (not transmitted)
        uint64_t m_size;      // submatrix size M of H
        uint64_t circ_size;   // circulant size of the generator
        uint32_t edge_count;  // ones of H
        uint64_t full_bits;   // n + p, the decoder's codeword length
        uint64_t work_len;    // elements of the decoder's working buffer
        uint64_t work_u8_len; // bytes of the decoder's per-check bit buffer
        uint64_t out_bytes;   // (n + p) / 8
        const uint8_t *h_table;
        const uint16_t *phi_table; // null for the TC codes
        const uint64_t *g_table;
    };

    // Throws corvane::corvane_exception_t "Invalid LDPC Code!" for a value outside 0..8.
    code_params_t get_code_params(ldpc_code_t code);

    // Trailing zero bits of the low 32 bits of x; 0 when those bits are 0 or x is odd.
    uint32_t trailing_zeros(unsigned long x);

    struct parity_iter_t
    {
        const uint16_t *phi_table;
        const uint8_t *h_table;
        uint64_t m_size;
        uint64_t quarter_shift; // log2(M / 4)
        uint64_t m_mask;
        uint64_t quarter_mask;
        uint64_t row_block;
        uint64_t col_block;
        uint64_t layer;
        uint8_t cell;
        uint8_t cell_value;
        uint64_t row;
    };

    void parity_iter_init(parity_iter_t *it, ldpc_code_t code);
    // The next edge (check, variable) of H, or false when all were given. Edges come by block
    // row, block column, layer, then row inside the block.
    bool parity_iter_next(parity_iter_t *it, size_t *check, size_t *var);

    extern const uint8_t (&THETA_K)[26]; // theta_k of the AR4JA permutations, k = 1..26

    // Calls f(edge, check, variable) for every edge of H in exactly the order of
    // parity_iter_next, with the per-cell work hoisted out of the inner loops.
    template <typename F>
    inline void for_each_edge(const code_params_t &params, F &&f)
    {
        const uint64_t m = params.m_size, mask = m - 1, quarter = m / 4, quarter_mask = quarter - 1;
        size_t e = 0;
        for (uint64_t row_block = 0; row_block < 4; row_block++)
            for (uint64_t col_block = 0; col_block < 11; col_block++)
                for (uint64_t layer = 0; layer < 3; layer++)
                {
                    const uint8_t cell = params.h_table[(layer * 4 + row_block) * 11 + col_block];
                    const uint64_t value = cell & 0x3F, check0 = row_block * m, var0 = col_block * m;
                    if ((cell & 0xC0) == 0x40)
                    {
                        for (uint64_t row = 0; row < m; row++)
                            f(e++, (size_t)(check0 + row), (size_t)(var0 + ((value + row) & mask)));
                    }
                    else if ((cell & 0xC0) == 0x80 && params.phi_table != nullptr && value < 26)
                    {
                        for (uint64_t q = 0; q < 4; q++)
                        {
                            const uint64_t base = var0 + ((q + THETA_K[value]) & 3) * quarter;
                            const uint64_t phi = params.phi_table[q * 26 + value];
                            for (uint64_t row = q * quarter; row < (q + 1) * quarter; row++)
                                f(e++, (size_t)(check0 + row), (size_t)(base + ((phi + row) & quarter_mask)));
                        }
                    }
                    if (cell == 0)
                        break; // no further layers of this cell
                }
    }

    // Min-sum decoding, T = int8_t or int16_t. llrs: n soft values; output: out_bytes bytes
    // (all n + p decided bits: information, transmitted parity, punctured parity); working:
    // work_len elements; working_u8: work_u8_len bytes. Returns whether every check holds;
    // *iters_run receives the pass that found the codeword (or maxiters).
    template <typename T>
    bool decode_ms(code_params_t params, T *llrs, uint8_t *output, T *working, uint8_t *working_u8, size_t maxiters, size_t *iters_run);

    // codeword: n / 8 bytes whose first k / 8 hold the information; the remaining (n - k) / 8
    // receive the transmitted parity. Both give identical bytes; the second works on native
    // 32-bit words.
    void encode_parity_u8(code_params_t params, uint8_t *codeword);
    void encode_parity_u32(code_params_t params, uint8_t *codeword);
} // namespace corvane::labrador
