/*
 * Implements the shape logic that needs no knowledge of how connections are stored: orientation,
 * density, bounds checks and turning. Orientation is derived from the dimensions on each call, so
 * it follows a transpose by itself. Nothing here touches connection lists; a subclass that has
 * them must extend the transpose, which self_turn reaches through virtual dispatch.
 */
#include "common/codings/ldpc/matrix.h"

#include <stdexcept>

namespace codings
{
    namespace ldpc
    {
        Matrix::Matrix(uint64_t n_rows, uint64_t n_cols) : n_rows(n_rows), n_cols(n_cols) {}

        void Matrix::self_transpose()
        {
            std::swap(n_rows, n_cols);
            // The maxima change places with the dimensions; the connection count is the same
            // either way round.
            std::swap(rows_max_degree, cols_max_degree);
        }

        // A square matrix counts as HORIZONTAL, since only more rows than columns gives VERTICAL.
        Matrix::Way Matrix::get_way() const { return n_rows > n_cols ? VERTICAL : HORIZONTAL; }

        bool Matrix::is_of_way(Way w) const { return get_way() == w; }

        void Matrix::is_of_way_throw(Way w) const
        {
            if (!is_of_way(w))
                throw std::runtime_error("This matrix way ('" + way_to_str(get_way()) +
                                         "') is not same as the given checked one ('" + way_to_str(w) + "').");
        }

        float Matrix::compute_density() const
        {
            uint64_t cells = n_rows * n_cols;
            return (float)n_connections / (float)cells;
        }

        void Matrix::check_indexes(uint64_t row_index, uint64_t col_index) const
        {
            if (col_index >= n_cols)
                throw std::runtime_error("'col_index' has to be smaller than 'n_cols' ('col_index' = " + std::to_string(col_index) +
                                         ", 'n_cols' = " + std::to_string(n_cols) + ").");
            if (row_index >= n_rows)
                throw std::runtime_error("'row_index' has to be smaller than 'n_rows' ('row_index' = " + std::to_string(row_index) +
                                         ", 'n_rows' = " + std::to_string(n_rows) + ").");
        }

        std::string Matrix::way_to_str(Way w)
        {
            if (w == HORIZONTAL)
                return "HORIZONTAL";
            if (w == VERTICAL)
                return "VERTICAL";
            throw std::runtime_error("The way 'w' does not represent a matrix way ('w' = " + std::to_string((int16_t)w) + ").");
        }

        // Transposes only when the shape is strictly the opposite one: 3 x 5 turned VERTICAL
        // becomes 5 x 3, while 4 x 4 stays as it is for both ways.
        void Matrix::self_turn(Way w)
        {
            if (w == HORIZONTAL && n_cols < n_rows)
                self_transpose();
            else if (w == VERTICAL && n_cols > n_rows)
                self_transpose();
        }

        void Matrix::self_resize(uint64_t n_rows, uint64_t n_cols)
        {
            this->n_rows = n_rows;
            this->n_cols = n_cols;
        }

        std::ostream &operator<<(std::ostream &os, const Matrix &m)
        {
            m.print(false, os);
            return os;
        }
    } // namespace ldpc
} // namespace codings
