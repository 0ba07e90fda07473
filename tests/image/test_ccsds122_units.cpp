// The building blocks of the CCSDS 122.0 codec on their own: word codes, bit writer and reader,
// header layout, two's complement codes, the wavelets (float analysis against PyWavelets)
// and the DC / bit-depth gaggle coder.

#include "image/ccsds122/block_layout.h"
#include "image/ccsds122/bpe_internal.h"
#include "image/ccsds122/gaggle.h"
#include "support/files.h"
#include "ccsds122_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

using namespace ccsds122;
using ccsds122_test::Context;

namespace
{
    // A context that is "running", so failures unwind as exceptions, and that writes into
    // or reads from memory.
    struct Running
    {
        Context ctx = ccsds122_test::makeContext();
        // Registers the context for as long as this object lives. Tests that call functions
        // without a context argument still create one of these, so that their failures can be
        // caught.
        Running() { _bpe_set_ctx(ctx.get()); }
        // Runs before the ctx member is destroyed, so the registration is withdrawn while the
        // context still exists.
        ~Running() { _bpe_set_ctx(nullptr); }
        bpe_context *operator->() { return ctx.get(); }
        bpe_context *get() { return ctx.get(); }

        // The bits written so far (the partial byte padded with zeros) as a '0'/'1' string.
        std::string written()
        {
            std::string bits;
            for (uint64_t i = 0; i < ctx->bits.out.count; i++)
                for (int b = 7; b >= 0; b--)
                    bits += ((ctx->bits.out.data[i] >> b) & 1) ? '1' : '0';
            // Bits not yet moved to the output sit in the low end of the accumulator, and are
            // taken from the highest pending one down. The cast to int matters: with nothing
            // pending b starts at -1 and the loop is skipped.
            for (int b = (int)ctx->bits.accumulator_count - 1; b >= 0; b--)
                bits += ((ctx->bits.accumulator >> b) & 1) ? '1' : '0';
            return bits;
        }

        // Stores a pointer into the caller's vector, which must therefore stay alive and unresized
        // while reading goes on. That is why the tests keep their packed bytes in named locals.
        // Budget and counters are not reset, so each read starts from a fresh Running.
        void readFrom(const std::vector<uint8_t> &bytes)
        {
            ctx->bits.data = bytes.data();
            ctx->bits.size = bytes.size();
            ctx->bits.position = 0;
        }
    };

    // The inverse of written(): the first character becomes the top bit of the first byte, and the
    // last byte is filled up with zeros. "101" gives the single byte 0xA0.
    std::vector<uint8_t> packBits(const std::string &bits)
    {
        std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); i++)
            if (bits[i] == '1')
                bytes[i / 8] |= (uint8_t)(0x80 >> (i % 8));
        return bytes;
    }

    // Runs the body and returns the code of the failure it raised, or 0 if it finished. Only
    // FailureUnwind is caught; another exception would reach the test framework. A Running must be
    // alive for failures to arrive as exceptions.
    int failureOf(const std::function<void()> &body)
    {
        try
        {
            body();
        }
        catch (const FailureUnwind &failure)
        {
            return failure.code;
        }
        return 0;
    }
} // namespace

TEST(Ccsds122Units, ErrorTextsCoverTheCodesOnly)
{
    EXPECT_STREQ(bpe_error_string(0), "Success");
    EXPECT_STREQ(bpe_error_string(13), "Error code 13: Invalid header");
    EXPECT_STREQ(bpe_error_string(17), "Error code 17: Stage coding error");
    // 17 is the last code with a text of its own, so 18 and -1 probe both sides of the range.
    EXPECT_STREQ(bpe_error_string(18), "Unknown error");
    EXPECT_STREQ(bpe_error_string(-1), "Unknown error");
}

