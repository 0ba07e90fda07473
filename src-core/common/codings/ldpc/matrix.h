/*
 * Splits a binary matrix into a base without storage and the operations a subclass must supply.
 * The base answers size, degree and orientation queries from its own fields and does not recount
 * connections, so a subclass has to update the counters whenever its connections change. Streaming
 * goes through the virtual print, so it works on a reference to the base.
 */
#pragma once

#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>

namespace codings
{
    namespace ldpc
    {
        // Dimensions and degree bookkeeping shared by every binary matrix kind.
        class Matrix
        {
        public:
            enum Way : int
            {
                HORIZONTAL = 0,
                VERTICAL = 1
            };

            // Column order used by sort_cols_per_density.
            enum Sort : int
            {
                ASCENDING = 0,
                DESCENDING = 1
            };

            // The corner of the old matrix that keeps its place when the matrix is resized.
            enum Origin : int
            {
                TOP_LEFT = 0,
                TOP_RIGHT = 1,
                BOTTOM_LEFT = 2,
                BOTTOM_RIGHT = 3
            };

        protected:
            uint64_t n_rows;
            uint64_t n_cols;
            // Connections in the fullest row and, below, in the fullest column; a transpose
            // exchanges the two.
            uint64_t rows_max_degree = 0;
            uint64_t cols_max_degree = 0;
            uint64_t n_connections = 0;

        public:
            Matrix(uint64_t n_rows, uint64_t n_cols);
            virtual ~Matrix() = default;

            virtual bool at(uint64_t row_index, uint64_t col_index) const = 0;
            virtual void add_connection(uint64_t row_index, uint64_t col_index) = 0;
            virtual void rm_connection(uint64_t row_index, uint64_t col_index) = 0;
            virtual void self_resize(uint64_t n_rows, uint64_t n_cols, Origin o) = 0;
            // An override has to call this version too, as Sparse_matrix does, or the dimensions
            // and maxima would no longer match the turned storage.
            virtual void self_transpose();
            virtual void sort_cols_per_density(Sort order) = 0;
            virtual void print(bool transpose = false, std::ostream &os = std::cout) const = 0;

            uint64_t get_n_rows() const { return n_rows; }
            uint64_t get_n_cols() const { return n_cols; }
            uint64_t get_rows_max_degree() const { return rows_max_degree; }
            uint64_t get_cols_max_degree() const { return cols_max_degree; }
            uint64_t get_n_connections() const { return n_connections; }

            Way get_way() const;
            bool is_of_way(Way w) const;
            void is_of_way_throw(Way w) const;
            float compute_density() const;
            void check_indexes(uint64_t row_index, uint64_t col_index) const;
            static std::string way_to_str(Way w);
            void self_turn(Way w);

        protected:
            // Sets the dimensions alone; the counters and a subclass's storage keep their old
            // contents, so the caller has to bring them in line.
            void self_resize(uint64_t n_rows, uint64_t n_cols);
        };

        std::ostream &operator<<(std::ostream &os, const Matrix &m);
    } // namespace ldpc
} // namespace codings
