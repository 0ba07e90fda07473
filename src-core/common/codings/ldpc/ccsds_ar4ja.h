#pragma once

#include "common/codings/ldpc/sparse_matrix.h"

#include <cstdint>

namespace codings
{
    namespace ldpc
    {
        // Parity-check matrices of the CCSDS telemetry AR4JA codes (CCSDS 131.0-B), columns
        // in the standard's bit order: information bits first, the last M columns punctured.
        namespace ccsds_ar4ja
        {
            enum ar4ja_rate_t : int
            {
                AR4JA_RATE_1_2 = 0,
                AR4JA_RATE_2_3 = 1,
                AR4JA_RATE_4_5 = 2,
            };

            enum ar4ja_blocksize_t : int
            {
                AR4JA_BLOCK_1024 = 0,
                AR4JA_BLOCK_4096 = 1,
                AR4JA_BLOCK_16384 = 2,
            };

            // Submatrix size M as the exponent code: M = 2^(value + 7).
            enum ar4ja_M_t : int
            {
                AR4JA_M_128 = 0,
                AR4JA_M_256 = 1,
                AR4JA_M_512 = 2,
                AR4JA_M_1024 = 3,
                AR4JA_M_2048 = 4,
                AR4JA_M_4096 = 5,
                AR4JA_M_8192 = 6,
            };

            extern const uint8_t THETA_K[26];
            // phi_k(j, M) at index j * 182 + (k - 1) * 7 + (log2(M) - 7).
            extern const int64_t PHI_K[728];

            unsigned long mlog2(ar4ja_M_t m);
            ar4ja_M_t get_m(ar4ja_rate_t rate, ar4ja_blocksize_t blocksize);
            unsigned long mtheta(unsigned long k);
            int64_t mphi(ar4ja_rate_t rate, ar4ja_blocksize_t blocksize, unsigned long k, unsigned long j);
            unsigned long mpi(ar4ja_rate_t rate, ar4ja_blocksize_t blocksize, unsigned long k, unsigned long i);
            // Modulo-2 addition of a single one.
            void mtx_toggle(Sparse_matrix &H, unsigned long row, unsigned long col);
            // out (when not null) receives M, the number of punctured columns.
            Sparse_matrix make_ar4ja_code(ar4ja_rate_t rate, ar4ja_blocksize_t blocksize, int *out = nullptr);
        } // namespace ccsds_ar4ja

        // The rate-7/8 circulant code from which the transmitted (8160, 7136) code is formed.
        namespace ccsds_78
        {
            extern const uint16_t pcm_8176_7154_circulants[2][16][2];
            Sparse_matrix make_r78_code();
        } // namespace ccsds_78
    } // namespace ldpc
} // namespace codings
