#pragma once

#include <cstdint>

// Constant tables of the short LDPC codes (see labrador.h for their layout).
namespace corvane::labrador
{
    // Compact parity-check tables, [layer 0..2][block row 0..3][block column 0..10].
    extern const uint8_t TC128_H[132];
    extern const uint8_t TC256_H[132];
    extern const uint8_t TC512_H[132];
    extern const uint8_t TM_R12_H[132];
    extern const uint8_t TM_R23_H[132];
    extern const uint8_t TM_R45_H[132];

    // phi_k(j, M) of the AR4JA permutations for M = 128 .. 2048 as [j = 0..3][k - 1 = 0..25],
    // or null for another M. The values are those of the CCSDS construction in
    // codings::ldpc::ccsds_ar4ja, laid out for the short codes on first use.
    const uint16_t *phi_table(uint64_t m_size);
    // theta_k, k = 1..26 at index k - 1.
    extern const uint8_t (&THETA_K)[26];

    // Systematic generators: per data block, (n - k) / 64 words holding the transmitted
    // parity of the block's first information bit (bit 63 of word w is parity bit 64 w).
    extern const uint64_t TC128_G[4 * 1];
    extern const uint64_t TC256_G[4 * 2];
    extern const uint64_t TC512_G[4 * 4];
    extern const uint64_t TM1280_G[32 * 4];
    extern const uint64_t TM1536_G[16 * 8];
    extern const uint64_t TM2048_G[8 * 16];
    extern const uint64_t TM5120_G[32 * 16];
    extern const uint64_t TM6144_G[16 * 32];
    extern const uint64_t TM8192_G[8 * 64];
} // namespace corvane::labrador
