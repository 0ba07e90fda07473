#include "common/codings/ldpc/ccsds_ar4ja.h"
#include "common/codings/ldpc/ccsds_ldpc.h"
#include "fixtures/fec_reference.h"
#include "ldpc_fixtures/gf2_codewords.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace codings::ldpc;
using namespace codings::ldpc::ccsds_ar4ja;

namespace
{
    struct Ar4jaShape
    {
        ar4ja_rate_t rate;
        ar4ja_blocksize_t size;
        int k;
        int M;
        uint64_t rows, cols, ones;
        uint64_t heavy_row_weight;
    };

    const Ar4jaShape ar4ja_shapes[] = {
        {AR4JA_RATE_1_2, AR4JA_BLOCK_1024, 1024, 512, 1536, 2560, 7680, 6},
        {AR4JA_RATE_1_2, AR4JA_BLOCK_4096, 4096, 2048, 6144, 10240, 30720, 6},
        {AR4JA_RATE_1_2, AR4JA_BLOCK_16384, 16384, 8192, 24576, 40960, 122880, 6},
        {AR4JA_RATE_2_3, AR4JA_BLOCK_1024, 1024, 256, 768, 1792, 5888, 10},
        {AR4JA_RATE_2_3, AR4JA_BLOCK_4096, 4096, 1024, 3072, 7168, 23552, 10},
        {AR4JA_RATE_2_3, AR4JA_BLOCK_16384, 16384, 4096, 12288, 28672, 94208, 10},
        {AR4JA_RATE_4_5, AR4JA_BLOCK_1024, 1024, 128, 384, 1408, 4992, 18},
        {AR4JA_RATE_4_5, AR4JA_BLOCK_4096, 4096, 512, 1536, 5632, 19968, 18},
        {AR4JA_RATE_4_5, AR4JA_BLOCK_16384, 16384, 2048, 6144, 22528, 79872, 18},
    };

    // Codes small enough for dense elimination inside the time budget of a test.
    bool dense_algebra_affordable(uint64_t rows) { return rows <= 6144; }

    fec_reference::MatrixDigest digest_of(const Sparse_matrix &H, uint64_t group)
    {
        std::vector<std::pair<uint32_t, uint32_t>> ones;
        const auto &rows = H.get_row_to_cols();
        for (size_t r = 0; r < rows.size(); r++)
            for (uint32_t c : rows[r])
                ones.push_back({(uint32_t)r, c});
        return fec_reference::digest(H.get_n_rows(), H.get_n_cols(), std::move(ones), group);
    }
} // namespace

// Every matrix equals an independent toolbox's, one for one (punctured columns included).
TEST(LdpcCodes, MatricesEqualIndependentReference)
{
    const auto reference = fec_reference::matrices();
    const char *rate_names[] = {"1_2", "2_3", "4_5"};
    for (const auto &s : ar4ja_shapes)
    {
        const std::string name = std::string("ar4ja_r") + rate_names[s.rate] + "_k" + std::to_string(s.k);
        ASSERT_EQ(reference.count(name), 1u) << name;
        const auto &ref = reference.at(name);
        EXPECT_EQ(fec_reference::differences(digest_of(make_ar4ja_code(s.rate, s.size), ref.group), ref), "") << name;
    }
    ASSERT_EQ(reference.count("c2"), 1u);
    const auto &c2 = reference.at("c2");
    EXPECT_EQ(fec_reference::differences(digest_of(ccsds_78::make_r78_code(), c2.group), c2), "");
}

