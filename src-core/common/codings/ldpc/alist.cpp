/*
 * Reads and writes sparse matrices as AList text, and also the list of information bit positions
 * of a code. read() tries three layouts in turn from the same stream position and returns the
 * first that parses; each layout checks its sizes and degrees before it makes the matrix, then
 * adds connections list by list. The line-based readers share getline() and split(), which drop
 * comments and blank lines, while the first layout reads bare numbers. write() puts out one-based
 * text in the order the first two layouts expect.
 */
#include "common/codings/ldpc/alist.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

namespace codings
{
    namespace ldpc
    {
        namespace
        {
            // Shows a degree as the unsigned value that the range checks compare, so -1 appears as
            // 4294967295.
            std::string u32(int64_t v) { return std::to_string((uint32_t)v); }

            // A matrix read from outside may not ask for more memory than a real code needs.
            void check_dimensions(uint64_t n_rows, uint64_t n_cols)
            {
                // Each dimension is tested by itself, and a value equal to the limit passes. The
                // readers call this before they allocate anything sized by the header.
                if (n_rows > AList::alist_max_dimension || n_cols > AList::alist_max_dimension)
                    throw std::runtime_error("AList matrix dimensions exceed the supported limit ('n_rows' = " + std::to_string(n_rows) +
                                             ", 'n_cols' = " + std::to_string(n_cols) + ", limit = " +
                                             std::to_string(AList::alist_max_dimension) + ").");
            }

            // Gives the tokens of the next line with content. If the stream runs out during the
            // search the result is empty, and the caller's size check decides what that means.
            std::vector<std::string> content_line_tokens(std::istream &stream)
            {
                std::string line;
                getline(stream, line);
                return split(line);
            }

            // Guards the reads of values[0] and values[1] that follow each call; extra tokens are
            // ignored.
            void require_two(const std::vector<std::string> &values)
            {
                if (values.size() < 2)
                    throw std::runtime_error("'values.size()' has to be greater than 1 ('values.size()' = " + std::to_string(values.size()) + ").");
            }
        } // namespace

        // Gives the next line that is neither blank nor a comment. The end of input shows up in
        // two ways: a stream already at its end or failed throws, while one that ends during the
        // search gives an empty line. A last line without a final newline sets the end flag as it
        // is read, so the call after it throws.
        void getline(std::istream &stream, std::string &line)
        {
            if (stream.eof() || stream.fail() || stream.bad())
                throw std::runtime_error("Something went wrong when getting a new line.");
            while (true)
            {
                if (!std::getline(stream, line))
                {
                    line.clear();
                    return;
                }
                // Just a # in the first column marks a comment; after leading spaces it counts as
                // content.
                if (!line.empty() && line[0] == '#')
                    continue;
                bool blank = std::all_of(line.begin(), line.end(), [](char c) { return std::isspace((unsigned char)c) != 0; });
                if (!blank)
                    return;
            }
        }

        // A run of whitespace counts as one separator, so no token is empty and a blank text gives
        // an empty list.
        std::vector<std::string> split(const std::string &text)
        {
            std::vector<std::string> out;
            size_t i = 0;
            while (i < text.size())
            {
                while (i < text.size() && std::isspace((unsigned char)text[i]))
                    i++;
                size_t start = i;
                while (i < text.size() && !std::isspace((unsigned char)text[i]))
                    i++;
                if (i > start)
                    out.push_back(text.substr(start, i - start));
            }
            return out;
        }

        // Unlike the whitespace form, this keeps empty fields between delimiters: "a,,b" gives
        // three fields. A delimiter at the very end adds no field, so "a," gives one.
        std::vector<std::string> split(const std::string &text, char delimiter)
        {
            std::vector<std::string> out;
            std::string field;
            std::istringstream is(text);
            while (std::getline(is, field, delimiter))
                out.push_back(field);
            return out;
        }

