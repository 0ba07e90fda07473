#pragma once

// The (row, column) pairs a sparse parity-check matrix holds, read from its row lists.

#include "common/codings/ldpc/sparse_matrix.h"

#include <cstdint>
#include <set>
#include <utility>

namespace ldpc_fixtures
{
    inline std::set<std::pair<uint32_t, uint32_t>> connections(const codings::ldpc::Sparse_matrix &m)
    {
        std::set<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t r = 0; r < m.get_row_to_cols().size(); r++)
            for (uint32_t c : m.get_row_to_cols()[r])
                out.insert({r, c});
        return out;
    }
} // namespace ldpc_fixtures
