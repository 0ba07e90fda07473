/*
 * Runs CCSDSLDPC on frames made here and checks sizes, output bits, iterations and correction
 * counts. A codeword comes from the null space of the parity-check matrix, frame_of() cuts it down
 * to the bits that are sent, and these become soft values, positive for 1 and negative for 0. The
 * codec fills in what was not sent, runs its decoder and returns bits in the frame's layout. One
 * test puts its own decoder into the codec through the event bus to see how four codewords are
 * laid out in one call.
 */
#include "common/codings/ldpc/ccsds_ar4ja.h"
#include "common/codings/ldpc/ccsds_ldpc.h"
#include "common/codings/ldpc/ldpc_decoder_generic.h"
#include "core/event_bus.h"
#include "ldpc_fixtures/gf2_codewords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace codings::ldpc;

namespace
{
    // For AR4JA the codeword is the frame plus the punctured bits, such as 2048 + 512 = 2560. For
    // rate 7/8 the frame is 8176 - 18 + 2 = 8160, and k is 0 because the codec ignores it.
    struct CodecShape
    {
        ldpc_rate_t rate;
        int k;
        int codeword, frame, data, punctured;
    };
    const CodecShape shapes[] = {
        {RATE_1_2, 1024, 2560, 2048, 1024, 512},   {RATE_1_2, 4096, 10240, 8192, 4096, 2048},  {RATE_1_2, 16384, 40960, 32768, 16384, 8192},
        {RATE_2_3, 1024, 1792, 1536, 1024, 256},   {RATE_2_3, 4096, 7168, 6144, 4096, 1024},   {RATE_2_3, 16384, 28672, 24576, 16384, 4096},
        {RATE_4_5, 1024, 1408, 1280, 1024, 128},   {RATE_4_5, 4096, 5632, 5120, 4096, 512},    {RATE_4_5, 16384, 22528, 20480, 16384, 2048},
        {RATE_7_8, 0, 8176, 8160, 7136, 0},
    };

    Sparse_matrix code_of(const CodecShape &s, int *M = nullptr)
    {
        if (s.rate == RATE_7_8)
            return ccsds_78::make_r78_code();
        auto size = s.k == 1024 ? ccsds_ar4ja::AR4JA_BLOCK_1024 : s.k == 4096 ? ccsds_ar4ja::AR4JA_BLOCK_4096 : ccsds_ar4ja::AR4JA_BLOCK_16384;
        // The cast relies on ldpc_rate_t and ar4ja_rate_t giving the three AR4JA rates the same
        // values.
        return ccsds_ar4ja::make_ar4ja_code((ccsds_ar4ja::ar4ja_rate_t)s.rate, size, M);
    }

    // The transmitted part of a codeword: AR4JA drops the punctured tail; the rate-7/8 code
    // drops its 18 shortened bits and appends two fill bits.
    std::vector<uint8_t> frame_of(const CodecShape &s, const std::vector<uint8_t> &cw)
    {
        if (s.rate == RATE_7_8)
        {
            std::vector<uint8_t> f(cw.begin() + 18, cw.end());
            f.push_back(0);
            f.push_back(0);
            return f;
        }
        return std::vector<uint8_t>(cw.begin(), cw.begin() + s.frame);
    }
} // namespace

TEST(LdpcCodec, ShapesAndErrors)
{
    // The result must not depend on a setting inherited from the shell. The variable stays unset
    // for tests that run later in the same process.
    unsetenv("TESSARY_LDPC_GENERIC");
    for (const auto &s : shapes)
    {
        CCSDSLDPC codec(s.rate, s.k);
        EXPECT_EQ(codec.d_codeword_size, s.codeword);
        EXPECT_EQ(codec.d_frame_size, s.frame);
        EXPECT_EQ(codec.d_data_size, s.data);
        if (s.rate != RATE_7_8)
        {
            EXPECT_EQ(codec.d_punctured, s.punctured);
        }
        EXPECT_EQ(codec.d_simd, 1);
        EXPECT_TRUE(codec.d_per_codeword);
        EXPECT_EQ(codec.d_last_iterations, 0);
        EXPECT_NE(codec.d_soft_buffer, nullptr);
    }
    // The rate-7/8 code has one size and does not look at the block size.
    EXPECT_EQ(CCSDSLDPC(RATE_7_8, 12345).d_frame_size, 8160);
    try
    {
        CCSDSLDPC bad(RATE_1_2, 2048);
        FAIL();
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "This blocksize is not supported!");
    }
    EXPECT_EQ(ldpc_rate_from_string("1/2"), RATE_1_2);
    EXPECT_EQ(ldpc_rate_from_string("7/8"), RATE_7_8);
    try
    {
        ldpc_rate_from_string("3/4");
        FAIL();
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "Invalid LDPC code rate 3/4");
    }
}