// Checks each quoted code three ways: the written bits, the computed length, and decoding back to
// the value.
TEST(Ccsds122Units, WordCodesMatchTheStandardsTables)
{
    struct Case
    {
        int length, option, value;
        const char *code;
    };
    // Codes quoted from the standard's tables of 2-, 3- and 4-bit word codes.
    const Case cases[] = {
        {3, 0, 6, "000110"}, {3, 0, 3, "00000"},  {3, 1, 6, "0000"},    {3, 1, 0, "10"},      {4, 1, 11, "000101"},
        {4, 1, 12, "0001100"}, {4, 2, 13, "00001"}, {4, 2, 8, "00100"}, {4, 0, 9, "00001001"}, {4, 0, 4, "0000000"},
        {2, 0, 3, "000"},    {2, 0, 2, "001"},    {2, 1, 2, "10"},      {3, 3, 5, "101"},     {4, 3, 12, "1100"},
        {1, 0, 1, "1"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.length) + "-bit option " + std::to_string(c.option) + " value " + std::to_string(c.value));
        // The slot for a word length is length - 2, so 2-, 3- and 4-bit words use slots 0, 1 and
        // 2. A 1-bit word has no slot, because it is sent as it is.
        uint8_t options[3] = {0, 0, 0};
        if (c.length >= 2)
            options[c.length - 2] = (uint8_t)c.option;
        Running w;
        RiceCoding(c.value, c.length, options, w.get());
        EXPECT_EQ(w.written(), c.code);
        EXPECT_EQ(riceCodeLength(c.value, c.length, c.option), (int)std::string(c.code).size());

        Running r;
        // The sixteen ones keep the end of the stream away from the code, and give a decoder that
        // reads too far something to trip over.
        const auto bytes = packBits(std::string(c.code) + "1111111111111111");
        r.readFrom(bytes);
        // No word of up to four bits can be 99, so an output left unwritten is noticed.
        uint64_t value = 99;
        EXPECT_TRUE(RiceDecoding(&value, c.length, options, r.get()));
        EXPECT_EQ(value, (uint64_t)c.value);
        // Only the code itself may count as consumed, however far the decoder looked ahead.
        EXPECT_EQ(r->bits.segment_bits, std::string(c.code).size());
    }
}

TEST(Ccsds122Units, EveryWordCodeDecodesBackNearTheEndOfTheStream)
{
    // Codes read bit by bit (stream end close) and through the look-ahead table agree.
    const int options_of[5] = {0, 1, 2, 2, 3};
    for (int length = 2; length <= 4; length++)
        for (int option = 0; option < options_of[length]; option++)
            for (int value = 0; value < (1 << length); value++)
            {
                uint8_t options[3] = {0, 0, 0};
                options[length - 2] = (uint8_t)(length == 3 && option == 2 ? 3 : option);
                Running w;
                RiceCoding(value, length, options, w.get());
                const std::string code = w.written();
                // With the empty tail at most seven padding bits follow the code; the sixteen
                // zeros leave room for looking ahead. Both must give the same value.
                for (const std::string &tail : {std::string(""), std::string(16, '0')})
                {
                    Running r;
                    const auto bytes = packBits(code + tail);
                    r.readFrom(bytes);
                    r->tolerate_truncation = 1;
                    uint64_t decoded = 99;
                    ASSERT_TRUE(RiceDecoding(&decoded, length, options, r.get()));
                    EXPECT_EQ(decoded, (uint64_t)value) << length << "/" << option;
                }
            }
}

TEST(Ccsds122Units, WordCodeErrors)
{
    Running w;
    // Slot 0 holds 2, beyond the 2-bit options 0 and 1. The 5-bit call below fails for its length,
    // as there is no such word code.
    uint8_t options[3] = {2, 1, 3};
    EXPECT_EQ(failureOf([&] { RiceCoding(1, 5, options, w.get()); }), BPE_RICE_CODING_ERROR);
    EXPECT_EQ(failureOf([&] { RiceCoding(1, 2, options, w.get()); }), BPE_RICE_CODING_ERROR); // 2-bit option 2
    uint8_t coded[3] = {0, 0, 0};
    // 8 needs four bits, so it has no code among the 3-bit words even though option 0 is valid.
    EXPECT_EQ(failureOf([&] { RiceCoding(8, 3, coded, w.get()); }), BPE_RICE_CODING_ERROR);
    // For 4-bit words option 3 means uncoded and is the last one, so 4 is refused.
    uint8_t bad4[3] = {0, 0, 4};
    EXPECT_EQ(failureOf([&] { RiceCoding(1, 4, bad4, w.get()); }), BPE_RICE_CODING_ERROR);
    // A 2-bit value above 3 under option 0 goes out as the code of 3.
    Running big;
    RiceCoding(5, 2, coded, big.get());
    EXPECT_EQ(big.written(), "000");
}

