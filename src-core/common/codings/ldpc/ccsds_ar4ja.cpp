/*
 * Builds the sparse parity-check matrices that CCSDSLDPC hands to its decoder: the AR4JA family at
 * three rates and three block sizes, and the 1022 by 8176 circulant code of rate 7/8. For AR4JA,
 * rate and block size select a submatrix size M, and M selects the column of the phi table. mpi()
 * combines theta and phi into a permutation of 0..M-1, and make_ar4ja_code() lays identities and
 * such permutations out in three bands of M rows. The rate 7/8 matrix needs only its own table of
 * positions. Nothing is kept between calls, so the builders can run in any order.
 */
#include "common/codings/ldpc/ccsds_ar4ja.h"

namespace codings
{
    namespace ldpc
    {
        namespace ccsds_ar4ja
        {
            // Indexed by k - 1, since the permutations are numbered from 1. Each value is an
            // offset of 0 to 3 quarters that mpi() adds to the quarter a row lies in; unlike phi
            // it depends on neither j nor M.
            const uint8_t THETA_K[26] = {3, 0, 1, 2, 2, 3, 0, 1, 0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 1, 2, 0, 1, 2, 1, 2, 3};

            // Rows k = 1..26, columns M = 128, 256, 512, 1024, 2048, 4096, 8192; one block per j.
            const int64_t PHI_K[728] = {
                // j = 0
                1, 59, 16, 160, 108, 226, 1148,
                22, 18, 103, 241, 126, 618, 2032,
                0, 52, 105, 185, 238, 404, 249,
                26, 23, 0, 251, 481, 32, 1807,
                0, 11, 50, 209, 96, 912, 485,
                10, 7, 29, 103, 28, 950, 1044,
                5, 22, 115, 90, 59, 534, 717,
                18, 25, 30, 184, 225, 63, 873,
                3, 27, 92, 248, 323, 971, 364,
                22, 30, 78, 12, 28, 304, 1926,
                3, 43, 70, 111, 386, 409, 1241,
                8, 14, 66, 66, 305, 708, 1769,
                25, 46, 39, 173, 34, 719, 532,
                25, 62, 84, 42, 510, 176, 768,
                2, 44, 79, 157, 147, 743, 1138,
                27, 12, 70, 174, 199, 759, 965,
                7, 38, 29, 104, 347, 674, 141,
                7, 47, 32, 144, 391, 958, 1527,
                15, 1, 45, 43, 165, 984, 505,
                10, 52, 113, 181, 414, 11, 1312,
                4, 61, 86, 250, 97, 413, 1840,
                19, 10, 1, 202, 158, 925, 709,
                7, 55, 42, 68, 86, 687, 1427,
                9, 7, 118, 177, 168, 752, 989,
                26, 12, 33, 170, 506, 867, 1925,
                17, 2, 126, 89, 489, 323, 270,
                // j = 1
                0, 0, 0, 0, 0, 0, 0,
                27, 32, 53, 182, 375, 767, 1822,
                30, 21, 74, 249, 436, 227, 203,
                28, 36, 45, 65, 350, 247, 882,
                7, 30, 47, 70, 260, 284, 1989,
                1, 29, 0, 141, 84, 370, 957,
                8, 44, 59, 237, 318, 482, 1705,
                20, 29, 102, 77, 382, 273, 1083,
                26, 39, 25, 55, 169, 886, 1072,
                24, 14, 3, 12, 213, 634, 354,
                4, 22, 88, 227, 67, 762, 1942,
                12, 15, 65, 42, 313, 184, 446,
                23, 48, 62, 52, 242, 696, 1456,
                15, 55, 68, 243, 188, 413, 1940,
                15, 39, 91, 179, 1, 854, 1660,
                22, 11, 70, 250, 306, 544, 1661,
                31, 1, 115, 247, 397, 864, 587,
                3, 50, 31, 164, 80, 82, 708,
                29, 40, 121, 17, 33, 1009, 1466,
                21, 62, 45, 31, 7, 437, 433,
                2, 27, 56, 149, 447, 36, 1345,
                5, 38, 54, 105, 336, 562, 867,
                11, 40, 108, 183, 424, 816, 1551,
                26, 15, 14, 153, 134, 452, 2041,
                9, 11, 30, 177, 152, 290, 1383,
                17, 18, 116, 19, 492, 778, 1790,
                // j = 2
                0, 0, 0, 0, 0, 0, 0,
                12, 46, 8, 35, 219, 254, 318,
                30, 45, 119, 167, 16, 790, 494,
                18, 27, 89, 214, 263, 642, 1467,
                10, 48, 31, 84, 415, 248, 757,
                16, 37, 122, 206, 403, 899, 1085,
                13, 41, 1, 122, 184, 328, 1630,
                9, 13, 69, 67, 279, 518, 64,
                7, 9, 92, 147, 198, 477, 689,
                15, 49, 47, 54, 307, 404, 1300,
                16, 36, 11, 23, 432, 698, 148,
                18, 10, 31, 93, 240, 160, 777,
                4, 11, 19, 20, 454, 497, 1431,
                23, 18, 66, 197, 294, 100, 659,
                5, 54, 49, 46, 479, 518, 352,
                3, 40, 81, 162, 289, 92, 1177,
                29, 27, 96, 101, 373, 464, 836,
                11, 35, 38, 76, 104, 592, 1572,
                4, 25, 83, 78, 141, 198, 348,
                8, 46, 42, 253, 270, 856, 1040,
                2, 24, 58, 124, 439, 235, 779,
                11, 33, 24, 143, 333, 134, 476,
                11, 18, 25, 63, 399, 542, 191,
                3, 37, 92, 41, 14, 545, 1393,
                15, 35, 38, 214, 277, 777, 1752,
                13, 21, 120, 70, 412, 483, 1627,
                // j = 3
                0, 0, 0, 0, 0, 0, 0,
                13, 44, 35, 162, 312, 285, 1189,
                19, 51, 97, 7, 503, 554, 458,
                14, 12, 112, 31, 388, 809, 460,
                15, 15, 64, 164, 48, 185, 1039,
                20, 12, 93, 11, 7, 49, 1000,
                17, 4, 99, 237, 185, 101, 1265,
                4, 7, 94, 125, 328, 82, 1223,
                4, 2, 103, 133, 254, 898, 874,
                11, 30, 91, 99, 202, 627, 1292,
                17, 53, 3, 105, 285, 154, 1491,
                20, 23, 6, 17, 11, 65, 631,
                8, 29, 39, 97, 168, 81, 464,
                22, 37, 113, 91, 127, 823, 461,
                19, 42, 92, 211, 8, 50, 844,
                15, 48, 119, 128, 437, 413, 392,
                5, 4, 74, 82, 475, 462, 922,
                21, 10, 73, 115, 85, 175, 256,
                17, 18, 116, 248, 419, 715, 1986,
                9, 56, 31, 62, 459, 537, 19,
                20, 9, 127, 26, 468, 722, 266,
                18, 11, 98, 140, 209, 37, 471,
                31, 23, 23, 121, 311, 488, 1166,
                13, 8, 38, 12, 211, 179, 1300,
                2, 7, 18, 41, 510, 430, 1033,
                18, 24, 62, 249, 320, 264, 1606,
            };

