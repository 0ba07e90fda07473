/*
 * Checks the short LDPC codes from their parameters and parity-check edges through encoding to
 * decoding. The edges are collected into sets of (check, bit) pairs, which are compared with the
 * CCSDS construction and a stored reference and then used to verify full decoded words. Encoded
 * random messages become LLRs, positive for bit 0, and go through a small wrapper that owns the
 * decoder's buffers. Random data comes from fixed seeds, so a run repeats, but each generator is
 * shared across codes, and reordering the codes changes the data they get.
 */
#include "common/codings/ldpc/ccsds_ar4ja.h"
#include "common/codings/ldpc/labrador/labrador.h"
#include "fixtures/fec_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace corvane::labrador;

namespace
{
    const ldpc_code_t ALL_CODES[] = {TC128, TC256, TC512, TM1280, TM1536, TM2048, TM5120, TM6144, TM8192};

    // The set swallows repeated pairs while n counts each one the iterator yields, so a caller
    // that compares count with the set's size can tell whether an edge came twice.
    std::set<std::pair<size_t, size_t>> iterator_edges(ldpc_code_t code, size_t *count = nullptr)
    {
        std::set<std::pair<size_t, size_t>> edges;
        parity_iter_t it;
        parity_iter_init(&it, code);
        size_t c, x, n = 0;
        while (parity_iter_next(&it, &c, &x))
        {
            edges.insert({c, x});
            n++;
        }
        if (count)
            *count = n;
        return edges;
    }