TEST(Ccsds122Units, CodeCutByTheReadBudgetGivesZero)
{
    Running r;
    const auto bytes = packBits("00011000");
    r.readFrom(bytes);
    // The stream starts with 000110, the option 0 code of 6, but only its first two bits may be
    // read. Two zeros do not complete a code, so the decoder has to give up and report zero.
    r->bit_budget = 2;
    r->header.SegByteLimit = 1;
    uint8_t options[3] = {0, 0, 0};
    uint64_t value = 99;
    EXPECT_FALSE(RiceDecoding(&value, 3, options, r.get()));
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(r->budget_reached);
}

TEST(Ccsds122Units, WriterStopsExactlyAtTheSegmentByteLimit)
{
    Running w;
    w->header.SegByteLimit = 2;
    BitsOutput(w.get(), 0, 11); // 5 bits left before the limit
    // Of 1010 1011 1100 only the leading five bits, 10101, fit into the 16 bits allowed. The rest
    // is dropped without an error and the segment is marked full.
    BitsOutput(w.get(), 0xABC, 12);
    EXPECT_TRUE(w->segment_full);
    EXPECT_EQ(w.written(), std::string(11, '0') + "10101");
    // Once the segment is full, further writes must leave the output at two bytes.
    BitsOutput(w.get(), 1, 1);
    EXPECT_EQ(w->bits.out.count, 2u);

    Running wide;
    // A value wider than 32 bits must keep its leading zeros.
    BitsOutput(wide.get(), 1, 40);
    EXPECT_EQ(wide.written(), std::string(39, '0') + "1");
    // A zero-length write is allowed and must not move the bit count.
    BitsOutput(wide.get(), 0, 0);
    EXPECT_EQ(wide->bits.total_bits, 40u);
}

TEST(Ccsds122Units, ReaderSplitsBytesAndStopsAtTheBudget)
{
    const std::vector<uint8_t> a5 = {0xA5};
    Running whole;
    whole.readFrom(a5);
    uint64_t v;
    BitsRead(whole.get(), &v, 8);
    EXPECT_EQ(v, 0xA5u);
    Running split;
    split.readFrom(a5);
    // 0xA5 is 101 followed by 00101, so both reads give 5 although they take different numbers of
    // bits.
    BitsRead(split.get(), &v, 3);
    EXPECT_EQ(v, 5u);
    BitsRead(split.get(), &v, 5);
    EXPECT_EQ(v, 5u);
    // Without a budget, running out of data is a failure. The budget case below ends quietly
    // instead.
    EXPECT_EQ(failureOf([&] { BitsRead(split.get(), &v, 1); }), BPE_BITSTREAM_ERROR);

    // Budget of 20 bits: a 12-bit read from segment bit 15 delivers 5 bits, left-aligned,
    // and the reader moves to the end of the segment's 6-byte limit.
    const std::vector<uint8_t> bytes = {0x00, 0x01, 0xFF, 0xF0, 0x12, 0x34, 0x56, 0x78};
    Running r;
    r.readFrom(bytes);
    r->bit_budget = 20;
    r->header.SegByteLimit = 6;
    r->current_bit_plane = 4;
    BitsRead(r.get(), &v, 15);
    EXPECT_EQ(v, 0u);
    BitsRead(r.get(), &v, 12);
    // Bits 15 to 19 are ones and bit 20 is out of budget. The five ones are placed at the top of
    // the 12-bit result and the seven missing bits are zeros.
    EXPECT_EQ(v, 0x1Fu << 7);
    EXPECT_TRUE(r->budget_reached);
    EXPECT_EQ(r->stop.bits_read, 5u);
    // The plane recorded is one below the current plane, 4 here.
    EXPECT_EQ(r->stop.plane, 3);
    EXPECT_EQ(r->bits.position, 6u);
    // Reads after the budget has run out return zeros and consume nothing, so the bit count below
    // stays at 20.
    BitsRead(r.get(), &v, 8);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(r->bits.segment_bits, 20u);
}