            // The enum value is the exponent minus 7, so AR4JA_M_512 (2) gives 9, and 1 << 9 is
            // 512. Values outside the enum, negative ones included because of the cast, give 0.
            // mphi() subtracts 7 from the result to pick a table column, so it relies on a valid
            // code, which get_m() supplies.
            unsigned long mlog2(ar4ja_M_t m) { return (unsigned)m < 7 ? (unsigned long)m + 7 : 0; }

            // The block size counts information bits, and these fill 2M, 4M or 8M columns at rates
            // 1/2, 2/3 and 4/5. A higher rate therefore needs a smaller M for the same block: 1024
            // bits give M = 512, 256 and 128.
            ar4ja_M_t get_m(ar4ja_rate_t rate, ar4ja_blocksize_t blocksize)
            {
                static const ar4ja_M_t table[3][3] = {
                    {AR4JA_M_512, AR4JA_M_2048, AR4JA_M_8192},  // rate 1/2
                    {AR4JA_M_256, AR4JA_M_1024, AR4JA_M_4096},  // rate 2/3
                    {AR4JA_M_128, AR4JA_M_512, AR4JA_M_2048}};  // rate 4/5
                // The casts turn negative values into large ones, so one comparison per index
                // keeps the lookup inside the table. A bad argument silently selects M = 512
                // instead of raising an error.
                if ((unsigned)rate > 2 || (unsigned)blocksize > 2)
                    return AR4JA_M_512;
                return table[rate][blocksize];
            }