// Every code decodes a noiseless frame in one pass, estimating the punctured or shortened
// bits inside and handing back the transmitted bits unchanged. Random codewords where dense
// algebra is affordable; the all-zero codeword of the largest codes.
TEST(LdpcCodec, NoiselessFramesDecodeInOnePass)
{
    std::mt19937 rng(99);
    for (const auto &s : shapes)
    {
        SCOPED_TRACE("rate " + std::to_string(s.rate) + " k " + std::to_string(s.k));
        Sparse_matrix H = code_of(s);
        std::vector<uint8_t> cw(s.codeword, 0);
        // Codes above 6144 rows keep the zero word, which satisfies any parity-check matrix. This
        // concerns rates 1/2 and 2/3 at k = 16384, with 24576 and 12288 rows.
        if (H.get_n_rows() <= 6144)
        {
            const size_t shortened = s.rate == RATE_7_8 ? 18 : 0;
            ldpc_fixtures::NullSpace space(H, shortened > 0);
            // The shortened bits can be held at zero only if their columns are free; a column that
            // elimination solves for would get its value from the others.
            for (size_t c = 0; c < shortened; c++)
                ASSERT_TRUE(space.is_free(c));
            cw = space.random_codeword(rng, shortened);
            ASSERT_TRUE(ldpc_fixtures::satisfies(H, cw));
        }

        CCSDSLDPC codec(s.rate, s.k);
        auto frame = frame_of(s, cw);
        std::vector<int8_t> soft(frame.size());
        for (size_t i = 0; i < frame.size(); i++)
            soft[i] = frame[i] ? 100 : -100;
        // 0xEE is neither 0 nor 1, so a byte that decode() leaves unwritten shows up in the
        // comparison.
        std::vector<uint8_t> out(frame.size(), 0xEE);
        EXPECT_EQ(codec.decode(soft.data(), out.data(), 20), 0);
        EXPECT_EQ(codec.d_last_iterations, 1);
        EXPECT_TRUE(codec.d_decoder->converged());
        EXPECT_EQ(out, frame); // includes the rate-7/8 fill bits, written as zeros
    }
}

namespace
{
    // Stands in for a vector decoder that takes four codewords per call: it returns the
    // hard decisions and records what it was given.
    class FourWideDecoder : public LDPCDecoder
    {
    public:
        int n;
        std::vector<int8_t> seen;
        explicit FourWideDecoder(Sparse_matrix H) : LDPCDecoder(H), n((int)H.get_n_cols()) {}
        int32_t simd() override { return 4; }
        int32_t decode(uint8_t *bits, const int8_t *soft, int) override
        {
            seen.assign(soft, soft + 4 * n);
            for (int i = 0; i < 4 * n; i++)
                bits[i] = soft[i] >= 0;
            d_last_iterations = 3;
            return 4 * 7 + 2; // averaged by the codec
        }
    };
} // namespace

TEST(LdpcCodec, VectorDecoderTakesCodewordsSideBySide)
{
    // The handler has to be in place while the codec is constructed, because that is when the
    // decoder is chosen. It is removed right after, so codecs built later do not get this one.
    uint64_t id = corvane::eventBus->register_handler<GetLDPCDecodersEvent>(
        [](GetLDPCDecodersEvent evt) { evt.decoders["generic"] = [](Sparse_matrix H) -> LDPCDecoder * { return new FourWideDecoder(H); }; });
    CCSDSLDPC codec(RATE_4_5, 1024);
    corvane::eventBus->unregister_handler(id);
    ASSERT_EQ(codec.d_simd, 4);
    EXPECT_FALSE(codec.d_per_codeword);

    const int frame = codec.d_frame_size, cw = codec.d_codeword_size, punctured = codec.d_punctured;
    std::vector<int8_t> soft(4 * frame);
    // The pattern shifts by one bit from frame to frame, so a mix-up of neighbouring frames is
    // noticed.
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < frame; i++)
            soft[j * frame + i] = (int8_t)((i + j) % 3 == 0 ? 50 : -50);
    std::vector<uint8_t> out(4 * frame);
    // The substitute returns 4 * 7 + 2 = 30 for the group, and 30 / 4 in whole numbers is 7 per
    // codeword. The iteration count is passed on as it is.
    EXPECT_EQ(codec.decode(soft.data(), out.data(), 10), 7);
    EXPECT_EQ(codec.d_last_iterations, 3);

    auto *dec = dynamic_cast<FourWideDecoder *>(codec.d_decoder);
    ASSERT_NE(dec, nullptr);
    // The caller's frames and the decoder's codewords have different spacing: with 1280 sent and
    // 128 punctured bits, frame 1 starts at soft[1280] but at seen[1408]. The output goes back to
    // the shorter spacing.
    for (int j = 0; j < 4; j++)
    {
        for (int i = 0; i < frame; i++)
            ASSERT_EQ(dec->seen[j * cw + i], soft[j * frame + i]);
        for (int i = frame; i < frame + punctured; i++)
            ASSERT_EQ(dec->seen[j * cw + i], 0); // punctured columns are erasures
        for (int i = 0; i < frame; i++)
            ASSERT_EQ(out[j * frame + i], soft[j * frame + i] > 0);
    }
}

TEST(LdpcCodec, ErrorsAreCorrectedAndCounted)
{
    const CodecShape &s = shapes[0];
    Sparse_matrix H = code_of(s);
    ldpc_fixtures::NullSpace space(H);
    std::mt19937 rng(4);
    auto cw = space.random_codeword(rng);
    auto frame = frame_of(s, cw);
    std::vector<int8_t> soft(frame.size());
    for (size_t i = 0; i < frame.size(); i++)
        soft[i] = frame[i] ? 60 : -60;
    // Weak wrong values on 20 information bits and 20 parity bits.
    for (int i = 0; i < 20; i++)
    {
        // Steps of 37 and 41 hit 40 different positions: the last ones are 703, below the 1024
        // information bits, and 1803, below the frame's 2048.
        soft[i * 37] = frame[i * 37] ? -5 : 5;
        soft[1024 + i * 41] = frame[1024 + i * 41] ? -5 : 5;
    }
    CCSDSLDPC codec(s.rate, s.k);
    codec.d_decoder->set_algorithm(LDPC_LAYERED_NORMALIZED_MIN_SUM);
    std::vector<uint8_t> out(frame.size());
    // 40 bits were wrong on input, but the count is 20: errors in the parity part are corrected in
    // out without being counted.
    EXPECT_EQ(codec.decode(soft.data(), out.data(), 50), 20);
    EXPECT_EQ(out, frame);
    EXPECT_GT(codec.d_last_iterations, 0);
    EXPECT_EQ(codec.d_corrections, 20);
}
