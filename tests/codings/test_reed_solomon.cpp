/*
 * Tests the Reed-Solomon encoder and decoder against libfec. Reference codewords are made with
 * libfec, corrupted at known distinct positions, interleaved into a frame where needed and decoded
 * in place; both the returned counts and every byte of the buffer are then compared. The decoder's
 * count covers corrected data symbols only, received parity stays in the buffer even when it is
 * wrong, and a refused codeword yields -1 and is left unchanged. The cases cover both codes, both
 * symbol bases and shortened codewords, with fixed seeds.
 */
#include "common/codings/reedsolomon/reedsolomon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

// Gives the libfec declarations C linkage, so that the calls link to the C library's symbol names.
extern "C"
{
#include <fec.h>
}

using reedsolomon::ReedSolomon;

namespace
{
    // data and parity add up to 255, and half the parity is the number of symbol errors that can
    // be corrected: 16 for RS223, 8 for RS239.
    struct CodeParams
    {
        reedsolomon::RS_TYPE type;
        int data;
        int parity;
        // Equals 128 minus half the parity, so the generator's consecutive roots run from 112 to
        // 143 for 32 parity symbols.
        int first_root;
    };
    const CodeParams codes[] = {{reedsolomon::RS223, 223, 32, 112}, {reedsolomon::RS239, 239, 16, 120}};

    // Codewords made by libfec with its own dual-basis tables: the reference side.
    class ReferenceEncoder
    {
    public:
        // A negative fill counts as 0, which lets tests hand the same value to this class and to
        // ReedSolomon. The initialisation must use this->fill, since the plain name is the
        // unclamped parameter.
        ReferenceEncoder(const CodeParams &p, int fill) : p(p), fill(fill > 0 ? fill : 0)
        {
            rs = init_rs_char(8, 0x187, p.first_root, 11, p.parity, this->fill);
        }
        ~ReferenceEncoder() { free_rs_char(rs); }

        // One transmitted codeword (255 - fill bytes) of random data.
        std::vector<uint8_t> codeword(std::mt19937 &rng, bool dual) const
        {
            // With fill 33, RS223 gives 222 bytes: 190 data and 32 parity. The fill bytes are
            // never part of the buffer.
            const int length = 255 - fill, data = p.data - fill;
            std::vector<uint8_t> cw(length);
            for (int i = 0; i < data; i++)
                cw[i] = (uint8_t)rng();
            // libfec's general encoder works in the conventional basis, so dual-basis data is
            // converted first and the whole codeword converted back. The data bytes return to
            // their random values; only the parity is new.
            if (dual)
                for (auto &b : cw)
                    b = Tal1tab[b];
            encode_rs_char(rs, cw.data(), cw.data() + data);
            if (dual)
                for (auto &b : cw)
                    b = Taltab[b];
            return cw;
        }

        // libfec's own verdict on a received codeword.
        int decode(std::vector<uint8_t> cw, bool dual) const
        {
            if (dual)
                for (auto &b : cw)
                    b = Tal1tab[b];
            // No erasure positions are passed, so libfec has to locate the errors itself. It
            // returns a negative value when it cannot correct the word.
            return decode_rs_char(rs, cw.data(), nullptr, 0);
        }

    private:
        CodeParams p;
        int fill;
        void *rs;
    };

    // Distinct positions below limit, each XORed with a non-zero value; returns them.
    std::vector<int> corrupt(std::vector<uint8_t> &cw, int count, int limit, std::mt19937 &rng)
    {
        // Shuffling all positions and keeping the first few makes them distinct, so the error
        // count is exact. count must not exceed limit, or resize would append zeros as positions.
        std::vector<int> positions(limit);
        std::iota(positions.begin(), positions.end(), 0);
        std::shuffle(positions.begin(), positions.end(), rng);
        positions.resize(count);
        // The mask lies between 1 and 255, so each chosen byte really changes.
        for (int pos : positions)
            cw[pos] ^= (uint8_t)(1 + rng() % 255);
        return positions;
    }

    // Byte i of codeword j lands at i * depth + j: at depth 4, byte 2 of codeword 1 goes to index
    // 9. All codewords must have the length of the first.
    void interleave(const std::vector<std::vector<uint8_t>> &codewords, std::vector<uint8_t> &frame)
    {
        const size_t depth = codewords.size(), length = codewords[0].size();
        frame.assign(depth * length, 0);
        for (size_t j = 0; j < depth; j++)
            for (size_t i = 0; i < length; i++)
                frame[i * depth + j] = codewords[j][i];
    }
} // namespace

TEST(ReedSolomon, DualBasisTablesMatchTheReference)
{
    for (int x = 0; x < 256; x++)
    {
        EXPECT_EQ(reedsolomon::ToDualBasis[x], Taltab[x]) << x;
        EXPECT_EQ(reedsolomon::FromDualBasis[x], Tal1tab[x]) << x;
        // The round trip over all 256 values shows that the two tables are inverse permutations.
        EXPECT_EQ(reedsolomon::ToDualBasis[reedsolomon::FromDualBasis[x]], x);
    }
    EXPECT_EQ(reedsolomon::ToDualBasis[1], 0x7B);
    EXPECT_EQ(reedsolomon::ToDualBasis[0], 0);
}