            // k must be 1..26 and is not checked. The 0 that stands for the identity in a block
            // entry has no table row, so place() handles it before getting here.
            unsigned long mtheta(unsigned long k) { return THETA_K[k - 1]; }

            int64_t mphi(ar4ja_rate_t rate, ar4ja_blocksize_t blocksize, unsigned long k, unsigned long j)
            {
                // Each j block holds 26 * 7 = 182 entries. For k = 2, j = 1 and M = 512 the index
                // is 182 + 7 + 2 = 191, which holds 53. k must be 1..26 and j 0..3.
                return PHI_K[j * 182 + (k - 1) * 7 + (mlog2(get_m(rate, blocksize)) - 7)];
            }

            // Returns the column, within an M by M block, of the single one in row i of Pi_k. Rows
            // are taken in quarters of M / 4: theta moves a whole quarter to another one, and phi
            // rotates the rows inside it. Both steps are reversible, so the result is a true
            // permutation with one entry per row and per column. Rate and block size matter only
            // through M.
            unsigned long mpi(ar4ja_rate_t rate, ar4ja_blocksize_t blocksize, unsigned long k, unsigned long i)
            {
                const uint32_t L = (uint32_t)mlog2(get_m(rate, blocksize));
                const uint32_t M = 1u << L;
                const uint32_t quarter_mask = (1u << (L - 2)) - 1;
                // Quarter that row i lies in, 0..3 as long as i < M; a larger i would read beyond
                // the phi blocks.
                const uint32_t j = (uint32_t)(4 * i) / M;
                const uint32_t theta = (uint32_t)mtheta(k);
                const uint32_t phi = (uint32_t)mphi(rate, blocksize, k, j);
                // M is a power of two, so the masks do the modulo 4 and modulo M / 4. With M = 512
                // and k = 1, theta is 3. Row 120 has j = 0 and phi 16, giving 3 * 128 + (136 mod
                // 128) = 392. Row 130 has j = 1 and phi 0, giving quarter (3 + 1) mod 4 = 0 and
                // column 2.
                return (((theta + j) & 3u) << (L - 2)) + ((phi + (uint32_t)i) & quarter_mask);
            }

            void mtx_toggle(Sparse_matrix &H, unsigned long row, unsigned long col)
            {
                if (H.at(row, col))
                    H.rm_connection(row, col);
                else
                    H.add_connection(row, col);
            }