TEST(Ccsds122Units, LookAheadAndPlainReadsAgree)
{
    // The fixed seed makes a failing sequence repeatable.
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(64);
    for (auto &b : bytes)
        b = (uint8_t)rng();
    std::string bits;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; i--)
            bits += ((b >> i) & 1) ? '1' : '0';
    Running r;
    r.readFrom(bytes);
    size_t at = 0;
    // One round consumes at most 3 skipped and 20 read bits, so a margin of 40 keeps the reads and
    // the expected substrings inside the data.
    while (at + 40 < bits.size())
    {
        const int n = 1 + (int)(rng() % 20);
        uint32_t peeked;
        // A peek may be declined, and then neither the reader nor the expected position moves.
        if (rng() % 2 && BitsPeek(r.get(), 8, peeked))
        {
            EXPECT_EQ(peeked, std::stoul(bits.substr(at, 8), nullptr, 2));
            // Skips fewer bits than were peeked, which shows that peeking by itself consumes
            // nothing.
            BitsSkip(r.get(), 3);
            at += 3;
        }
        uint64_t v;
        // Mixing both read functions on one stream checks that they leave the same reader state
        // behind for each other.
        if (rng() % 3 == 0)
            BitsReadSlow(r.get(), &v, n);
        else
            BitsRead(r.get(), &v, n);
        ASSERT_EQ(v, std::stoull(bits.substr(at, n), nullptr, 2)) << "at bit " << at;
        at += n;
    }
}

TEST(Ccsds122Units, HeaderOfAFirstSegment)
{
    Running w;
    HeaderOutput(w.get());
    EXPECT_EQ(w->bits.total_bits, 152u); // Parts 1A, 2, 3 and 4
    Running last;
    last->header.EndImgFlag = 1;
    last->header.PadRows = 5;
    last->header.CustomWtFlag = 1;
    // Cycles through 0 to 3, the values that fit in two bits, so that a weight read into the wrong
    // neighbouring band shows up.
    for (int band = 0; band < SUBBAND_COUNT; band++)
        last->header.CustomWt[band] = (uint8_t)(band % 4);
    HeaderOutput(last.get());
    // The 8 extra bits over the plain header come from the end-of-image part. Custom weights add
    // none, since their twenty bits are present either way.
    EXPECT_EQ(last->bits.total_bits, 160u);

    // Read back: every field, the weights only because the flag says so.
    std::vector<uint8_t> bytes(last->bits.out.data, last->bits.out.data + last->bits.out.count);
    Running r;
    r.readFrom(bytes);
    HeaderReadin(r.get());
    EXPECT_EQ(r->header.EndImgFlag, 1);
    EXPECT_EQ(r->header.PadRows, 5);
    // Never set in this test, so it is the starting value that must survive the trip.
    EXPECT_EQ(r->header.S, 256u);
    for (int band = 0; band < SUBBAND_COUNT; band++)
        EXPECT_EQ(r->header.CustomWt[band], band % 4);

    // Without the flag the twenty weight bits are zeros and the record keeps its weights.
    Running plain;
    plain->header.CustomWt[0] = 3;
    HeaderOutput(plain.get());
    std::vector<uint8_t> plain_bytes(plain->bits.out.data, plain->bits.out.data + plain->bits.out.count);
    Running again;
    // 2 differs from the 3 held by the writer and from the zeros in the stream, so the check below
    // shows that neither replaced it.
    again->header.CustomWt[0] = 2;
    again.readFrom(plain_bytes);
    HeaderReadin(again.get());
    EXPECT_EQ(again->header.CustomWt[0], 2);

    SegmentHeader h;
    h.S = 10;
    // The call fails on this S, yet the flags of a first segment must already be cleared, as the
    // next two checks show.
    EXPECT_EQ(failureOf([&] { HeaderUpdate(h); }), BPE_INVALID_HEADER);
    EXPECT_EQ(h.StartImgFlag, 0);
    EXPECT_EQ(h.Part2Flag + h.Part3Flag + h.Part4Flag, 0);
}