TEST(ReedSolomon, EncodeMatchesTheReference)
{
    std::mt19937 rng(3);
    for (const auto &p : codes)
        for (bool dual : {false, true})
        {
            ReferenceEncoder ref(p, 0);
            ReedSolomon rs(p.type);
            for (int n = 0; n < 5; n++)
            {
                auto expected = ref.codeword(rng, dual);
                std::vector<uint8_t> cw(expected.begin(), expected.begin() + p.data);
                cw.resize(255, 0xAA); // whatever was in the parity bytes is overwritten
                rs.encode(cw.data(), dual);
                EXPECT_EQ(cw, expected);
            }
        }

    // The CCSDS reference encoder of libfec (dual basis, RS(255,223)).
    ReedSolomon rs(reedsolomon::RS223);
    std::vector<uint8_t> a(255), b(255);
    for (int i = 0; i < 223; i++)
        a[i] = b[i] = (uint8_t)(i * 7 + 1);
    // The last argument is the padding: 0 means a full 255-byte codeword. This libfec routine
    // works in the dual basis, hence the true in the call below.
    encode_rs_ccsds(a.data(), a.data() + 223, 0);
    rs.encode(b.data(), true);
    EXPECT_EQ(a, b);
}

// Random codewords with 0 to E symbol errors are corrected, for both codes, both bases,
// interleaving depths 1 to 5 and shortened frames; E + 1 and more are refused like libfec
// refuses them, leaving the codeword as received.
TEST(ReedSolomon, CorrectsUpToCapacityAndRefusesBeyond)
{
    std::mt19937 rng(20240);
    // The loops produce 720 codewords in all; these count the ones with too many errors and those
    // among them that libfec refuses.
    int refused = 0, beyond = 0;
    for (const auto &p : codes)
        for (bool dual : {false, true})
            for (int fill : {-1, 0, 33})
                for (int depth = 1; depth <= 5; depth++)
                    for (int repeat = 0; repeat < 4; repeat++)
                {
                    SCOPED_TRACE("data " + std::to_string(p.data) + " dual " + std::to_string(dual) + " fill " + std::to_string(fill) +
                                 " depth " + std::to_string(depth));
                    const int capacity = p.parity / 2;
                    // A fill of -1 means no shortening, as 0 does. For RS239 with fill 33 the
                    // codeword has 222 bytes, 206 of them data.
                    const int length = 255 - std::max(fill, 0), data_length = p.data - std::max(fill, 0);
                    ReferenceEncoder ref(p, fill);
                    ReedSolomon rs(p.type, fill);

                    std::vector<std::vector<uint8_t>> sent(depth), received(depth), expected(depth);
                    std::vector<int> error_counts(depth), data_errors(depth);
                    for (int j = 0; j < depth; j++)
                    {
                        sent[j] = ref.codeword(rng, dual);
                        received[j] = sent[j];
                        // Spread of error counts over the codewords, up to 8 beyond capacity.
                        error_counts[j] = (int)(rng() % (capacity + 9));
                        auto where = corrupt(received[j], error_counts[j], length, rng);
                        // Errors that fall in the parity are left out, because the decoder's
                        // result counts corrected data symbols only.
                        data_errors[j] = (int)std::count_if(where.begin(), where.end(), [&](int pos) { return pos < data_length; });
                        // Corrected data, received parity; or untouched when refused.
                        expected[j] = received[j];
                        if (error_counts[j] <= capacity)
                            std::copy(sent[j].begin(), sent[j].begin() + data_length, expected[j].begin());
                    }

                    std::vector<uint8_t> frame, want;
                    interleave(received, frame);
                    // An impossible start value exposes any codeword whose result is not written.
                    std::vector<int> results(depth, 12345);
                    rs.decode_interlaved(frame.data(), dual, depth, results.data());

                    for (int j = 0; j < depth; j++)
                    {
                        if (error_counts[j] <= capacity)
                            EXPECT_EQ(results[j], data_errors[j]) << "codeword " << j;
                        else
                        {
                            beyond++;
                            // Beyond capacity a word may lie within reach of some other codeword,
                            // so libfec's verdict decides whether refusal is required.
                            const int reference = ref.decode(received[j], dual);
                            if (reference < 0)
                            {
                                EXPECT_EQ(results[j], -1) << "codeword " << j;
                                refused++;
                            }
                            else // libfec found another codeword: so may we, never anything else
                                expected[j] = received[j], results[j] = -1;
                        }
                    }
                    // The whole frame is compared at once, which also shows that correcting one
                    // codeword does not disturb its neighbours.
                    interleave(expected, want);
                    EXPECT_EQ(frame, want);
                }
    // The fixed seed gives many uncorrectable codewords; libfec refuses all of them.
    EXPECT_GT(beyond, 200);
    EXPECT_EQ(refused, beyond);
}