            Sparse_matrix make_ar4ja_code(ar4ja_rate_t rate, ar4ja_blocksize_t blocksize, int *out)
            {
                const unsigned long L = mlog2(get_m(rate, blocksize));
                const unsigned long M = 1ul << L;
                // Width of the extra information columns that the higher rates put to the left of
                // the rate 1/2 layout: none, two blocks or six blocks.
                unsigned long d = 0;
                if (rate == AR4JA_RATE_2_3)
                    d = 2 * M;
                else if (rate == AR4JA_RATE_4_5)
                    d = 6 * M;
                if (out != nullptr)
                    *out = (int)M;

                // All rates have 3M checks. Rate 1/2 with 1024 information bits has M = 512, hence
                // 1536 rows and 2560 columns, of which the last 512 are punctured.
                Sparse_matrix H(3 * M, 5 * M + d);

                // A block entry is a sum of terms: 0 stands for the identity, k for Pi_k. The
                // first term sets a one, every further term toggles, so coinciding ones cancel.
                auto place = [&](unsigned long row, unsigned long block_col, std::initializer_list<unsigned long> terms, unsigned long i)
                {
                    // The first one can be added without a lookup because no pair of row and block
                    // is placed twice in the calls below. A second call for the same pair would
                    // have to toggle its first term as well.
                    bool first = true;
                    for (unsigned long k : terms)
                    {
                        unsigned long col = block_col + (k == 0 ? i : mpi(rate, blocksize, k, i));
                        if (first)
                            H.add_connection(row, col);
                        else
                            mtx_toggle(H, row, col);
                        first = false;
                    }
                };

                // Column offsets of the five blocks common to all rates. They start at d, so C4,
                // the punctured block, is always at the right edge, where the decoder wrapper
                // appends its erasures.
                const unsigned long C0 = d, C1 = d + M, C2 = d + 2 * M, C3 = d + 3 * M, C4 = d + 4 * M;
                for (unsigned long i = 0; i < M; i++)
                {
                    // The first band of checks touches only C2 and C4, at every rate; the higher
                    // rates extend just the two lower bands. Where Pi_1 maps a row to itself, the
                    // two terms of C4 cancel and leave no one there.
                    place(i, C2, {0}, i);
                    place(i, C4, {0, 1}, i);

                    place(M + i, C0, {0}, i);
                    place(M + i, C1, {0}, i);
                    place(M + i, C3, {0}, i);
                    place(M + i, C4, {2, 3, 4}, i);

                    place(2 * M + i, C0, {0}, i);
                    place(2 * M + i, C1, {5, 6}, i);
                    place(2 * M + i, C3, {7, 8}, i);
                    place(2 * M + i, C4, {0}, i);
                }

                if (rate == AR4JA_RATE_2_3 || rate == AR4JA_RATE_4_5)
                {
                    // This pair of blocks sits directly left of C0 at both rates: at 0 and M when
                    // d = 2M, at 4M and 5M when d = 6M.
                    const unsigned long E0 = rate == AR4JA_RATE_2_3 ? 0 : 4 * M, E1 = E0 + M;
                    for (unsigned long i = 0; i < M; i++)
                    {
                        place(M + i, E0, {9, 10, 11}, i);
                        place(M + i, E1, {0}, i);
                        place(2 * M + i, E0, {0}, i);
                        place(2 * M + i, E1, {12, 13, 14}, i);
                    }
                }

                if (rate == AR4JA_RATE_4_5)
                {
                    // The remaining four blocks fill columns 0 to 4M - 1, up to E0. With M = 128
                    // they end at column 511, the E pair covers 512 to 767, and C0 starts at 768.
                    const unsigned long F0 = 0, F1 = M, F2 = 2 * M, F3 = 3 * M;
                    for (unsigned long i = 0; i < M; i++)
                    {
                        place(M + i, F0, {21, 22, 23}, i);
                        place(M + i, F1, {0}, i);
                        place(M + i, F2, {15, 16, 17}, i);
                        place(M + i, F3, {0}, i);
                        place(2 * M + i, F0, {0}, i);
                        place(2 * M + i, F1, {24, 25, 26}, i);
                        place(2 * M + i, F2, {0}, i);
                        place(2 * M + i, F3, {18, 19, 20}, i);
                    }
                }
                return H;
            }
        } // namespace ccsds_ar4ja

        namespace ccsds_78
        {
            // Indexed by block row, block column and one of two ones: the column positions,
            // 0..510, of the ones in the first row of each 511 by 511 circulant.
            const uint16_t pcm_8176_7154_circulants[2][16][2] = {
                {{0, 176}, {12, 239}, {0, 352}, {24, 431}, {0, 392}, {151, 409}, {0, 351}, {9, 359},
                 {0, 307}, {53, 329}, {0, 207}, {18, 281}, {0, 399}, {202, 457}, {0, 247}, {36, 261}},
                {{99, 471}, {130, 473}, {198, 435}, {260, 478}, {215, 420}, {282, 481}, {48, 396}, {193, 445},
                 {273, 430}, {302, 451}, {96, 379}, {191, 386}, {244, 467}, {364, 470}, {51, 382}, {192, 414}},
            };

            // The matrix is 2 by 16 circulants of size 511. The two positions of each table entry
            // differ, so their ones never coincide and no toggling is needed: each row gets 32
            // ones and each column 4.
            Sparse_matrix make_r78_code()
            {
                Sparse_matrix H(1022, 8176);
                for (int R = 0; R < 2; R++)
                    for (int j = 0; j < 511; j++)
                        for (int b = 0; b < 16; b++)
                        {
                            const uint16_t p0 = pcm_8176_7154_circulants[R][b][0];
                            const uint16_t p1 = pcm_8176_7154_circulants[R][b][1];
                            // Row j is the first row rotated right by j, wrapping inside its own
                            // block. For R = 0, b = 1 and j = 500, the positions 12 and 239 become
                            // 1 and 228, which are columns 512 and 739.
                            H.add_connection(511 * R + j, (uint16_t)(511 * b + (j + p0) % 511));
                            H.add_connection(511 * R + j, (uint16_t)(511 * b + (j + p1) % 511));
                        }
                return H;
            }
        } // namespace ccsds_78
    } // namespace ldpc
} // namespace codings
