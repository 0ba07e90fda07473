#pragma once

#include "common/codings/ldpc/matrix.h"

#include <cstdint>
#include <vector>

namespace codings
{
    namespace ldpc
    {
        // A binary sparse matrix (an LDPC parity-check matrix: rows are checks, columns code
        // bits). Every connection is kept in both a per-row and a per-column list so that the
        // neighbours of a check and of a bit are both at hand without search. A value type:
        // copies are deep.
        class Sparse_matrix : public Matrix
        {
        private:
            std::vector<std::vector<uint32_t>> row_to_cols;
            std::vector<std::vector<uint32_t>> col_to_rows;

        public:
            Sparse_matrix(uint64_t n_rows = 0, uint64_t n_cols = 0);
            Sparse_matrix(const Sparse_matrix &other) = default;
            Sparse_matrix(Sparse_matrix &&other) = default;
            Sparse_matrix &operator=(const Sparse_matrix &other) = default;
            Sparse_matrix &operator=(Sparse_matrix &&other) = default;
            ~Sparse_matrix() override = default;

            static Sparse_matrix zero(uint64_t n_rows, uint64_t n_cols);
            static Sparse_matrix identity(uint64_t n_rows, uint64_t n_cols);

            bool at(uint64_t row_index, uint64_t col_index) const override;
            void add_connection(uint64_t row_index, uint64_t col_index) override;
            void rm_connection(uint64_t row_index, uint64_t col_index) override;

            Sparse_matrix resize(uint64_t new_rows, uint64_t new_cols, Origin o = TOP_LEFT) const;
            void self_resize(uint64_t n_rows, uint64_t n_cols, Origin o) override;

            void self_transpose() override;
            Sparse_matrix transpose() const;
            Sparse_matrix turn(Way w) const;

            void sort_cols_per_density(Sort order) override;
            void print(bool transpose = false, std::ostream &os = std::cout) const override;

            const std::vector<std::vector<uint32_t>> &get_row_to_cols() const { return row_to_cols; }
            const std::vector<std::vector<uint32_t>> &get_col_to_rows() const { return col_to_rows; }

        protected:
            void parse_connections();
        };
    } // namespace ldpc
} // namespace codings