TEST(LdpcCodes, Ar4jaShapesAndFullRank)
{
    for (const auto &s : ar4ja_shapes)
    {
        SCOPED_TRACE("rate " + std::to_string(s.rate) + " k " + std::to_string(s.k));
        int M = 0;
        Sparse_matrix H = make_ar4ja_code(s.rate, s.size, &M);
        EXPECT_EQ(M, s.M);
        EXPECT_EQ(H.get_n_rows(), s.rows);
        EXPECT_EQ(H.get_n_cols(), s.cols);
        EXPECT_EQ(H.get_n_connections(), s.ones); // no two permutation terms coincide
        for (uint64_t r = 0; r < s.rows; r++)
            ASSERT_EQ(H.get_row_to_cols()[r].size(), r < (uint64_t)M ? 3u : s.heavy_row_weight) << "row " << r;
        // Transmitted length n = k / rate and k information columns in front.
        EXPECT_EQ(s.cols - s.rows, (uint64_t)s.k);

        if (dense_algebra_affordable(s.rows))
        {
            // The standard's systematic encoder needs H of full rank: exactly k free bits.
            ldpc_fixtures::NullSpace space(H);
            EXPECT_EQ(space.dimension(), (size_t)s.k);
            std::mt19937 rng(11);
            for (int i = 0; i < 3; i++)
                EXPECT_TRUE(ldpc_fixtures::satisfies(H, space.random_codeword(rng)));
        }
    }

    // A null pointer for M is allowed and changes nothing.
    Sparse_matrix a = make_ar4ja_code(AR4JA_RATE_4_5, AR4JA_BLOCK_1024, nullptr);
    Sparse_matrix b = make_ar4ja_code(AR4JA_RATE_4_5, AR4JA_BLOCK_1024);
    EXPECT_EQ(a.get_row_to_cols(), b.get_row_to_cols());
}

TEST(LdpcCodes, PermutationsAreBijectionsWithinTheirQuarter)
{
    for (auto rate : {AR4JA_RATE_1_2, AR4JA_RATE_2_3, AR4JA_RATE_4_5})
        for (auto size : {AR4JA_BLOCK_1024, AR4JA_BLOCK_4096})
        {
            const unsigned long M = 1ul << mlog2(get_m(rate, size));
            for (unsigned long k = 1; k <= 26; k++)
            {
                std::set<unsigned long> seen;
                for (unsigned long i = 0; i < M; i++)
                    seen.insert(mpi(rate, size, k, i));
                ASSERT_EQ(seen.size(), M) << "k " << k;
                EXPECT_LT(*seen.rbegin(), M);
            }
            // pi_1 uses phi_1(j, M) = 0 for j >= 1: the offset inside each quarter is i itself.
            const unsigned long q = M / 4;
            EXPECT_EQ(mpi(rate, size, 1, q + 5) % q, (q + 5) % q);
        }
    EXPECT_EQ(get_m((ar4ja_rate_t)7, AR4JA_BLOCK_1024), AR4JA_M_512);
    EXPECT_EQ(mlog2((ar4ja_M_t)9), 0u);
    EXPECT_EQ(mtheta(1), 3u);
}

TEST(LdpcCodes, ToggleCancelsAndRestores)
{
    Sparse_matrix H = make_ar4ja_code(AR4JA_RATE_1_2, AR4JA_BLOCK_1024);
    Sparse_matrix copy = H;
    const uint32_t col = H.get_row_to_cols()[0][0];
    mtx_toggle(H, 0, col);
    EXPECT_FALSE(H.at(0, col));
    EXPECT_EQ(H.get_n_connections(), copy.get_n_connections() - 1);
    mtx_toggle(H, 0, col);
    EXPECT_TRUE(H.at(0, col));
    EXPECT_EQ(H.get_n_connections(), copy.get_n_connections());
}

TEST(LdpcCodes, Rate78CirculantCode)
{
    Sparse_matrix H = ccsds_78::make_r78_code();
    EXPECT_EQ(H.get_n_rows(), 1022u);
    EXPECT_EQ(H.get_n_cols(), 8176u);
    EXPECT_EQ(H.get_n_connections(), 32704u);
    for (const auto &row : H.get_row_to_cols())
        ASSERT_EQ(row.size(), 32u);
    for (const auto &col : H.get_col_to_rows())
        ASSERT_EQ(col.size(), 4u);

    // Every column holds two ones of each block row, so each block row adds up to zero: H has
    // rank 1020 and the code 7156 information bits, 18 of which the channel code fixes.
    ldpc_fixtures::NullSpace space(H);
    EXPECT_EQ(space.rank(), 1020u);
    EXPECT_EQ(space.dimension(), 7156u);
}
