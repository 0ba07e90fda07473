#pragma once

// Dense GF(2) linear algebra for checking LDPC codes in tests: the rank of a parity-check
// matrix and uniformly random members of its null space (codewords).

#include "common/codings/ldpc/sparse_matrix.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace ldpc_fixtures
{
    class NullSpace
    {
    public:
        // With pivots_from_end, pivots are taken from the last columns first, which leaves the
        // leading columns free (so a prefix of the codeword can be chosen, e.g. set to zero).
        explicit NullSpace(const codings::ldpc::Sparse_matrix &H, bool pivots_from_end = false)
            : n(H.get_n_cols()), words((n + 63) / 64)
        {
            std::vector<std::vector<uint64_t>> rows(H.get_n_rows(), std::vector<uint64_t>(words, 0));
            for (size_t r = 0; r < rows.size(); r++)
                for (uint32_t c : H.get_row_to_cols()[r])
                    rows[r][c / 64] ^= 1ull << (c % 64);

            // Reduced row echelon form.
            std::vector<bool> is_pivot(n, false);
            size_t rank_rows = 0;
            for (size_t step = 0; step < n && rank_rows < rows.size(); step++)
            {
                const size_t c = pivots_from_end ? n - 1 - step : step;
                const size_t w = c / 64;
                const uint64_t bit = 1ull << (c % 64);
                size_t p = rank_rows;
                while (p < rows.size() && !(rows[p][w] & bit))
                    p++;
                if (p == rows.size())
                    continue;
                std::swap(rows[p], rows[rank_rows]);
                const uint64_t *pivot = rows[rank_rows].data();
                for (size_t r = 0; r < rows.size(); r++)
                {
                    if (r != rank_rows && (rows[r][w] & bit))
                    {
                        uint64_t *row = rows[r].data();
                        // Left of the pivot, forward elimination has only zeros.
                        for (size_t k = pivots_from_end ? 0 : w; k < words; k++)
                            row[k] ^= pivot[k];
                    }
                }
                pivot_cols.push_back(c);
                is_pivot[c] = true;
                rank_rows++;
            }
            rows.resize(rank_rows);
            reduced = std::move(rows);
            for (size_t c = 0; c < n; c++)
                if (!is_pivot[c])
                    free_cols.push_back(c);
        }

        size_t rank() const { return pivot_cols.size(); }
        bool is_free(size_t col) const { return std::find(free_cols.begin(), free_cols.end(), col) != free_cols.end(); }
        size_t dimension() const { return n - rank(); }

        // A random codeword, one bit per byte; its first zero_prefix bits are zero (they must
        // be free columns).
        std::vector<uint8_t> random_codeword(std::mt19937 &rng, size_t zero_prefix = 0) const
        {
            std::vector<uint64_t> packed(words, 0);
            for (size_t c : free_cols)
                if ((rng() & 1) && c >= zero_prefix)
                    packed[c / 64] ^= 1ull << (c % 64);
            // Each pivot bit equals the parity of the free bits its reduced row touches.
            for (size_t r = 0; r < reduced.size(); r++)
            {
                uint64_t acc = 0;
                for (size_t k = 0; k < words; k++)
                    acc ^= reduced[r][k] & packed[k];
                if (__builtin_parityll(acc))
                    packed[pivot_cols[r] / 64] ^= 1ull << (pivot_cols[r] % 64);
            }
            std::vector<uint8_t> bits(n);
            for (size_t c = 0; c < n; c++)
                bits[c] = (packed[c / 64] >> (c % 64)) & 1;
            return bits;
        }

    private:
        size_t n, words;
        std::vector<std::vector<uint64_t>> reduced;
        std::vector<size_t> pivot_cols, free_cols;
    };

    // Whether every check of H is satisfied by bits (one per byte).
    inline bool satisfies(const codings::ldpc::Sparse_matrix &H, const std::vector<uint8_t> &bits)
    {
        for (const auto &row : H.get_row_to_cols())
        {
            int parity = 0;
            for (uint32_t c : row)
                parity ^= bits[c];
            if (parity)
                return false;
        }
        return true;
    }
} // namespace ldpc_fixtures