TEST(Ccsds122Units, TwosComplementCodes)
{
    Running guard;
    // A negative value is stored as 2^length plus the value: 16 - 3 = 13. Decoding subtracts 16
    // again once the top bit is set, so 13 gives -3 while 5 stays 5.
    EXPECT_EQ(ConvTwosComp(-3, 4), 13);
    EXPECT_EQ(ConvTwosComp(-1, 1), 1);
    EXPECT_EQ(ConvTwosComp(7, 4), 7);
    EXPECT_EQ(DeConvTwosComp(13, 4), -3);
    EXPECT_EQ(DeConvTwosComp(5, 4), 5);
    // With a single bit, that bit is the sign, so 1 stands for -1.
    EXPECT_EQ(DeConvTwosComp(1, 1), -1);
    // Lengths 0 and 64 lie outside what the conversions accept, whatever the value.
    EXPECT_EQ(failureOf([] { ConvTwosComp(1, 0); }), BPE_DATA_ERROR);
    EXPECT_EQ(failureOf([] { DeConvTwosComp(1, 64); }), BPE_DATA_ERROR);
}

TEST(Ccsds122Units, IntegerWaveletIsExactlyReversible)
{
    std::mt19937 rng(3);
    struct Size
    {
        uint32_t rows, columns;
    };
    // Both sides are multiples of 8 because three levels each halve them. At 8 x 8 the lowest band
    // shrinks to a single coefficient.
    for (Size size : {Size{8, 8}, Size{16, 24}, Size{40, 8}, Size{64, 64}})
        for (int range : {255, 65535, 1 << 20})
        {
            std::vector<int32_t> image((size_t)size.rows * size.columns);
            for (auto &v : image)
                v = (int32_t)(rng() % (2 * range + 1)) - range;
            auto work = image;
            lifting_M97_2D(work.data(), size.rows, size.columns, 3, false);
            SegmentHeader header;
            // Scaling and rescaling sit between the two transforms, as undoing the steps in
            // reverse order requires. With the header's starting weights, the pair must give back
            // the coefficients exactly.
            CoefficientsScaling(work.data(), size.rows, size.columns, header);
            CoefficientsRescaling(work.data(), size.rows, size.columns, header);
            lifting_M97_2D(work.data(), size.rows, size.columns, 3, true);
            EXPECT_EQ(work, image) << size.rows << "x" << size.columns << " range " << range;
        }
}

TEST(Ccsds122Units, ConstantImageLeavesOnlyTheLowBand)
{
    const uint32_t rows = 16, columns = 24;
    std::vector<int32_t> pixels((size_t)rows * columns, 100);
    for (int integer : {1, 0})
    {
        Running ctx;
        ctx->header.DWTtype = (uint8_t)integer;
        // The transform works in place, so each pass needs its own copy of the constant image.
        auto coefficients = pixels;
        DWT_(ctx.get(), coefficients.data(), rows, columns);
        // Three levels leave a low band of 2 x 3 coefficients in the top left corner of this 16 x
        // 24 image. There 100 becomes 800 under both transforms, and the detail bands must be
        // exactly zero.
        for (uint32_t y = 0; y < rows; y++)
            for (uint32_t x = 0; x < columns; x++)
                EXPECT_EQ(coefficients[(size_t)y * columns + x], (y < rows / 8 && x < columns / 8) ? 800 : 0)
                    << (integer ? "integer" : "float") << " at " << y << "," << x;
    }
    // Rescaling truncates toward zero: -7 with weight 4 gives -1 (LL3 of an 8 x 8 image).
    std::vector<int32_t> small(64, 0);
    small[0] = -7;
    SegmentHeader header;
    header.CustomWtFlag = 1;
    // Weights are stored as powers of two, so 2 means a division by 4. An arithmetic right shift
    // would give -2 for -7, so it cannot replace the truncating division.
    std::fill(std::begin(header.CustomWt), std::end(header.CustomWt), 2);
    CoefficientsRescaling(small.data(), 8, 8, header);
    EXPECT_EQ(small[0], -1);
    Running guard;
    std::vector<int32_t> twelve(12 * 8);
    // 12 rows halve to 6 and then to 3, which cannot be split again, so a side that is not a
    // multiple of 8 is refused.
    EXPECT_EQ(failureOf([&] { lifting_M97_2D(twelve.data(), 12, 8, 3, false); }), BPE_FILE_ERROR);
}

