#include "common/codings/cc_codec.h"
#include "fixtures/conv_channel.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <gtest/gtest.h>
#include <volk/volk.h>

using namespace viterbi;
using namespace conv_test;

TEST(ViterbiEncoder, ImpulseResponseIsThePolynomials)
{
    CCEncoder enc(7, 7, 2, CCSDS_R2_K7_POLYS);
    const uint8_t in[7] = {1, 0, 0, 0, 0, 0, 0};
    uint8_t out[14];
    enc.work(in, out);
    const uint8_t expect[14] = {1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1};
    EXPECT_EQ(0, std::memcmp(out, expect, 14));
}

TEST(ViterbiEncoder, MatchesLibfecParityEncoderAcrossCalls)
{
    auto bits = random_bits(5000, 1);
    auto reference = libfec_encode(bits);
    CCEncoder enc(5000, 7, 2, CCSDS_R2_K7_POLYS);
    std::vector<uint8_t> out(10000);
    // Uneven call sizes: the register carries over.
    size_t at = 0;
    for (int n : {1, 2, 997, 3000, 1000})
    {
        enc.work(&bits[at], &out[2 * at], n);
        at += n;
    }
    EXPECT_EQ(out, reference);

    // The polynomial-by-polynomial path (table unusable for K > 16) gives the same.
    CCEncoder wide(5000, 17, 2, {0x4F, 0x6D});
    EXPECT_FALSE(wide.table_usable);
    std::vector<uint8_t> out2(10000);
    wide.work(bits.data(), out2.data(), 5000);
    EXPECT_EQ(out2, reference);
}

