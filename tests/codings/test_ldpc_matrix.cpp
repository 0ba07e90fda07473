/*
 * Tests the sparse matrix that stores its connections twice, as columns per row and as rows per
 * column, with cached counts and maximum degrees. Operations that change or derive a matrix must
 * keep these views in step, so most tests finish by rebuilding the set from the column lists and
 * comparing it with the row side. Error cases compare the message text, which makes the wording
 * and the order of the checks part of the tested behaviour.
 */
#include "common/codings/ldpc/sparse_matrix.h"
#include "ldpc_fixtures/connections.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

using codings::ldpc::Matrix;
using codings::ldpc::Sparse_matrix;

namespace
{
    using ldpc_fixtures::connections;

    // Both lists describe the same set and the cached counts agree with them.
    void expect_consistent(const Sparse_matrix &m)
    {
        // Sets would hide an edge listed twice, but the comparison of the cached connection count
        // with the set size below still catches a duplicate that was counted.
        std::set<std::pair<uint32_t, uint32_t>> from_cols;
        uint64_t max_col = 0, max_row = 0;
        for (uint32_t c = 0; c < m.get_col_to_rows().size(); c++)
        {
            max_col = std::max<uint64_t>(max_col, m.get_col_to_rows()[c].size());
            for (uint32_t r : m.get_col_to_rows()[c])
                from_cols.insert({r, c});
        }
        for (const auto &row : m.get_row_to_cols())
            max_row = std::max<uint64_t>(max_row, row.size());
        auto from_rows = connections(m);
        EXPECT_EQ(from_rows, from_cols);
        EXPECT_EQ(m.get_n_connections(), from_rows.size());
        EXPECT_EQ(m.get_rows_max_degree(), max_row);
        EXPECT_EQ(m.get_cols_max_degree(), max_col);
    }

    // Returns the message of a runtime_error, or an empty string when nothing is thrown. Other
    // exception types pass through and fail the test.
    std::string error_of(const std::function<void()> &f)
    {
        try
        {
            f();
        }
        catch (const std::runtime_error &e)
        {
            return e.what();
        }
        return "";
    }
} // namespace

TEST(LdpcSparseMatrix, WayAndTurn)
{
    Sparse_matrix square(3, 3);
    EXPECT_EQ(square.get_way(), Matrix::HORIZONTAL);
    square.self_turn(Matrix::VERTICAL);
    square.self_turn(Matrix::HORIZONTAL);
    EXPECT_EQ(square.get_n_rows(), 3u);

    Sparse_matrix wide(2, 5);
    wide.add_connection(0, 0);
    wide.add_connection(0, 3);
    wide.add_connection(1, 3);
    // Turning the 2x5 matrix to VERTICAL transposes it, so (1, 3) becomes (3, 1) and the two lists
    // swap roles. Asking for the way it already has, as done further down, changes nothing.
    auto tall = wide.turn(Matrix::VERTICAL);
    EXPECT_EQ(tall.get_n_rows(), 5u);
    EXPECT_EQ(tall.get_n_cols(), 2u);
    EXPECT_EQ(tall.get_rows_max_degree(), wide.get_cols_max_degree());
    EXPECT_EQ(tall.get_cols_max_degree(), wide.get_rows_max_degree());
    EXPECT_EQ(tall.get_row_to_cols(), wide.get_col_to_rows());
    EXPECT_TRUE(tall.at(3, 1));
    auto same = wide.turn(Matrix::HORIZONTAL);
    EXPECT_EQ(connections(same), connections(wide));
    EXPECT_EQ(same.get_n_rows(), 2u);
    expect_consistent(tall);

    EXPECT_EQ(Matrix::way_to_str(Matrix::VERTICAL), "VERTICAL");
    EXPECT_EQ(error_of([] { Matrix::way_to_str((Matrix::Way)7); }), "The way 'w' does not represent a matrix way ('w' = 7).");
    EXPECT_EQ(error_of([&] { wide.is_of_way_throw(Matrix::VERTICAL); }),
              "This matrix way ('HORIZONTAL') is not same as the given checked one ('VERTICAL').");
}

TEST(LdpcSparseMatrix, AddRemoveAndIndexErrors)
{
    Sparse_matrix m(4, 8);
    // Both indexes are out of range here, and the column is the one reported, so it is checked
    // first. The next call has a valid column and reaches the row check.
    EXPECT_EQ(error_of([&] { m.check_indexes(5, 9); }), "'col_index' has to be smaller than 'n_cols' ('col_index' = 9, 'n_cols' = 8).");
    EXPECT_EQ(error_of([&] { m.check_indexes(5, 7); }), "'row_index' has to be smaller than 'n_rows' ('row_index' = 5, 'n_rows' = 4).");

    m.add_connection(1, 2);
    EXPECT_EQ(error_of([&] { m.add_connection(1, 2); }), "('row_index';'col_index') connection already exists ('row_index' = 1, 'col_index' = 2).");
    EXPECT_EQ(m.get_n_connections(), 1u);

    // Removing what is not there is silently nothing; an index outside is an error.
    m.rm_connection(0, 0);
    EXPECT_EQ(m.get_n_connections(), 1u);
    EXPECT_NE(error_of([&] { m.rm_connection(4, 0); }).find("'row_index' has to be smaller"), std::string::npos);

    // Maximum degrees fall only when no other row/column keeps them.
    m.add_connection(1, 3);
    m.add_connection(2, 3);
    m.add_connection(2, 4);
    EXPECT_EQ(m.get_rows_max_degree(), 2u);
    EXPECT_EQ(m.get_cols_max_degree(), 2u);
    // Row 1 held columns 2 and 3, row 2 holds 3 and 4. Column 3 was the only one of degree 2, so
    // the column maximum drops at once, while the row maximum waits until (2, 4) goes as well.
    m.rm_connection(1, 3);
    EXPECT_EQ(m.get_rows_max_degree(), 2u); // row 2 still has two
    EXPECT_EQ(m.get_cols_max_degree(), 1u);
    m.rm_connection(2, 4);
    EXPECT_EQ(m.get_rows_max_degree(), 1u);
    expect_consistent(m);
    EXPECT_EQ(m.get_n_connections(), 2u);

    // For a shape that is not square the diagonal ends at the smaller dimension, here 2.
    auto id24 = Sparse_matrix::identity(2, 4), id42 = Sparse_matrix::identity(4, 2);
    std::set<std::pair<uint32_t, uint32_t>> diag = {{0, 0}, {1, 1}};
    EXPECT_EQ(connections(id24), diag);
    EXPECT_EQ(connections(id42), diag);

    Sparse_matrix d(2, 4);
    d.add_connection(0, 1);
    d.add_connection(1, 3);
    EXPECT_FLOAT_EQ(d.compute_density(), 0.25f);
}