TEST(Ccsds122Units, FloatWaveletMatchesPyWavelets)
{
    // tests/data/ccsds122/wavelet_reference.txt, made by make_wavelet_reference.py.
    std::istringstream in(test_support::readFile(std::string(TESSARY_TEST_DATA_DIR) + "/ccsds122/wavelet_reference.txt"));
    std::string line;
    // Collects the numbers left on a line, so leading fields such as a length or the image size
    // must be taken off first.
    auto values = [](std::istringstream &fields)
    {
        std::vector<double> out;
        double v;
        while (fields >> v)
            out.push_back(v);
        return out;
    };
    std::vector<double> input, image;
    uint32_t rows = 0, columns = 0;
    int checked = 0;
    // Scratch space for the one-dimensional transform, shared by the lines of the file.
    std::vector<float> work(4096);
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        // The kinds depend on their order in the file: "line" supplies the input for the "low" and
        // "high" rows after it, and "image" supplies it for "levels3".
        if (kind == "line")
        {
            int n;
            fields >> n;
            input = values(fields);
            ASSERT_EQ((int)input.size(), n);
        }
        else if (kind == "low" || kind == "high")
        {
            const auto expected = values(fields);
            std::vector<float> ours(input.begin(), input.end());
            forwardf97f(ours.data(), (uint32_t)ours.size(), work.data());
            // The transform leaves the low-pass half first and the high-pass half behind it.
            const size_t half = ours.size() / 2, offset = kind == "low" ? 0 : half;
            ASSERT_EQ(expected.size(), half);
            // The tolerance has a fixed part for values near zero and a part that grows with the
            // size, because float precision is relative. For an expected 1000 it is 0.001 + 0.002
            // = 0.003.
            for (size_t j = 0; j < half; j++)
                EXPECT_NEAR(ours[offset + j], expected[j], 1e-3 + 2e-6 * std::fabs(expected[j])) << kind << " " << j << " of " << input.size();
            checked++;
        }
        else if (kind == "image")
        {
            fields >> rows >> columns;
            image = values(fields);
        }
        else if (kind == "levels3")
        {
            const auto expected = values(fields);
            std::vector<float> ours(image.begin(), image.end());
            lifting_f97_2D(ours.data(), rows, columns, 3, false);
            ASSERT_EQ(expected.size(), ours.size());
            for (size_t i = 0; i < ours.size(); i++)
                EXPECT_NEAR(ours[i], expected[i], 5e-3 + 2e-5 * std::fabs(expected[i])) << "coefficient " << i;
            // And the synthesis undoes it.
            lifting_f97_2D(ours.data(), rows, columns, 3, true);
            for (size_t i = 0; i < ours.size(); i++)
                EXPECT_NEAR(ours[i], image[i], 0.05) << "pixel " << i;
            checked++;
        }
    }
    // Counts the comparisons made, so that an empty or shortened data file cannot pass unnoticed.
    EXPECT_EQ(checked, 11);
}