        // Needs a seekable stream, which may already stand past the start of its file. Each
        // refused attempt adds its reason to message, so the final error tells why all three
        // layouts failed.
        Sparse_matrix AList::read(std::istream &stream)
        {
            auto position = stream.tellg();
            std::string message = "The given stream does not refer to a AList format file: ";
            try
            {
                return read_format1(stream);
            }
            catch (const std::exception &e)
            {
                message += "\n" + std::string(e.what());
            }
            // A refused attempt may leave the end or fail flag set, and seekg() does not move a
            // failed stream, so the flags are cleared before going back.
            stream.clear();
            stream.seekg(position);
            try
            {
                return read_format2(stream);
            }
            catch (const std::exception &e)
            {
                message += "\n" + std::string(e.what());
            }
            stream.clear();
            stream.seekg(position);
            try
            {
                return read_format3(stream);
            }
            catch (const std::exception &e)
            {
                message += "\n" + std::string(e.what());
            }
            throw std::runtime_error(message);
        }

        // Layout 1 is a plain run of numbers in which line breaks mean nothing and comments are
        // not understood. It holds the row and column counts, the two maximum degrees, the row
        // degrees, the column degrees, then the row lists, each padded with zeros to
        // rows_max_degree. The matrix is built from the row lists, and whatever follows them stays
        // unread.
        Sparse_matrix AList::read_format1(std::istream &stream)
        {
            // An unreadable value counts as 0, and so does everything after it.
            auto next = [&stream]() -> uint32_t
            {
                uint32_t v = 0;
                if (!(stream >> v))
                    return 0;
                return v;
            };

            uint32_t n_rows = next(), n_cols = next(), rows_max_degree = next(), cols_max_degree = next();
            if (n_rows == 0 || n_cols == 0 || rows_max_degree == 0 || cols_max_degree == 0)
                throw std::runtime_error("'n_rows', 'n_cols', 'rows_max_degree' and 'cols_max_degree' have to be greater than 0 ('n_rows' = " +
                                         std::to_string(n_rows) + ", 'n_cols' = " + std::to_string(n_cols) + ", 'rows_max_degree' = " +
                                         std::to_string(rows_max_degree) + ", 'cols_max_degree' = " + std::to_string(cols_max_degree) + ").");
            check_dimensions(n_rows, n_cols);

            // Degrees are read before the matrix is made, so its size is backed by the text.
            std::vector<uint32_t> rows_degree;
            for (uint32_t i = 0; i < n_rows; i++)
            {
                // Text that ends early reads as 0 and is refused here, so rows_degree grows no
                // further than the numbers present.
                uint32_t d = next();
                if (d == 0 || d > rows_max_degree)
                    throw std::runtime_error("'n_connections' has to be greater than 0 and smaller or equal to 'rows_max_degree'  ('n_connections' = " +
                                             std::to_string(d) + ", 'rows_max_degree' = " + std::to_string(rows_max_degree) + ").");
                rows_degree.push_back(d);
            }
            for (uint32_t i = 0; i < n_cols; i++)
            {
                // Column degrees are range checked and then dropped; they take no part in building
                // the matrix.
                uint32_t d = next();
                if (d == 0 || d > cols_max_degree)
                    throw std::runtime_error("'n_connections' has to be greater than 0 and smaller or equal to 'cols_max_degree' ('n_connections' = " +
                                             std::to_string(d) + ", 'cols_max_degree' = " + std::to_string(cols_max_degree) + ").");
            }

            Sparse_matrix matrix(n_rows, n_cols);
            for (uint32_t i = 0; i < n_rows; i++)
            {
                for (uint32_t j = 0; j < rows_max_degree; j++)
                {
                    // rows_max_degree has no upper limit of its own, so without this exit a short
                    // text could keep the loop running through billions of zeros. A failure inside
                    // the degree is different: it reads as 0 and throws below.
                    if (stream.fail() && j >= rows_degree[i])
                        break; // the rest of this row's padding reads as zeros: nothing to check
                    uint32_t v = next();
                    // An entry inside the degree must be non-zero and a padding entry must be
                    // zero. With degree 2 and maximum 3, "1 4 0" connects columns 0 and 3, while
                    // "1 4 2" throws. An unpadded file with uneven rows is refused the same way,
                    // as the next list's first index lands in a padding slot.
                    if ((j < rows_degree[i]) == (v != 0))
                    {
                        if (v != 0)
                            matrix.add_connection(i, (uint64_t)v - 1);
                    }
                    else
                        throw std::runtime_error("'col_index' is wrong ('col_index' = " + std::to_string(v) + ").");
                }
            }
            return matrix;
        }

