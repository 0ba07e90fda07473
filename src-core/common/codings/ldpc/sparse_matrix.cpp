/*
 * Stores the ones of a binary matrix twice, by row and by column, and keeps both views in step
 * with the inherited counters. Single edits adjust the counters as they go. Resizing fills the
 * lists of a new matrix directly and then recounts, while sorting permutes the column lists and
 * rebuilds the row lists from them. Indices are held as 32-bit values although the interface takes
 * 64-bit ones.
 */
#include "common/codings/ldpc/sparse_matrix.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace codings
{
    namespace ldpc
    {
        Sparse_matrix::Sparse_matrix(uint64_t n_rows, uint64_t n_cols)
            : Matrix(n_rows, n_cols), row_to_cols(n_rows), col_to_rows(n_cols)
        {
        }

        Sparse_matrix Sparse_matrix::zero(uint64_t n_rows, uint64_t n_cols) { return Sparse_matrix(n_rows, n_cols); }

        Sparse_matrix Sparse_matrix::identity(uint64_t n_rows, uint64_t n_cols)
        {
            Sparse_matrix m(n_rows, n_cols);
            // The shorter side limits the diagonal: 2 x 4 gets (0,0) and (1,1), and columns 2 and
            // 3 stay empty.
            uint64_t n = std::min(n_rows, n_cols);
            for (uint64_t i = 0; i < n; i++)
                m.add_connection(i, i);
            return m;
        }

        bool Sparse_matrix::at(uint64_t row_index, uint64_t col_index) const
        {
            if (row_index >= n_rows)
                return false;
            const auto &cols = row_to_cols[row_index];
            // The bound on col_index is needed because the search compares a 32-bit truncation:
            // 2^32 + 3 would otherwise match an entry for column 3.
            return std::find(cols.begin(), cols.end(), (uint32_t)col_index) != cols.end() && col_index < n_cols;
        }

        void Sparse_matrix::add_connection(uint64_t row_index, uint64_t col_index)
        {
            // Both checks come before the first push, so a rejected call leaves lists and counters
            // unchanged. A duplicate entry would count one cell twice.
            check_indexes(row_index, col_index);
            if (at(row_index, col_index))
                throw std::runtime_error("('row_index';'col_index') connection already exists ('row_index' = " + std::to_string(row_index) +
                                         ", 'col_index' = " + std::to_string(col_index) + ").");

            auto &row = row_to_cols[row_index];
            auto &col = col_to_rows[col_index];
            row.push_back((uint32_t)col_index);
            col.push_back((uint32_t)row_index);

            rows_max_degree = std::max(rows_max_degree, (uint64_t)row.size());
            cols_max_degree = std::max(cols_max_degree, (uint64_t)col.size());
            n_connections++;
        }

        // Erases value from list; when the list was of maximum degree, the maximum drops only
        // when no other list still has it.
        static bool erase_and_update_max(std::vector<std::vector<uint32_t>> &lists, uint64_t list_index, uint32_t value, uint64_t &max_degree)
        {
            auto &list = lists[list_index];
            auto it = std::find(list.begin(), list.end(), value);
            if (it == list.end())
                return false;
            list.erase(it);
            if (list.size() + 1 == max_degree)
            {
                bool still_max = std::any_of(lists.begin(), lists.end(), [&](const std::vector<uint32_t> &l) { return l.size() == max_degree; });
                // One step down is exact, because the shortened list still has max_degree - 1
                // entries: degrees 3 and 2 become 2 and 2, and the maximum 2.
                if (!still_max)
                    max_degree--;
            }
            return true;
        }

        // Removing a connection that is in neither list changes nothing and does not throw.
        // Finding it in just one means the two views disagree, which is an error.
        void Sparse_matrix::rm_connection(uint64_t row_index, uint64_t col_index)
        {
            check_indexes(row_index, col_index);

            bool found_in_row = erase_and_update_max(row_to_cols, row_index, (uint32_t)col_index, rows_max_degree);
            bool found_in_col = erase_and_update_max(col_to_rows, col_index, (uint32_t)row_index, cols_max_degree);

            if (found_in_row && found_in_col)
                n_connections--;
            else if (found_in_row != found_in_col)
                throw std::runtime_error("The connection has been found only in one of the two vectors 'row_to_cols' and 'col_to_rows' ('row_index' = " +
                                         std::to_string(row_index) + ", 'col_index' = " + std::to_string(col_index) +
                                         ", found in row = " + (found_in_row ? "true" : "false") +
                                         ", found in col = " + (found_in_col ? "true" : "false") + ").");
        }

        Sparse_matrix Sparse_matrix::resize(uint64_t new_rows, uint64_t new_cols, Origin o) const
        {
            Sparse_matrix out(new_rows, new_cols);
            // An origin outside the enum gives an all-zero matrix of the new size.
            if (o < TOP_LEFT || o > BOTTOM_RIGHT)
                return out;

            const uint64_t kept_cols = std::min(new_cols, n_cols);
            const bool right = (o == TOP_RIGHT || o == BOTTOM_RIGHT);
            const bool bottom = (o == BOTTOM_LEFT || o == BOTTOM_RIGHT);
            // The shifts line up the edge that is kept. Going from 6 to 4 columns with a right
            // origin gives a shift of -2 and first_col 2, so columns 2 to 5 become 0 to 3; from 4
            // to 6 the shift is +2 and columns 0 to 3 become 2 to 5.
            const int32_t col_shift = right ? (int32_t)new_cols - (int32_t)n_cols : 0;
            const int32_t row_shift = bottom ? (int32_t)new_rows - (int32_t)n_rows : 0;
            const uint64_t first_col = right ? n_cols - kept_cols : 0;

            for (uint64_t c = first_col; c < first_col + kept_cols; c++)
            {
                int64_t new_c = (int64_t)c + col_shift;
                for (uint32_t r : col_to_rows[c])
                {
                    int64_t new_r = (int64_t)r + row_shift;
                    // Columns are cut by the loop bounds, rows are cut here. From 5 to 3 rows with
                    // a bottom origin the shift is -2, so rows 0 and 1 turn negative and are
                    // dropped, which is why new_r is signed.
                    if (new_r < 0 || new_r >= (int64_t)new_rows)
                        continue;
                    out.row_to_cols[new_r].push_back((uint32_t)new_c);
                    out.col_to_rows[new_c].push_back((uint32_t)new_r);
                }
            }
            // The pushes above bypass add_connection and its updates, so the counters stay at zero
            // until this recount.
            out.parse_connections();
            return out;
        }

        void Sparse_matrix::self_resize(uint64_t n_rows, uint64_t n_cols, Origin o) { *this = resize(n_rows, n_cols, o); }

        void Sparse_matrix::self_transpose()
        {
            Matrix::self_transpose();
            std::swap(row_to_cols, col_to_rows);
        }

        Sparse_matrix Sparse_matrix::transpose() const
        {
            Sparse_matrix t(*this);
            t.self_transpose();
            return t;
        }

        Sparse_matrix Sparse_matrix::turn(Way w) const
        {
            Sparse_matrix t(*this);
            t.self_turn(w);
            return t;
        }

        // Renumbers the columns by degree without reporting the permutation; std::sort leaves the
        // order of columns with equal degree unspecified. The counters stay valid, because moving
        // whole columns changes no row or column degree.
        void Sparse_matrix::sort_cols_per_density(Sort order)
        {
            if (order == ASCENDING)
                std::sort(col_to_rows.begin(), col_to_rows.end(), [](const auto &a, const auto &b) { return a.size() < b.size(); });
            else if (order == DESCENDING)
                std::sort(col_to_rows.begin(), col_to_rows.end(), [](const auto &a, const auto &b) { return a.size() > b.size(); });

            // The row lists still hold the old column numbers, so they are rebuilt; walking j
            // upwards leaves each row in ascending column order.
            for (auto &row : row_to_cols)
                row.clear();
            for (uint64_t j = 0; j < n_cols; j++)
                for (uint32_t r : col_to_rows[j])
                    row_to_cols[r].push_back((uint32_t)j);
        }

        void Sparse_matrix::print(bool transpose, std::ostream &os) const
        {
            const auto &lines = transpose ? col_to_rows : row_to_cols;
            const uint64_t width = transpose ? n_rows : n_cols;
            std::string line;
            for (const auto &list : lines)
            {
                // Each cell takes two characters, a digit and a space, so cell k sits at 2 * k:
                // width 3 with a one at index 1 gives "0 1 0 ".
                line.assign(width * 2, ' ');
                for (uint64_t k = 0; k < width; k++)
                    line[2 * k] = '0';
                for (uint32_t idx : list)
                    line[2 * idx] = '1';
                os << line << std::endl;
            }
        }

        void Sparse_matrix::parse_connections()
        {
            n_connections = 0;
            rows_max_degree = 0;
            cols_max_degree = 0;
            for (const auto &row : row_to_cols)
            {
                // Counted over the rows only, since each connection is also in a column list and
                // adding those would double the total.
                n_connections += row.size();
                rows_max_degree = std::max(rows_max_degree, (uint64_t)row.size());
            }
            for (const auto &col : col_to_rows)
                cols_max_degree = std::max(cols_max_degree, (uint64_t)col.size());
        }
    } // namespace ldpc
} // namespace codings
