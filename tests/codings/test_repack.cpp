/*
 * Checks the routines that cut a byte stream into words of 10 to 20 bits, a left shift over a byte
 * array, and a packer that builds bytes from one-bit inputs. Reference words for input.bin come
 * from text files, and a common Unpacker signature lets one loop drive functions with 16-bit and
 * 32-bit outputs. Smaller cases pin bit order, limits and carried state with hand-worked values.
 */
#include "common/codings/repack/repack.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    std::string repack_data(const std::string &name) { return std::string(TESSARY_TEST_DATA_DIR) + "/codings/repack/" + name; }

    std::vector<uint8_t> read_input() { return test_support::readFileBytes(repack_data("input.bin")); }

    // A file that cannot be opened gives an empty vector, which the caller's size check turns into
    // a failure.
    std::vector<uint32_t> read_words(int width)
    {
        std::ifstream f(repack_data("words_" + std::to_string(width) + ".txt"));
        std::vector<uint32_t> words;
        uint64_t v;
        while (f >> v)
            words.push_back((uint32_t)v);
        return words;
    }

    using Unpacker = std::function<int(uint8_t *, int, uint32_t *)>;

    // Words land in a temporary buffer first and only the n reported ones are copied, so out past
    // n keeps the caller's fill. Words are wider than a byte, so length + 8 entries leave room to
    // spare.
    template <typename OUT, typename F>
    Unpacker widen(F f)
    {
        return [f](uint8_t *in, int length, uint32_t *out) {
            std::vector<OUT> tmp(length + 8, 0);
            int n = f(in, length, tmp.data());
            for (int i = 0; i < n; i++)
                out[i] = tmp[i];
            return n;
        };
    }

    struct UnpackerCase
    {
        int width;
        Unpacker fn;
    };
} // namespace

// Every width against numpy.unpackbits on prefixes of a random stream, so each length
// modulo the group size (and so every tail path) is covered.
TEST(Repack, UnpackersMatchNumpyReference)
{
    std::vector<uint8_t> input = read_input();
    ASSERT_EQ(input.size(), 1001u);
    const std::vector<UnpackerCase> cases = {
        {10, widen<uint16_t>([](uint8_t *i, int l, uint16_t *o) { return repackBytesTo10bits(i, l, o, -1); })},
        {12, widen<uint16_t>([](uint8_t *i, int l, uint16_t *o) { return repackBytesTo12bits(i, l, o, -1); })},
        {13, widen<uint16_t>(repackBytesTo13bits)},
        {14, widen<uint16_t>(repackBytesTo14bits)},
        {16, widen<uint16_t>(repackBytesTo16bits)},
        {17, widen<uint32_t>(repackBytesTo17bits)},
        {18, widen<uint32_t>(repackBytesTo18bits)},
        {19, widen<uint32_t>(repackBytesTo19bits)},
        {20, widen<uint32_t>(repackBytesTo20bits)},
    };
    for (const auto &c : cases)
    {
        std::vector<uint32_t> expected = read_words(c.width);
        ASSERT_EQ(expected.size(), input.size() * 8 / c.width) << "width " << c.width;
        for (int length : {1001, 1000, 999, 998, 997, 996, 995, 994, 993, 990, 13, 12, 5, 3, 2, 1, 0})
        {
            std::vector<uint32_t> out(length + 8, 0xDEADBEEF);
            int n = c.fn(input.data(), length, out.data());
            // Trailing bits that do not fill a word are dropped: 13 bytes are 104 bits, hence 10
            // ten-bit words with 4 bits left over.
            size_t want = (size_t)length * 8 / c.width;
            ASSERT_EQ((size_t)n, want) << "width " << c.width << " length " << length;
            for (size_t i = 0; i < want; i++)
                ASSERT_EQ(out[i], expected[i]) << "width " << c.width << " length " << length << " word " << i;
        }
    }
}

TEST(Repack, KnownWordsAndLimits)
{
    uint8_t a[] = {0xFF, 0xC0, 0x00, 0x00, 0x01};
    uint16_t w[32] = {};
    ASSERT_EQ(repackBytesTo10bits(a, 5, w, -1), 4);
    EXPECT_EQ(w[0], 0x3FF);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 0);
    EXPECT_EQ(w[3], 1);

    std::vector<uint8_t> twenty(20, 0xA5);
    struct LimitCase
    {
        int bits, length, max_words, words;
    };
    // A limit takes effect in whole groups, 4 words for 10 bits and 2 for 12, so limit 6 gives 4
    // and limit 1 gives 0. A negative limit leaves only the input length: 160 / 12 gives 13 words.
    const LimitCase limits[] = {
        {10, 20, 6, 4}, {10, 20, -1, 16}, {10, 20, 0, 0}, {10, 20, 100, 16}, {10, -3, -1, 0},
        {12, 8, -1, 5}, {12, 20, 5, 4}, {12, 20, 1, 0}, {12, 20, -7, 13},
    };
    for (const auto &l : limits)
    {
        uint16_t out[64];
        int n = l.bits == 10 ? repackBytesTo10bits(twenty.data(), l.length, out, l.max_words)
                             : repackBytesTo12bits(twenty.data(), l.length, out, l.max_words);
        EXPECT_EQ(n, l.words) << l.bits << " bits, length " << l.length << ", max " << l.max_words;
    }

    uint8_t b[] = {0x12, 0x34, 0x56};
    ASSERT_EQ(repackBytesTo16bits(b, 3, w), 1);
    EXPECT_EQ(w[0], 0x1234);
    EXPECT_EQ(repackBytesTo20bits(b, -1, nullptr), 0);
}

TEST(Repack, ShiftArrayLeft)
{
    uint8_t in[] = {0x12, 0x34, 0x50};
    uint8_t out[3] = {0, 0, 0x77};
    // Each output byte borrows its low bits from the next input byte, so 0x12, 0x34 gives 0x23.
    // The last one borrows from in[2], one byte past the given length.
    shift_array_left(in, 2, 4, out);
    EXPECT_EQ(out[0], 0x23);
    EXPECT_EQ(out[1], 0x45);
    EXPECT_EQ(out[2], 0x77);
    shift_array_left(in, 2, 0, out);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x34);
    shift_array_left(in, 0, 3, out); // nothing to do
    EXPECT_EQ(out[0], 0x12);
}

TEST(Repack, BitPackerCarriesPartialByte)
{
    RepackBitsByte packer;
    uint8_t out[4] = {};
    uint8_t first[] = {1, 0, 1};
    uint8_t second[] = {0, 0, 0, 0, 1};
    // Three bits fill no byte, so they wait in the packer; five more complete 10100001, first bit
    // at the top, which is 0xA1.
    EXPECT_EQ(packer.work(first, 3, out), 0);
    ASSERT_EQ(packer.work(second, 5, out), 1);
    EXPECT_EQ(out[0], 0xA1);
    // Only the low bit of each input byte counts.
    uint8_t noisy[] = {3, 2, 0xFF, 0xFE, 1, 1, 1, 1};
    ASSERT_EQ(packer.work(noisy, 8, out), 1);
    EXPECT_EQ(out[0], 0xAF);
}
