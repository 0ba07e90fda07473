#pragma once

#include "common/codings/ldpc/sparse_matrix.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace codings
{
    namespace ldpc
    {
        // The AList text form of a parity-check matrix, optionally followed by the positions
        // of the information bits. Readers throw std::runtime_error and never return a
        // half-read matrix. Matrices read from outside are limited to alist_max_dimension
        // rows and columns, and nothing is allocated beyond what the text itself describes.
        struct AList
        {
            static constexpr uint64_t alist_max_dimension = 1u << 20;

            // Tries the three layouts in turn; the stream must be seekable.
            static Sparse_matrix read(std::istream &stream);
            static Sparse_matrix read_format1(std::istream &stream);
            static Sparse_matrix read_format2(std::istream &stream);
            static Sparse_matrix read_format3(std::istream &stream);
            static void read_matrix_size(std::istream &stream, int &a, int &b);

            static void write(const Sparse_matrix &matrix, std::ostream &stream, bool padding = true);

            static std::vector<unsigned> read_info_bits_pos(std::istream &stream);
            static std::vector<unsigned> read_info_bits_pos(std::istream &stream, int K, int N);
            static void write_info_bits_pos(const std::vector<unsigned> &info_bits_pos, std::ostream &stream);
        };

        // Next line that is neither a comment (first character '#') nor whitespace only.
        void getline(std::istream &stream, std::string &line);
        // Maximal runs of non-whitespace characters.
        std::vector<std::string> split(const std::string &text);
        // Fields cut at each delimiter; no empty last field after a trailing delimiter.
        std::vector<std::string> split(const std::string &text, char delimiter);
    } // namespace ldpc
} // namespace codings