TEST(LdpcSparseMatrix, ResizeKeepsTheChosenCorner)
{
    struct Case
    {
        uint64_t rows, cols;
        Matrix::Origin origin;
        std::set<std::pair<uint32_t, uint32_t>> expected;
    };
    // The origin names the corner that stays fixed. From 4x4 to 6x6 with BOTTOM_RIGHT, indexes
    // move by 2, so (3, 3) becomes (5, 5); shrinking to 2x2 moves them by -2 and drops (0, 0).
    // With TOP_RIGHT and 3x5, only columns move, by 1, and (3, 3) is lost because row 3 is gone.
    // An unknown origin gives an empty matrix of the requested size.
    const Case cases[] = {
        {2, 2, Matrix::BOTTOM_RIGHT, {{1, 1}}},
        {2, 2, Matrix::TOP_LEFT, {{0, 0}}},
        {6, 6, Matrix::BOTTOM_RIGHT, {{5, 5}, {2, 2}}},
        {6, 6, Matrix::TOP_LEFT, {{3, 3}, {0, 0}}},
        {3, 5, Matrix::TOP_RIGHT, {{0, 1}}},
        {5, 3, Matrix::BOTTOM_LEFT, {{1, 0}}},
        {4, 4, (Matrix::Origin)9, {}},
    };
    Sparse_matrix m(4, 4);
    m.add_connection(3, 3);
    m.add_connection(0, 0);
    for (const auto &c : cases)
    {
        // resize returns a new matrix and leaves m alone, so every case starts from the same 4x4.
        auto r = m.resize(c.rows, c.cols, c.origin);
        EXPECT_EQ(r.get_n_rows(), c.rows);
        EXPECT_EQ(r.get_n_cols(), c.cols);
        EXPECT_EQ(connections(r), c.expected) << "origin " << c.origin << " size " << c.rows << "x" << c.cols;
        expect_consistent(r);
    }
}

TEST(LdpcSparseMatrix, SortColumnsAndPrint)
{
    Sparse_matrix m(3, 3);
    m.add_connection(0, 0);             // column 0: degree 1
    for (int r = 0; r < 3; r++)         // column 1: degree 3
        m.add_connection(r, 1);
    m.add_connection(1, 2);             // column 2: degree 2
    m.add_connection(2, 2);
    // Degrees 1, 3, 2 become 3, 2, 1: old column 1 moves to 0, 2 to 1 and 0 to 2. Row 0 held
    // columns 0 and 1, now 2 and 0, and must be sorted again to read {0, 2}.
    m.sort_cols_per_density(Matrix::DESCENDING);
    ASSERT_EQ(m.get_col_to_rows()[0].size(), 3u);
    ASSERT_EQ(m.get_col_to_rows()[1].size(), 2u);
    ASSERT_EQ(m.get_col_to_rows()[2].size(), 1u);
    for (const auto &row : m.get_row_to_cols())
        EXPECT_TRUE(std::is_sorted(row.begin(), row.end()));
    EXPECT_EQ(m.get_row_to_cols()[0], (std::vector<uint32_t>{0, 2}));
    expect_consistent(m);

    Sparse_matrix p(2, 3);
    p.add_connection(0, 1);
    p.add_connection(1, 2);
    std::ostringstream os, ost;
    p.print(false, os);
    EXPECT_EQ(os.str(), "0 1 0 \n0 0 1 \n");
    // With true the transpose is printed: the 2x3 matrix gives three lines of two entries. A space
    // follows every entry, even the last of a line.
    p.print(true, ost);
    EXPECT_EQ(ost.str(), "0 0 \n1 0 \n0 1 \n");
    std::ostringstream empty;
    Sparse_matrix(0, 3).print(false, empty);
    EXPECT_EQ(empty.str(), "");
}

TEST(LdpcSparseMatrix, CopiesAreDeep)
{
    Sparse_matrix a(2, 2);
    a.add_connection(0, 1);
    Sparse_matrix b = a;
    // A change to the copy must not reach the original's lists or its cached count.
    b.add_connection(1, 1);
    EXPECT_EQ(a.get_n_connections(), 1u);
    EXPECT_FALSE(a.at(1, 1));
    EXPECT_TRUE(b.at(1, 1));
}