TEST(Ccsds122Units, GaggleCodingRoundTripsAndPicksTheStandardsOptions)
{
    std::mt19937 rng(11);
    // The counts surround the gaggle size of 16: a lone reference, one short of a gaggle, exactly
    // one, one block over, and 40 for two full gaggles plus a partial one.
    for (int n : {2, 3, 5, 8, 10})
        for (bool optimal : {true, false})
            for (uint32_t count : {1u, 15u, 16u, 17u, 40u})
            {
                // DC values as n-bit patterns, mostly close to their neighbours.
                std::vector<int64_t> values(count);
                int64_t level = (int64_t)(rng() % (1u << n));
                for (auto &v : values)
                {
                    // Moves by -2 to 2 from the previous value, and the mask wraps it within n
                    // bits.
                    level = (level + (int64_t)(rng() % 5) - 2) & ((1 << n) - 1);
                    // About one value in nine jumps anywhere in the range, so large differences
                    // get coded as well.
                    v = rng() % 9 == 0 ? (int64_t)(rng() % (1u << n)) : level;
                }
                // The mapper takes values through a mutable pointer, so the comparison uses a copy
                // made beforehand.
                const std::vector<int64_t> patterns = values;
                std::vector<uint64_t> mapped(count);
                DPCM_DCMapper(values.data(), mapped.data(), count, n);
                Running w;
                encodeGaggles(w.get(), mapped.data(), count, n, dcParameters(n), optimal, true, false);
                // Only complete bytes are copied from the output below. Seven extra zeros push out
                // whatever part of a byte was still pending, and they are too few to matter
                // otherwise.
                BitsOutput(w.get(), 0, 7);
                std::vector<uint8_t> bytes(w->bits.out.data, w->bits.out.data + w->bits.out.count);
                Running r;
                r.readFrom(bytes);
                std::vector<uint64_t> read(count, 0);
                decodeGaggles(r.get(), read.data(), count, n, dcParameters(n));
                // Comparing the mapped values first separates a fault in the gaggle coder from one
                // in the mapping.
                EXPECT_EQ(read, mapped) << "n " << n << " count " << count;
                std::vector<int64_t> back(count);
                DPCM_DCDeMapper(read.data(), back.data(), count, n);
                // The demapper may return negative numbers, so both sides are compared as n-bit
                // patterns: with n = 3, -1 and 7 are the same pattern.
                for (uint32_t i = 0; i < count; i++)
                    EXPECT_EQ((uint64_t)back[i] & ((1u << n) - 1), (uint64_t)patterns[i]) << "n " << n << " block " << i;
            }

    // One block: only the reference, sent uncoded under both rules.
    for (bool optimal : {true, false})
    {
        uint64_t mapped = 5;
        Running w;
        encodeGaggles(w.get(), &mapped, 1, 4, dcParameters(4), optimal, true, false);
        // The identifier 11 says uncoded, and 0101 is the reference 5 in four bits.
        EXPECT_EQ(w.written(), "110101");
    }
    // All mapped values 0: the heuristic codes k = 0, a single one bit per block.
    std::vector<uint64_t> zeros(32, 0); // the second gaggle of a segment: no reference
    Running w;
    // Starts at block 16, past the reference of the first gaggle. With N = 5 the identifier takes
    // three bits, here 000 for k = 0, and each zero then costs a single 1.
    encodeGaggle(w.get(), zeros.data(), 16, 16, 5, dcParameters(5), false, true);
    EXPECT_EQ(w.written(), "000" + std::string(16, '1'));
}

TEST(Ccsds122Units, DcIdentifiersBeyondTheLargestKAreRejected)
{
    // N = 10 uses 4-bit identifiers with k up to 8; 9 to 14 exist only in damaged streams.
    Running r;
    // 1001 is 9, the first identifier past the largest k. Plenty of ones follow, so the failure
    // cannot come from running out of data.
    const auto bytes = packBits("1001" + std::string(60, '1'));
    r.readFrom(bytes);
    std::vector<uint64_t> mapped(16);
    EXPECT_EQ(failureOf([&] { decodeGaggle(r.get(), mapped.data(), 0, 16, 10, dcParameters(10)); }), BPE_RICE_CODING_ERROR);
}

TEST(Ccsds122Units, MappedValuesWithoutAWordAreRejected)
{
    // unmapWord takes no context, so this object is here only to turn its failures into catchable
    // exceptions.
    Running guard;
    using namespace ccsds122::layout;
    // Every word maps and maps back; the one mapped value per table no word reaches (and
    // lengths outside 1 to 4) are decoding errors.
    for (int length = 1; length <= 4; length++)
        for (uint8_t type : {TYPES_P, TRAN_D, TYPES_C, TYPES_H})
            for (int word = 1; word < (1 << length); word++)
                EXPECT_EQ(unmapWord(mapWord(word, length, type), length, type), word) << length << " " << (int)type;
    // The seven nonzero 3-bit words fill all but one of the mapped values 0 to 7, and for this
    // table the one left over is 7. For the 4-bit table checked next it is 15.
    EXPECT_EQ(failureOf([] { unmapWord(7, 3, TRAN_D); }), BPE_PATTERN_CODING_ERROR);
    EXPECT_EQ(failureOf([] { unmapWord(15, 4, TYPES_H); }), BPE_PATTERN_CODING_ERROR);
    EXPECT_EQ(failureOf([] { unmapWord(0, 5, TYPES_H); }), BPE_PATTERN_CODING_ERROR);
}