TEST(ViterbiEncoder, InvalidParametersThrow)
{
    struct Case
    {
        int frame, K, R;
        std::vector<int> polys;
        int start;
        const char *message;
    };
    const Case cases[] = {
        {10, 7, 3, {79, 109}, 0, "cc_encoder: Number of polynomials must be the same as the value of rate"},
        {10, 1, 2, {79, 109}, 0, "cc_encoder: constraint length K must in be the range [2, 31]"},
        {10, 32, 2, {79, 109}, 0, "cc_encoder: constraint length K must in be the range [2, 31]"},
        {10, 7, 2, {79, 109}, 64, "cc_encoder: start state is invalid; must be in range [0, 2^(K-1)-1] where K is the constraint length"},
        {0, 7, 2, {79, 109}, 0, "cc_encoder: frame_size must be > 0"},
    };
    for (const auto &c : cases)
    {
        try
        {
            CCEncoder e(c.frame, c.K, c.R, c.polys, c.start);
            ADD_FAILURE() << "no exception for " << c.message;
        }
        catch (std::runtime_error &e)
        {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(CCEncoder(10, 7, 1, {79}), std::runtime_error);
    EXPECT_THROW(CCDecoder(10, 5, 2, CCSDS_R2_K7_POLYS), std::runtime_error);
    EXPECT_THROW(CCDecoder(10, 7, 3, {79, 109, 91}), std::runtime_error);
}

TEST(ViterbiDecoder, SignedToUnsignedMapping)
{
    const int8_t in[7] = {-127, -1, 0, 1, 2, 127, -128};
    uint8_t out[7];
    signed_soft_to_unsigned(in, out, 7);
    const uint8_t expect[7] = {0, 126, 127, 127, 129, 254, 0};
    EXPECT_EQ(0, std::memcmp(out, expect, 7));
}

TEST(ViterbiDecoder, CleanFrameDecodesAndChainsTheEncoderState)
{
    const int F = 1000;
    auto bits = random_bits(F, 2);
    CCEncoder enc(F, 7, 2, CCSDS_R2_K7_POLYS);
    std::vector<uint8_t> sym(2 * F + 12, 128);
    enc.work(bits.data(), sym.data());
    for (int i = 0; i < 2 * F; i++)
        sym[i] = sym[i] ? 255 : 0;
    CCDecoder dec(F, 7, 2, CCSDS_R2_K7_POLYS);
    std::vector<uint8_t> out(F);
    dec.work(sym.data(), out.data());
    EXPECT_EQ(out, bits);
    EXPECT_EQ(dec.start_state_chained, (int)(enc.state & 63));
}

TEST(ViterbiDecoder, ConsecutiveBlocksDecodeAContinuousStream)
{
    const int F = 512, blocks = 20;
    auto bits = random_bits(F * blocks + 6, 3);
    auto sym = libfec_encode(bits);
    for (auto &s : sym)
        s = s ? 255 : 0;
    CCDecoder dec(F, 7, 2, CCSDS_R2_K7_POLYS);
    std::vector<uint8_t> out(F * blocks);
    for (int b = 0; b < blocks; b++)
        dec.work(&sym[2 * F * b], &out[F * b]); // look-ahead: the next block's symbols
    EXPECT_EQ(0, std::memcmp(out.data(), bits.data(), out.size()));
}

TEST(ViterbiDecoder, Avx2KernelIsBitExactWithPortableKernel)
{
    if (!volk_fixed::avx2_available())
        GTEST_SKIP() << "no AVX2 here";
    CCDecoder probe(10, 7, 2, CCSDS_R2_K7_POLYS);
    for (int trial = 0; trial < 3; trial++)
        for (int steps : {1, 2, 7, 1000, 1001})
        {
            // Noisy code symbols, then uniformly random bytes (extremes and erasures too).
            auto bits = random_bits(steps, 40 + trial);
            auto soft = awgn_soft(libfec_encode(bits), trial, 41 + trial);
            std::vector<uint8_t> sym(2 * steps);
            signed_soft_to_unsigned(soft.data(), sym.data(), 2 * steps);
            if (trial == 2)
            {
                std::mt19937 rng(steps);
                for (auto &v : sym)
                    v = (uint8_t)rng();
            }
            std::vector<uint8_t> xa(64, 31), ya(64, 0), xb(64, 31), yb(64, 0), da(8 * steps, 0), db(8 * steps, 0);
            for (int i = 0; i < 64; i++)
                xa[i] = xb[i] = (uint8_t)(i * 7 % 50);
            volk_fixed::volk_8u_x4_conv_k7_r2_8u_generic(ya.data(), xa.data(), sym.data(), da.data(), steps, 0, probe.branchtab);
            volk_fixed::conv_k7_r2_avx2(yb.data(), xb.data(), sym.data(), db.data(), steps, 0, probe.branchtab);
            ASSERT_EQ(da, db) << "steps " << steps << " trial " << trial;
            if (steps % 2)
                EXPECT_EQ(ya, yb) << "steps " << steps;
            else
                EXPECT_EQ(xa, xb) << "steps " << steps;
        }
}

TEST(ViterbiDecoder, VolkKernelAgreesWithPortableKernel)
{
    volk_func_desc_t desc = volk_8u_x4_conv_k7_r2_8u_get_func_desc();
    bool has_spiral = false;
    for (size_t i = 0; i < desc.n_impls; i++)
        has_spiral |= std::strcmp(desc.impl_names[i], "spiral") == 0;
    if (!has_spiral)
        GTEST_SKIP() << "VOLK has no spiral kernel here";

    // Noisy symbols including the extremes and erasures. An even number of steps, as
    // every decoder here runs (VOLK finishes an odd count its own way).
    const int steps = 3000;
    auto bits = random_bits(steps, 4);
    auto soft = awgn_soft(libfec_encode(bits), 1.0, 5);
    std::vector<uint8_t> sym(2 * steps);
    signed_soft_to_unsigned(soft.data(), sym.data(), 2 * steps);
    for (int i = 0; i < 2 * steps; i += 97)
        sym[i] = (i % 3 == 0) ? 0 : (i % 3 == 1) ? 128 : 255;

    CCDecoder probe(10, 7, 2, CCSDS_R2_K7_POLYS);
    struct Run
    {
        std::vector<uint8_t> metrics, decisions;
    };
    auto run = [&](volk_fixed::conv_k7_r2_kernel k)
    {
        uint8_t *X = (uint8_t *)volk_malloc(64, volk_get_alignment()), *Y = (uint8_t *)volk_malloc(64, volk_get_alignment());
        uint8_t *d = (uint8_t *)volk_malloc(8 * steps, volk_get_alignment());
        std::memset(X, 31, 64);
        std::memset(Y, 0, 64);
        std::memset(d, 0, 8 * steps);
        k(Y, X, sym.data(), d, steps - 6, 6, probe.branchtab);
        Run r{std::vector<uint8_t>(X, X + 64), std::vector<uint8_t>(d, d + 8 * steps)}; // even: results back in X
        volk_free(X), volk_free(Y), volk_free(d);
        return r;
    };
    Run generic = run(volk_fixed::volk_8u_x4_conv_k7_r2_8u_generic);
    Run spiral = run(volk_fixed::volk_8u_x4_conv_k7_r2_8u_spiral);
    int differing = 0, first = -1;
    for (size_t i = 0; i < generic.decisions.size(); i++)
        if (generic.decisions[i] != spiral.decisions[i])
        {
            differing++;
            if (first < 0)
                first = (int)i;
        }
    // Identical path metrics; decisions differ only where two paths tie (VOLK breaks
    // ties the other way), which is rare and does not change the metrics.
    EXPECT_EQ(generic.metrics, spiral.metrics);
    EXPECT_LT(differing, (int)generic.decisions.size() / 50) << "first at step " << first / 8;
}

namespace
{
    // BER of our decoder over the same symbols as libfec's viterbi27 (one block, full
    // traceback), and of ours chained in blocks of `block` bits as the decoder modules
    // run it (each block boundary decided with 6 steps of look-ahead only).
    struct BerPoint
    {
        double ours_single, ours_chained, libfec;
    };

    BerPoint measure(double ebn0, size_t nbits, uint32_t seed, int block)
    {
        nbits = nbits / block * block;
        auto bits = random_bits(nbits + 6, seed);
        std::fill(bits.end() - 6, bits.end(), 0); // libfec's traceback ends in state 0
        auto soft = awgn_soft(libfec_encode(bits), ebn0, seed + 1);
        std::vector<uint8_t> sym(soft.size() + 12, 128);
        signed_soft_to_unsigned(soft.data(), sym.data(), (int)soft.size());

        std::vector<uint8_t> single(nbits), chained(nbits);
        {
            CCDecoder dec((int)nbits, 7, 2, CCSDS_R2_K7_POLYS);
            dec.work(sym.data(), single.data());
        }
        {
            CCDecoder dec(block, 7, 2, CCSDS_R2_K7_POLYS);
            for (size_t b = 0; b < nbits / block; b++)
                dec.work(&sym[2 * block * b], &chained[block * b]);
        }

        int polys[2] = {0x4F, 0x6D};
        set_viterbi27_polynomial(polys);
        void *vp = create_viterbi27((int)nbits);
        init_viterbi27(vp, 0);
        update_viterbi27_blk(vp, sym.data(), (int)nbits + 6);
        std::vector<uint8_t> packed(nbits / 8 + 1);
        chainback_viterbi27(vp, packed.data(), (unsigned)nbits, 0);
        delete_viterbi27(vp);
        std::vector<uint8_t> theirs(nbits);
        for (size_t i = 0; i < nbits; i++)
            theirs[i] = (packed[i / 8] >> (7 - i % 8)) & 1;

        return {bit_errors(single.data(), bits.data(), nbits), bit_errors(chained.data(), bits.data(), nbits),
                bit_errors(theirs.data(), bits.data(), nbits)};
    }
} // namespace

TEST(ViterbiDecoder, SameBerAsLibfecOverAwgn)
{
    find_cpu_mode();
    struct Point
    {
        double ebn0;
        size_t bits;
    };
    for (const Point p : {Point{2.0, 400000}, Point{3.0, 800000}, Point{4.0, 1600000}})
    {
        BerPoint b = measure(p.ebn0, p.bits, 100 + (uint32_t)p.ebn0, 4096);
        std::printf("Eb/N0 %.1f dB: BER ours %.3g (in 4096-bit blocks %.3g), libfec viterbi27 %.3g\n", p.ebn0, b.ours_single,
                    b.ours_chained, b.libfec);
        EXPECT_GT(b.libfec, 0.0) << "too few bits to compare at " << p.ebn0;
        // Same decoder quality: within 10 % of libfec's BER (plus a few bits of slack).
        EXPECT_LE(b.ours_single, b.libfec * 1.10 + 5.0 / p.bits) << "Eb/N0 " << p.ebn0;
        EXPECT_GE(b.ours_single, b.libfec * 0.90 - 5.0 / p.bits) << "Eb/N0 " << p.ebn0;
        // Chained blocks lose a little at each boundary, never much.
        EXPECT_LE(b.ours_chained, b.libfec * 2.5 + 5.0 / p.bits) << "Eb/N0 " << p.ebn0;
    }
}

// The decoder picks its add-compare-select kernel and its chainback at run time from the
// processor's features. A machine without BMI2 or AVX2 takes the portable paths, so they
// must give what the vector paths give on this one: same bits, same chained state, on a
// noisy continuous stream, for odd and even frame sizes (the two-step chainback has a
// single step left over for odd sizes) and with the shortest and a deep look-ahead. The
// BMI2 chainback runs wherever the processor has BMI2, also where it is slow and the
// decoder would not pick it.
TEST(ViterbiDecoder, PortableKernelAndChainbackMatchTheSelectedOnes)
{
    for (unsigned int lookahead : {6u, (unsigned int)STREAM_LOOKAHEAD})
        for (int F : {1, 2, 7, 255, 1024})
        {
            const int blocks = F < 16 ? 64 : 6;
            auto bits = random_bits((size_t)F * blocks + STREAM_LOOKAHEAD + 6, 11 + F);
            auto soft = awgn_soft(libfec_encode(bits), 3.0, 5 + F);
            std::vector<uint8_t> sym(soft.size());
            signed_soft_to_unsigned(soft.data(), sym.data(), (int)soft.size());

            CCDecoder selected(F, 7, 2, CCSDS_R2_K7_POLYS);
            CCDecoder portable(F, 7, 2, CCSDS_R2_K7_POLYS);
            portable.kernel = volk_fixed::volk_8u_x4_conv_k7_r2_8u_generic;
            portable.bmi2_ = false;
#if defined(__x86_64__)
            selected.bmi2_ = __builtin_cpu_supports("bmi2");
#endif
            selected.set_lookahead(lookahead);
            portable.set_lookahead(lookahead);

            std::vector<uint8_t> a(F), b(F);
            size_t wrong = 0;
            for (int k = 0; k < blocks; k++)
            {
                selected.work(&sym[2 * (size_t)F * k], a.data());
                portable.work(&sym[2 * (size_t)F * k], b.data());
                ASSERT_EQ(a, b) << "frame size " << F << " block " << k << " kernel " << selected.kernel_name() << " look-ahead " << lookahead;
                ASSERT_EQ(selected.start_state_chained, portable.start_state_chained) << "frame size " << F << " block " << k;
                for (int i = 0; i < F; i++)
                    wrong += b[i] != bits[(size_t)F * k + i];
            }
            // 3 dB is well inside the code's reach: the comparison is between working decoders.
            EXPECT_LT(wrong, (size_t)F * blocks / 100 + 1) << "frame size " << F << " look-ahead " << lookahead;
        }
}

// Long blocks are walked back as several segments at once, each below the top one started
// from a guess. Whether the guesses hold (decisions of a real decode, where survivors
// merge) or fail (random decisions, where they rarely do), the bits and both returned
// states must be those of one plain walk from the end state.
TEST(ViterbiDecoder, SegmentedChainbackEqualsOneWalk)
{
    auto plain_walk = [](const uint64_t *d, int bits, int tail, uint32_t state, std::vector<uint8_t> &out)
    {
        uint32_t block_end = state;
        for (int t = bits + tail - 1; t >= 6; t--)
        {
            const uint32_t bit = (uint32_t)(d[t] >> state) & 1;
            if (t - 6 < bits)
                out[(size_t)t - 6] = (uint8_t)bit;
            state = (state >> 1) | (bit << 5);
            if (t == bits)
                block_end = state;
        }
        return block_end;
    };
    for (int F : {CCDecoder::SEGMENTED_CHAINBACK_FROM + 5, 3001, 8192})
        for (bool random_decisions : {false, true})
        {
            CCDecoder dec(F, 7, 2, CCSDS_R2_K7_POLYS);
            dec.set_lookahead(STREAM_LOOKAHEAD);
            const int steps = (int)dec.veclen;
            if (random_decisions)
            {
                std::mt19937_64 rng(F);
                for (int t = 0; t < steps; t++)
                {
                    const uint64_t w = rng();
                    std::memcpy(dec.metrics.decisions + 8 * (size_t)t, &w, 8);
                }
            }
            else
            {
                auto bits = random_bits((size_t)steps, 3 + F);
                auto soft = awgn_soft(libfec_encode(bits), 2.0, 7 + F);
                std::vector<uint8_t> sym(soft.size());
                signed_soft_to_unsigned(soft.data(), sym.data(), (int)soft.size());
                dec.update_viterbi_blk(sym.data(), steps);
            }
            const uint64_t *d = (const uint64_t *)dec.metrics.decisions;
            for (uint32_t end_state : {0u, 37u, 63u})
            {
                std::vector<uint8_t> want((size_t)F, 2), got((size_t)F, 3);
                const uint32_t want_state = plain_walk(d, F, steps - F, end_state, want);
                const int got_state = dec.chainback_viterbi(got.data(), (unsigned)F, end_state, (unsigned)(steps - F));
                ASSERT_EQ(got, want) << "frame " << F << (random_decisions ? " random" : " decoded") << " end state " << end_state;
                EXPECT_EQ((uint32_t)got_state, want_state) << "frame " << F;
            }
        }
}