        // Layout 2 has the order of layout 1 but is bound to lines: comments and blank lines are
        // skipped, padding is optional and a degree of 0 is accepted. std::stoi throws on a token
        // that does not start with a number, and read() treats that like any other refusal.
        Sparse_matrix AList::read_format2(std::istream &stream)
        {
            auto values = content_line_tokens(stream);
            require_two(values);
            int n_rows = std::stoi(values[0]), n_cols = std::stoi(values[1]);
            if (n_rows < 1 || n_cols < 1)
                throw std::runtime_error("'n_rows' and 'n_cols' have to be greater than 0 ('n_rows' = " + std::to_string(n_rows) +
                                         ", 'n_cols' = " + std::to_string(n_cols) + ").");
            check_dimensions(n_rows, n_cols);

            values = content_line_tokens(stream);
            require_two(values);
            int rows_max_degree = std::stoi(values[0]), cols_max_degree = std::stoi(values[1]);
            if (rows_max_degree < 1 || cols_max_degree < 1)
                throw std::runtime_error("'rows_max_degree' and 'cols_max_degree' have to be greater than 0 ('rows_max_degree' = " +
                                         std::to_string(rows_max_degree) + ", 'cols_max_degree' = " + std::to_string(cols_max_degree) + ").");

            values = content_line_tokens(stream);
            if (values.size() < (size_t)n_rows)
                throw std::runtime_error("'values.size()' has to be greater or equal to 'n_rows' ('values.size()' = " + std::to_string(values.size()) +
                                         ", 'n_rows' = " + std::to_string(n_rows) + ").");
            std::vector<int> rows_degree(n_rows);
            bool warned = false;
            for (int i = 0; i < n_rows; i++)
            {
                int d = std::stoi(values[i]);
                // A negative degree turns into a huge unsigned number, so one comparison refuses
                // both ends of the range.
                if ((uint32_t)d > (uint32_t)rows_max_degree)
                    throw std::runtime_error("'n_connections' has to be smaller than 'rows_max_degree' ('n_connections' = " + u32(d) +
                                             ", 'rows_max_degree' = " + std::to_string(rows_max_degree) + ").");
                if (d == 0 && !warned)
                {
                    std::clog << "Found in Alist file connections of degree 0!" << std::endl;
                    warned = true;
                }
                rows_degree[i] = d;
            }

            values = content_line_tokens(stream);
            if (values.size() < (size_t)n_cols)
                throw std::runtime_error("'values.size()' has to be greater or equal to 'n_cols' ('values.size()' = " + std::to_string(values.size()) +
                                         ", 'n_cols' = " + std::to_string(n_cols) + ").");
            for (int i = 0; i < n_cols; i++)
            {
                int d = std::stoi(values[i]);
                if ((uint32_t)d > (uint32_t)cols_max_degree)
                    throw std::runtime_error("'n_connections' has to be smaller than 'cols_max_degree' ('n_connections' = " + u32(d) +
                                             ", 'cols_max_degree' = " + std::to_string(cols_max_degree) + ").");
            }

            // Made after both degree lines have shown enough tokens for the claimed dimensions.
            Sparse_matrix matrix(n_rows, n_cols);
            for (int i = 0; i < n_rows; i++)
            {
                // Each row takes one line with content. A row of degree 0 therefore needs a
                // placeholder such as a single 0, since an empty line would be skipped and the
                // next row read in its place.
                values = content_line_tokens(stream);
                const int degree = rows_degree[i];
                if (values.size() < (size_t)degree)
                    throw std::runtime_error("'values.size()' has to be greater or equal to 'rows_degree[i]' ('values.size()' = " +
                                             std::to_string(values.size()) + ", 'i' = " + std::to_string(i) +
                                             ", 'rows_degree[i]' = " + std::to_string(degree) + ").");
                // Positions past the last token are absent padding, allowed since the line
                // holds at least 'degree' tokens.
                const size_t last = std::min(values.size(), (size_t)rows_max_degree);
                for (size_t j = 0; j < last; j++)
                {
                    int v = std::stoi(values[j]);
                    // With degree 2 and maximum 4, the lines "3 7" and "3 7 0 0" both connect
                    // columns 2 and 6, while "3 7 5" throws at its third token.
                    bool inside = j < (size_t)degree;
                    if (inside && v < 1)
                        throw std::runtime_error("'col_index' is wrong ('col_index' = " + std::to_string(v) + ").");
                    if (!inside && v > 0)
                        throw std::runtime_error("'col_index' is wrong ('col_index' = " + std::to_string(v) + ").");
                    if (v != 0)
                        matrix.add_connection(i, (uint64_t)((int64_t)v - 1)); // negative padding fails the index check
                }
            }
            return matrix;
        }