    // Bits are numbered from the most significant end: i = 10 reads byte 1 shifted right by 5, the
    // 0x20 bit.
    bool bit(const std::vector<uint8_t> &bytes, size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

    // Every check of the edge list holds on the n + p bits.
    bool all_checks_hold(const std::set<std::pair<size_t, size_t>> &edges, size_t checks, const std::vector<uint8_t> &bits)
    {
        // One running XOR per check. The indices are not tested here, so each c must lie below
        // checks and each x within the bits supplied.
        std::vector<uint8_t> parity(checks, 0);
        for (auto [c, x] : edges)
            parity[c] ^= bit(bits, x);
        return std::all_of(parity.begin(), parity.end(), [](uint8_t p) { return p == 0; });
    }

    // Fills the k information bits and lets the encoder write the rest. The result has the n
    // transmitted bits only; punctured parity is not part of it.
    std::vector<uint8_t> random_codeword(const code_params_t &p, std::mt19937 &rng)
    {
        std::vector<uint8_t> cw(p.n_bits / 8, 0);
        for (size_t i = 0; i < p.k_bits / 8; i++)
            cw[i] = (uint8_t)rng();
        encode_parity_u8(p, cw.data());
        return cw;
    }

    // Holds the buffers decode_ms needs, sized from the code's parameters. p must stay the first
    // member, because members are initialised in declaration order and the vectors read their
    // sizes from it. The buffers are kept between runs, and out holds the latest result until the
    // next one.
    template <typename T>
    struct Decoder
    {
        code_params_t p;
        std::vector<T> work;
        std::vector<uint8_t> work_u8, out;
        explicit Decoder(ldpc_code_t code) : p(get_code_params(code)), work(p.work_len), work_u8(p.work_u8_len), out(p.out_bytes) {}
        // The LLRs are taken by value, so the caller's vector stays as it was whatever the decoder
        // does with its pointer.
        bool run(std::vector<T> llrs, size_t maxiters, size_t *iters)
        {
            return decode_ms<T>(p, llrs.data(), out.data(), work.data(), work_u8.data(), maxiters, iters);
        }
    };

    // Makes noise-free input for the n transmitted bits. The magnitude 100 also fits an int8_t.
    template <typename T>
    std::vector<T> strong_llrs(const code_params_t &p, const std::vector<uint8_t> &cw)
    {
        std::vector<T> llrs(p.n_bits);
        for (size_t i = 0; i < p.n_bits; i++)
            llrs[i] = bit(cw, i) ? -100 : 100; // positive for bit 0
        return llrs;
    }
} // namespace

TEST(LdpcShort, CodeParameters)
{
    struct Row
    {
        ldpc_code_t code;
        uint64_t n, k, p, m, circ;
        uint32_t edges;
        uint64_t full, work, work_u8, out;
    };
    // The sizes hang together. For TM1280, full = 1280 + 128 = 1408 bits and out = 1408 / 8 = 176
    // bytes. There are 1408 - 1024 = 384 checks, so work_u8 = 384 / 8 = 48 and work = 2 * 4992 +
    // 1408 + 2 * 384 = 12160.
    const Row rows[] = {
        {TC128, 128, 64, 0, 16, 16, 512, 128, 1280, 8, 16},
        {TC256, 256, 128, 0, 32, 32, 1024, 256, 2560, 16, 32},
        {TC512, 512, 256, 0, 64, 64, 2048, 512, 5120, 32, 64},
        {TM1280, 1280, 1024, 128, 128, 32, 4992, 1408, 12160, 48, 176},
        {TM1536, 1536, 1024, 256, 256, 64, 5888, 1792, 15104, 96, 224},
        {TM2048, 2048, 1024, 512, 512, 128, 7680, 2560, 20992, 192, 320},
        {TM5120, 5120, 4096, 512, 512, 128, 19968, 5632, 48640, 192, 704},
        {TM6144, 6144, 4096, 1024, 1024, 256, 23552, 7168, 60416, 384, 896},
        {TM8192, 8192, 4096, 2048, 2048, 512, 30720, 10240, 83968, 768, 1280},
    };
    for (const auto &r : rows)
    {
        code_params_t p = get_code_params(r.code);
        EXPECT_EQ(p.code_type, r.code);
        EXPECT_EQ(p.n_bits, r.n);
        EXPECT_EQ(p.k_bits, r.k);
        EXPECT_EQ(p.p_bits, r.p);
        EXPECT_EQ(p.m_size, r.m);
        EXPECT_EQ(p.circ_size, r.circ);
        EXPECT_EQ(p.edge_count, r.edges);
        EXPECT_EQ(p.full_bits, r.full);
        EXPECT_EQ(p.work_len, r.work);
        EXPECT_EQ(p.work_u8_len, r.work_u8);
        EXPECT_EQ(p.out_bytes, r.out);
        // The table pointer is null exactly for the codes without punctured bits.
        EXPECT_EQ(p.phi_table == nullptr, r.p == 0);
    }
    try
    {
        // The valid codes are numbered 0 to 8, so 9 is the first value past them.
        get_code_params((ldpc_code_t)9);
        FAIL() << "no exception";
    }
    catch (const std::exception &e)
    {
        // rfind with start position 0 can match only at the beginning, which makes this a prefix
        // test; the rest of the message is free.
        EXPECT_EQ(std::string(e.what()).rfind("Invalid LDPC Code!", 0), 0u) << e.what();
    }

    // Only the low 32 bits count: 1 << 32 gives 0, just as 0 does, and 0x300000000 | 8 gives 3.
    // The shift by 32 needs a 64-bit unsigned long.
    const std::pair<unsigned long, uint32_t> tz[] = {{0, 0}, {12, 2}, {1ul << 32, 0}, {7, 0}, {1ul << 31, 31}, {0x300000000ul | 8, 3}};
    for (auto [x, z] : tz)
        EXPECT_EQ(trailing_zeros(x), z) << x;
}

TEST(LdpcShort, EdgesInRangeAndDistinct)
{
    for (auto code : ALL_CODES)
    {
        code_params_t p = get_code_params(code);
        size_t count = 0;
        auto edges = iterator_edges(code, &count);
        EXPECT_EQ(count, p.edge_count) << code;
        // Equal sizes mean no edge is repeated; a pair listed twice would cancel itself in a
        // parity sum.
        EXPECT_EQ(edges.size(), count) << code;
        for (auto [c, x] : edges)
        {
            ASSERT_LT(c, p.full_bits - p.k_bits);
            ASSERT_LT(x, p.full_bits);
        }

        // The decoder's edge walk gives the iterator's sequence, edge for edge.
        parity_iter_t it;
        parity_iter_init(&it, code);
        size_t walked = 0;
        bool same = true;
        // After the first mismatch the && chain stops calling the iterator, while walked still
        // counts the whole walk. The exhaustion check further down can then fail as a consequence.
        for_each_edge(p, [&](size_t e, size_t c, size_t x) {
            size_t ic, ix;
            same = same && e == walked && parity_iter_next(&it, &ic, &ix) && ic == c && ix == x;
            walked++;
        });
        size_t ic, ix;
        EXPECT_TRUE(same) << code;
        EXPECT_EQ(walked, count) << code;
        EXPECT_FALSE(parity_iter_next(&it, &ic, &ix)) << code;
    }
}

// The six telemetry codes give the same parity-check matrices as the CCSDS construction.
TEST(LdpcShort, TelemetryCodesMatchCcsdsConstruction)
{
    using namespace codings::ldpc::ccsds_ar4ja;
    // The block size is the information length k, so the rate gives the transmitted length: 1024 /
    // (4/5) = 1280 for TM1280.
    const struct
    {
        ldpc_code_t code;
        ar4ja_rate_t rate;
        ar4ja_blocksize_t size;
    } pairs[] = {
        {TM1280, AR4JA_RATE_4_5, AR4JA_BLOCK_1024}, {TM1536, AR4JA_RATE_2_3, AR4JA_BLOCK_1024},
        {TM2048, AR4JA_RATE_1_2, AR4JA_BLOCK_1024}, {TM5120, AR4JA_RATE_4_5, AR4JA_BLOCK_4096},
        {TM6144, AR4JA_RATE_2_3, AR4JA_BLOCK_4096}, {TM8192, AR4JA_RATE_1_2, AR4JA_BLOCK_4096},
    };
    for (const auto &pr : pairs)
    {
        int punctured = 0;
        auto H = make_ar4ja_code(pr.rate, pr.size, &punctured);
        std::set<std::pair<size_t, size_t>> reference;
        const auto &rows = H.get_row_to_cols();
        for (size_t r = 0; r < rows.size(); r++)
            for (uint32_t c : rows[r])
                reference.insert({r, c});
        code_params_t p = get_code_params(pr.code);
        EXPECT_EQ((uint64_t)punctured, p.p_bits);
        // The sets must be identical, so row and column order count too; a merely equivalent
        // matrix with permuted columns would fail.
        EXPECT_EQ(iterator_edges(pr.code), reference) << pr.code;
    }
}

// Matrices and the codeword of one message equal an independent implementation's.
TEST(LdpcShort, MatricesAndCodewordsEqualIndependentReference)
{
    // Indexed by the enumerator's value, so the order must follow ldpc_code_t.
    const char *names[] = {"TC128", "TC256", "TC512", "TM1280", "TM1536", "TM2048", "TM5120", "TM6144", "TM8192"};
    const auto matrices = fec_reference::matrices();
    const auto codewords = fec_reference::short_codewords();
    for (auto code : ALL_CODES)
    {
        const std::string name = names[code];
        code_params_t p = get_code_params(code);
        ASSERT_EQ(matrices.count(name), 1u) << name;
        const auto &ref = matrices.at(name);
        std::vector<std::pair<uint32_t, uint32_t>> ones;
        for (auto [c, x] : iterator_edges(code))
            ones.push_back({(uint32_t)c, (uint32_t)x});
        // The digest is made with the reference's own group setting, so that both sides are
        // summarised alike.
        EXPECT_EQ(fec_reference::differences(fec_reference::digest(p.full_bits - p.k_bits, p.full_bits, std::move(ones), ref.group), ref), "")
            << name;

        ASSERT_EQ(codewords.count(name), 1u) << name;
        // The buffer has room for the whole codeword from the start, because the encoder gets only
        // a pointer and writes the parity behind the message.
        std::vector<uint8_t> cw = fec_reference::message(p.n_bits / 8);
        encode_parity_u8(p, cw.data());
        EXPECT_EQ(cw, codewords.at(name)) << name;
    }
}

TEST(LdpcShort, EncoderGivesCodewords)
{
    std::mt19937 rng(42);
    for (auto code : ALL_CODES)
    {
        code_params_t p = get_code_params(code);
        auto edges = iterator_edges(code);

        // All-zero information: all-zero parity. Information bit 0 alone: the first stored row.
        std::vector<uint8_t> cw(p.n_bits / 8, 0);
        encode_parity_u8(p, cw.data());
        EXPECT_TRUE(std::all_of(cw.begin(), cw.end(), [](uint8_t b) { return b == 0; })) << code;
        cw[0] = 0x80;
        encode_parity_u8(p, cw.data());
        // Each 64-bit table word is laid out most significant byte first. For TC128, whose first
        // word begins 0x0E69, cw[8] must be 0x0E and cw[9] 0x69.
        for (size_t w = 0; w < (p.n_bits - p.k_bits) / 64; w++)
            for (int i = 0; i < 8; i++)
                ASSERT_EQ(cw[p.k_bits / 8 + w * 8 + i], (uint8_t)(p.g_table[w] >> (56 - 8 * i))) << code;

        Decoder<int16_t> dec(code);
        for (int trial = 0; trial < 3; trial++)
        {
            auto u8 = random_codeword(p, rng);
            auto u32 = u8;
            // The filler makes the 32-bit encoder prove that it overwrites old parity instead of
            // combining with it.
            std::memset(u32.data() + p.k_bits / 8, 0xA5, (p.n_bits - p.k_bits) / 8);
            encode_parity_u32(p, u32.data());
            ASSERT_EQ(u8, u32) << code;

            // The decoder fills in the punctured parity; with it every check of H holds.
            size_t iters = 99;
            ASSERT_TRUE(dec.run(strong_llrs<int16_t>(p, u8), 50, &iters)) << code;
            std::vector<uint8_t> full = dec.out;
            // Compares the transmitted prefix only, since out is longer for punctured codes: 160
            // of 176 bytes for TM1280.
            EXPECT_TRUE(std::equal(u8.begin(), u8.end(), full.begin())) << code;
            EXPECT_TRUE(all_checks_hold(edges, p.full_bits - p.k_bits, full)) << code;
            // Without punctured bits the first pass cannot see every check hold.
            EXPECT_EQ(iters == 0, p.p_bits == 0) << code;
        }
    }
    // The loop compares the encoder with the table; this pins the table's first word itself.
    EXPECT_EQ(get_code_params(TC128).g_table[0], 0x0E69166BEF4C0BC2u);
}

TEST(LdpcShort, DecoderEdgeCases)
{
    code_params_t p = get_code_params(TC128);
    Decoder<int8_t> dec(TC128);
    // Negative LLRs stand for ones. With no iterations allowed the decoder must report failure and
    // clear the output, which the 0xFF prefill makes visible.
    std::vector<int8_t> llrs(p.n_bits, -50);
    std::fill(dec.out.begin(), dec.out.end(), 0xFF);
    size_t iters = 7;
    EXPECT_FALSE(dec.run(llrs, 0, &iters));
    EXPECT_EQ(iters, 0u);
    EXPECT_TRUE(std::all_of(dec.out.begin(), dec.out.end(), [](uint8_t b) { return b == 0; }));

    // Saturated inputs, including the most negative value, decode without overflow.
    std::mt19937 rng(1);
    auto cw = random_codeword(p, rng);
    std::vector<int8_t> extreme(p.n_bits);
    // -128 has no positive counterpart in 8 bits, so a plain negation stored back into an int8_t
    // would not change its sign.
    for (size_t i = 0; i < p.n_bits; i++)
        extreme[i] = bit(cw, i) ? -128 : 127;
    ASSERT_TRUE(dec.run(extreme, 10, &iters));
    EXPECT_EQ(iters, 0u);
    EXPECT_TRUE(std::equal(cw.begin(), cw.end(), dec.out.begin()));
}

// Noisy frames of every code at an Eb/N0 where these codes decode nearly always, with the
// 8-bit and the 16-bit decoder.
TEST(LdpcShort, NoisyFramesDecode)
{
    std::mt19937 rng(2026);
    for (auto code : ALL_CODES)
    {
        code_params_t p = get_code_params(code);
        const double rate = (double)p.k_bits / p.n_bits, ebn0_db = 4.0;
        // Noise deviation for unit-amplitude symbols, with the energy counted per information bit.
        // At 4 dB Eb/N0 is about 2.51, so rate 1/2 gives sqrt(1 / 2.51), about 0.63, and rate 4/5
        // about 0.50.
        const double sigma = std::sqrt(1.0 / (2.0 * rate * std::pow(10.0, ebn0_db / 10.0)));
        std::normal_distribution<double> noise(0.0, sigma);
        Decoder<int8_t> d8(code);
        Decoder<int16_t> d16(code);
        const int frames = 10;
        int good8 = 0, good16 = 0;
        for (int f = 0; f < frames; f++)
        {
            auto cw = random_codeword(p, rng);
            std::vector<int8_t> l8(p.n_bits);
            std::vector<int16_t> l16(p.n_bits);
            for (size_t i = 0; i < p.n_bits; i++)
            {
                double y = (bit(cw, i) ? -1.0 : 1.0) + noise(rng);
                // Both decoders get the same sample at different scales, 16 and 256 per unit
                // amplitude. Clamping comes before the cast, which would otherwise wrap a large
                // sample to the wrong sign; in 8 bits it sets in near amplitude 8.
                l8[i] = (int8_t)std::clamp(std::lround(y * 16), -127l, 127l);
                l16[i] = (int16_t)std::clamp(std::lround(y * 256), -32767l, 32767l);
            }
            size_t iters;
            // A frame counts only if the decoder reports success and the bits equal those sent, so
            // settling on a different codeword is a miss.
            good8 += d8.run(l8, 50, &iters) && std::equal(cw.begin(), cw.end(), d8.out.begin());
            good16 += d16.run(l16, 50, &iters) && std::equal(cw.begin(), cw.end(), d16.out.begin());
        }
        // One frame in ten may fail for each decoder width.
        EXPECT_GE(good8, frames - 1) << "code " << code;
        EXPECT_GE(good16, frames - 1) << "code " << code;
    }
}