TEST(ReedSolomon, ParityErrorsAreCorrectedInsideButTheReceivedParityStays)
{
    std::mt19937 rng(8);
    ReferenceEncoder ref(codes[0], 0);
    ReedSolomon rs(reedsolomon::RS223);
    auto cw = ref.codeword(rng, true);
    auto received = cw;
    // Positions 223 to 254 are parity, so both errors lie outside the data: the result is 0, not
    // 2, and the wrong bytes remain.
    received[230] ^= 0x55;
    received[254] ^= 0x01;
    auto work = received;
    EXPECT_EQ(rs.decode(work.data(), true), 0);
    EXPECT_EQ(work, received);
}

TEST(ReedSolomon, ShortenedDepthFourFrame)
{
    std::mt19937 rng(33);
    ReferenceEncoder ref(codes[0], 33);
    ReedSolomon rs(reedsolomon::RS223, 33);
    std::vector<std::vector<uint8_t>> sent(4), received(4);
    for (int j = 0; j < 4; j++)
    {
        sent[j] = ref.codeword(rng, true);
        ASSERT_EQ(sent[j].size(), 222u);
        received[j] = sent[j];
        // 16 errors is the full capacity. Keeping them all in the data makes each count exactly 16
        // and lets the decoded frame equal the original, since the parity was never damaged.
        corrupt(received[j], 16, 190, rng); // every error in the 190 data bytes
    }
    std::vector<uint8_t> frame, original;
    interleave(received, frame);
    interleave(sent, original);
    ASSERT_EQ(frame.size(), 888u);
    int errors[4];
    rs.decode_interlaved(frame.data(), true, 4, errors);
    for (int j = 0; j < 4; j++)
        EXPECT_EQ(errors[j], 16);
    EXPECT_EQ(frame, original);

    // Encoding a shortened frame gives what libfec's shortened encoder gives.
    std::vector<uint8_t> encoded = original;
    // At depth 4, i / 4 is the byte's index within its codeword, so everything from frame index
    // 760 on is parity and is cleared before encoding.
    for (size_t i = 0; i < encoded.size(); i++)
        if (i / 4 >= 190)
            encoded[i] = 0;
    rs.encode_interlaved(encoded.data(), true, 4);
    EXPECT_EQ(encoded, original);
}

TEST(ReedSolomon, FillOfMinusOneAndZeroAgree)
{
    std::mt19937 rng(1);
    ReferenceEncoder ref(codes[1], 0);
    ReedSolomon a(reedsolomon::RS239, -1), b(reedsolomon::RS239, 0);
    for (int n = 0; n < 20; n++)
    {
        auto cw = ref.codeword(rng, false);
        // The counts run from 0 to 11 while RS239 corrects 8, so the two decoders must also agree
        // on words beyond capacity.
        corrupt(cw, n % 12, 255, rng);
        auto x = cw, y = cw;
        EXPECT_EQ(a.decode(x.data(), false), b.decode(y.data(), false));
        EXPECT_EQ(x, y);
    }
}

// A received shortened codeword that is within reach of a codeword with non-zero fill must
// not be "corrected" into it: the fill is known to be zero, so that is a failure.
TEST(ReedSolomon, CorrectionIntoTheFillIsAFailure)
{
    ReferenceEncoder full(codes[0], 0);
    std::mt19937 rng(77);
    std::vector<uint8_t> cw(255);
    for (int i = 0; i < 223; i++)
        cw[i] = (uint8_t)rng();
    // In a full codeword the fill is the first 33 symbols, the ones a shortened codeword leaves
    // out as known zeros.
    for (int i = 0; i < 33; i++)
        cw[i] = 0;
    cw[2] = 0x11, cw[10] = 0x22, cw[30] = 0x33; // not a shortened codeword: 3 fill symbols set
    void *rs_ref = init_rs_char(8, 0x187, 112, 11, 32, 0);
    encode_rs_char(rs_ref, cw.data(), cw.data() + 223);
    free_rs_char(rs_ref);

    // Without the fill the decoder takes those symbols as zero and so faces three errors, at 2, 10
    // and 30. That is far below the capacity of 16; only their position inside the fill makes the
    // correction invalid.
    std::vector<uint8_t> received(cw.begin() + 33, cw.end());
    auto work = received;
    ReedSolomon rs(reedsolomon::RS223, 33);
    EXPECT_EQ(rs.decode(work.data(), false), -1);
    EXPECT_EQ(work, received);
}

// Fill may range from -1 to one less than the data length: 223 would leave RS223 no data at all,
// while 238 still leaves RS239 one byte.
TEST(ReedSolomon, InvalidParametersAreRefused)
{
    EXPECT_THROW(ReedSolomon((reedsolomon::RS_TYPE)2), std::runtime_error);
    EXPECT_THROW(ReedSolomon(reedsolomon::RS223, -2), std::runtime_error);
    EXPECT_THROW(ReedSolomon(reedsolomon::RS223, 223), std::runtime_error);
    EXPECT_NO_THROW(ReedSolomon(reedsolomon::RS239, 238));
}