        // Layout 3 gives the column count before the row count, has no line of maximum degrees,
        // and lists for each column the rows it connects to.
        Sparse_matrix AList::read_format3(std::istream &stream)
        {
            auto values = content_line_tokens(stream);
            require_two(values);
            int n_cols = std::stoi(values[0]), n_rows = std::stoi(values[1]);
            if (n_rows < 1 || n_cols < 1)
                throw std::runtime_error("'n_rows' and 'n_cols' have to be greater than 0 ('n_rows' = " + std::to_string(n_rows) +
                                         ", 'n_cols' = " + std::to_string(n_cols) + ").");
            check_dimensions(n_rows, n_cols);

            values = content_line_tokens(stream);
            if (values.size() < (size_t)n_cols)
                throw std::runtime_error("'values.size()' has to be greater or equal to 'n_cols' ('values.size()' = " + std::to_string(values.size()) +
                                         ", 'n_cols' = " + std::to_string(n_cols) + ").");
            std::vector<int> cols_degree(n_cols);
            for (int j = 0; j < n_cols; j++)
            {
                int d = std::stoi(values[j]);
                // Subtracting 1 makes 0 wrap to the largest unsigned value, so a single comparison
                // lets through 1 to n_rows: with n_rows = 4, degree 4 becomes 3 and passes, while
                // 5 becomes 4 and throws.
                if ((uint32_t)(d - 1) >= (uint32_t)n_rows)
                    throw std::runtime_error("'n_connections' has to be greater than 0 and smaller than 'n_rows' ('n_connections' = " + u32(d) +
                                             ", 'n_rows' = " + std::to_string(n_rows) + ").");
                cols_degree[j] = d;
            }

            Sparse_matrix matrix(n_rows, n_cols);
            for (int j = 0; j < n_cols; j++)
            {
                values = content_line_tokens(stream);
                if (values.size() < (size_t)cols_degree[j])
                    throw std::runtime_error("'values.size()' has to be greater or equal to 'cols_degree[i]' ('values.size()' = " +
                                             std::to_string(values.size()) + ", 'i' = " + std::to_string(j) +
                                             ", 'cols_degree[i]' = " + std::to_string(cols_degree[j]) + ").");
                // Tokens after the first cols_degree[j] are ignored, padding included. The indexes
                // are zero-based here and go in unchanged, whereas layouts 1 and 2 subtract 1.
                for (int k = 0; k < cols_degree[j]; k++)
                    matrix.add_connection((uint32_t)std::stoi(values[k]), j);
            }
            return matrix;
        }

        // Reads one content line and leaves the stream after it. b takes the first number and a
        // the second, so a header with rows first puts the column count in a. The values are not
        // range checked.
        void AList::read_matrix_size(std::istream &stream, int &a, int &b)
        {
            auto values = content_line_tokens(stream);
            require_two(values);
            b = std::stoi(values[0]);
            a = std::stoi(values[1]);
        }

