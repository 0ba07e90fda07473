// Computes the systematic generator tables of the short LDPC codes from their parity-check
// tables and writes codes/generator_tables.cpp. Not part of the library: build and run it
// by hand after changing a parity-check table (any previous generator_tables.cpp links):
//
//   cd src-core/common/codings/ldpc && g++ -O2 -std=c++20 -I ../../.. \
//     labrador/codes/make_generator_tables.cpp labrador/labrador.cpp labrador/codes/parity_tables.cpp \
//     labrador/codes/phi_tables.cpp labrador/codes/generator_tables.cpp \
//     ccsds_ar4ja.cpp sparse_matrix.cpp matrix.cpp -o /tmp/make_generator_tables && \
//     /tmp/make_generator_tables labrador/codes/generator_tables.cpp
//
// For each code, H = [H_i | H_p] with H_p the n + p - k parity columns (transmitted, then
// punctured). The parity of information bit j solves H_p x = H_i e_j over GF(2); H_p is
// invertible for all nine codes, so the systematic generator is unique. The generator is
// quasi-cyclic with the circulant size, so only the first bit of each data block is solved
// for; the rows of the other bits are rotations (the tests check every codeword against H).

#include "common/codings/ldpc/labrador/labrador.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace corvane::labrador;

namespace
{
    struct Rows
    {
        size_t words;
        std::vector<uint64_t> bits;
        Rows(size_t rows, size_t cols) : words((cols + 63) / 64), bits(rows * words, 0) {}
        uint64_t *row(size_t r) { return &bits[r * words]; }
        bool get(size_t r, size_t c) { return (row(r)[c / 64] >> (c % 64)) & 1; }
        void flip(size_t r, size_t c) { row(r)[c / 64] ^= uint64_t(1) << (c % 64); }
    };

    std::vector<uint64_t> generator(ldpc_code_t code)
    {
        code_params_t p = get_code_params(code);
        const size_t k = p.k_bits, full = p.full_bits, checks = full - k;
        const size_t blocks = k / p.circ_size;
        // [H_p | H_i columns of each block's first bit]
        Rows a(checks, checks + blocks);
        parity_iter_t it;
        parity_iter_init(&it, code);
        size_t c, x;
        while (parity_iter_next(&it, &c, &x))
        {
            if (x >= k)
                a.flip(c, x - k);
            else if (x % p.circ_size == 0)
                a.flip(c, checks + x / p.circ_size);
        }
        for (size_t col = 0; col < checks; col++)
        {
            size_t pivot = col;
            while (pivot < checks && !a.get(pivot, col))
                pivot++;
            if (pivot == checks)
            {
                std::fprintf(stderr, "code %u: parity part is singular\n", (unsigned)code);
                std::exit(1);
            }
            if (pivot != col)
                for (size_t w = 0; w < a.words; w++)
                    std::swap(a.row(pivot)[w], a.row(col)[w]);
            for (size_t r = 0; r < checks; r++)
                if (r != col && a.get(r, col))
                    for (size_t w = col / 64; w < a.words; w++)
                        a.row(r)[w] ^= a.row(col)[w];
        }
        // Row i now reads x_i for every block: keep the transmitted parity bits.
        const size_t words = (p.n_bits - k) / 64;
        std::vector<uint64_t> g(blocks * words, 0);
        for (size_t b = 0; b < blocks; b++)
            for (size_t i = 0; i < p.n_bits - k; i++)
                if (a.get(i, checks + b))
                    g[b * words + i / 64] |= uint64_t(1) << (63 - i % 64);
        return g;
    }
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s output.cpp\n", argv[0]);
        return 2;
    }
    const char *names[] = {"TC128_G", "TC256_G", "TC512_G", "TM1280_G", "TM1536_G", "TM2048_G", "TM5120_G", "TM6144_G", "TM8192_G"};
    FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr)
        return 1;
    std::fprintf(out, "// Written by make_generator_tables.cpp from the parity-check tables.\n");
    std::fprintf(out, "#include \"common/codings/ldpc/labrador/codes/tables.h\"\n\nnamespace corvane::labrador\n{\n");
    for (int code = 0; code < 9; code++)
    {
        std::vector<uint64_t> g = generator((ldpc_code_t)code);
        std::fprintf(out, "const uint64_t %s[%zu] = {\n", names[code], g.size());
        for (size_t i = 0; i < g.size(); i++)
            std::fprintf(out, "%s0x%016" PRIX64 ",%s", i % 4 == 0 ? "    " : " ", g[i], i % 4 == 3 || i + 1 == g.size() ? "\n" : "");
        std::fprintf(out, "};\n\n");
        std::fprintf(stderr, "%s: %zu words\n", names[code], g.size());
    }
    std::fprintf(out, "} // namespace corvane::labrador\n");
    std::fclose(out);
    return 0;
}