        // Writes sizes, maximum degrees, row degrees, column degrees, row lists and column lists,
        // in that order. The blank lines between blocks are skipped on reading. Without padding,
        // rows of uneven degree can be read back by layout 2 but not by layout 1.
        void AList::write(const Sparse_matrix &matrix, std::ostream &stream, bool padding)
        {
            const auto &rows = matrix.get_row_to_cols();
            const auto &cols = matrix.get_col_to_rows();
            stream << matrix.get_n_rows() << " " << matrix.get_n_cols() << std::endl << std::endl;
            stream << matrix.get_rows_max_degree() << " " << matrix.get_cols_max_degree() << std::endl << std::endl;
            for (const auto &r : rows)
                stream << r.size() << " ";
            stream << std::endl << std::endl;
            for (const auto &c : cols)
                stream << c.size() << " ";
            stream << std::endl << std::endl;

            auto write_lists = [&](const std::vector<std::vector<uint32_t>> &lists, uint64_t max_degree)
            {
                for (const auto &list : lists)
                {
                    for (uint32_t v : list)
                        stream << (uint64_t)v + 1 << " ";
                    // A list {0, 3} with a maximum of 3 becomes "1 4 0" with padding and "1 4"
                    // without. An empty list still gets one 0 when unpadded, because a blank line
                    // would be skipped on reading and shift the rows after it.
                    if (padding)
                    {
                        for (uint64_t k = list.size(); k < max_degree; k++)
                            stream << "0 ";
                    }
                    else if (list.empty())
                        stream << "0 ";
                    stream << std::endl;
                }
            };
            write_lists(rows, matrix.get_rows_max_degree());
            stream << std::endl;
            write_lists(cols, matrix.get_cols_max_degree());
        }

        // The writer and the reader share this text, and the reader compares the whole line, so a
        // trailing space or carriage return prevents a match. The leading # lets the line-based
        // matrix readers pass over it as a comment.
        static const char *positions_header = "# Positions of the information bits in the codewords:";

        // Expects the header line, then a line with the count alone, then one line with all
        // positions. The search starts at the current place in the stream, so text before the
        // header is passed over.
        std::vector<unsigned> AList::read_info_bits_pos(std::istream &stream)
        {
            std::string line;
            // If the header does not turn up, this runs to the end of the stream and the next
            // getline() throws.
            while (!stream.eof() && std::getline(stream, line))
                if (line == positions_header)
                    break;

            auto values = content_line_tokens(stream);
            if (values.size() != 1)
                throw std::runtime_error("'values.size()' has to be equal to 1 ('values.size()' = " + std::to_string(values.size()) + ").");
            unsigned size = (unsigned)std::stoi(values[0]);

            // The token count must match exactly, in both directions. A size of 0 can pass only
            // when no further line with content follows.
            values = content_line_tokens(stream);
            if ((uint32_t)values.size() != size)
                throw std::runtime_error("'values.size()' has to be equal to 'size' ('values.size()' = " + std::to_string(values.size()) +
                                         ", 'size' = " + std::to_string(size) + ").");
            std::vector<unsigned> positions;
            positions.reserve(values.size());
            std::unordered_set<unsigned> seen;
            for (const auto &token : values)
            {
                // A negative number becomes a large unsigned one here; the overload with K and N
                // catches it through its upper bound.
                unsigned pos = (unsigned)std::stoi(token);
                // The set serves just to find repeats; positions keeps the order of the text.
                if (!seen.insert(pos).second)
                    throw std::runtime_error("'pos' already exists in the 'info_bits_pos' vector ('pos' = " + std::to_string(pos) + ").");
                positions.push_back(pos);
            }
            return positions;
        }

        // Adds the code's own sizes as checks: exactly K positions, each below N. With N = 8,
        // position 7 passes and 8 throws.
        std::vector<unsigned> AList::read_info_bits_pos(std::istream &stream, int K, int N)
        {
            auto positions = read_info_bits_pos(stream);
            if ((uint32_t)positions.size() != (uint32_t)K)
                throw std::runtime_error("'info_bits_pos.size()' has to be equal to 'K' ('info_bits_pos.size()' = " + std::to_string(positions.size()) +
                                         ", 'K' = " + std::to_string(K) + ").");
            for (unsigned pos : positions)
                if (pos >= (uint32_t)N)
                    throw std::runtime_error("'pos' has to be smaller than 'N' ('pos' = " + std::to_string(pos) + ", 'N' = " + std::to_string(N) + ").");
            return positions;
        }

        // Positions go out zero-based as they are, unlike the one-based indexes of write(). The
        // count and the positions each take one line, because the reader wants a single token on
        // the first and the full list on the second.
        void AList::write_info_bits_pos(const std::vector<unsigned> &info_bits_pos, std::ostream &stream)
        {
            stream << positions_header << std::endl;
            stream << info_bits_pos.size() << std::endl;
            for (unsigned pos : info_bits_pos)
                stream << pos << " ";
            stream << std::endl;
        }
    } // namespace ldpc
} // namespace codings
