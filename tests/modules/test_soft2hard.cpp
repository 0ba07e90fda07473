// Soft symbols to packed bits: sign to bit, first symbol most significant, and the end of
// the input neither repeats old symbols nor loses whole bytes.

#include "modules_fixture.h"
#include "pipeline/modules/generic/soft2hard.h"
#include "support/error_text.h"

#include <gtest/gtest.h>

#include <fstream>

using corvane::pipeline::generic::Soft2HardModule;
using test_support::TempDir;

namespace
{
    std::vector<uint8_t> convert(const std::vector<int8_t> &soft)
    {
        TempDir dir;
        std::ofstream(dir.path + "/in.s8", std::ios::binary).write((const char *)soft.data(), (std::streamsize)soft.size());
        auto module = test_modules::runOnFile<Soft2HardModule>(dir.path + "/in.s8", dir.path + "/out", nlohmann::json::object());
        EXPECT_EQ(module->getOutput(), dir.path + "/out.bin");
        return test_support::readFileBytes(dir.path + "/out.bin");
    }
} // namespace

TEST(Soft2Hard, SignGivesTheBitMostSignificantFirst)
{
    EXPECT_EQ(convert({1, -1, 0, 127, -128, 5, -5, 2}), (std::vector<uint8_t>{0x95}));
}

// Lengths around the 256-symbol reads and 256-byte blocks: every whole byte comes out once.
TEST(Soft2Hard, LengthsAroundReadAndBlockEdges)
{
    for (size_t symbols : {size_t(2048), size_t(2051), size_t(2056), size_t(300), size_t(7), size_t(0), size_t(6000)})
    {
        std::vector<int8_t> soft(symbols);
        for (size_t i = 0; i < symbols; i++)
            soft[i] = (int8_t)(((i * 2654435761u) >> 7) % 255 - 127);
        if (symbols == 0)
        {
            // No symbol at all is refused, naming the file, rather than converted to nothing.
            EXPECT_NE(test_support::error_of([&] { convert(soft); }).find("/in.s8 holds no samples: it is empty"), std::string::npos);
            continue;
        }
        std::vector<uint8_t> expected(symbols / 8);
        for (size_t i = 0; i < expected.size() * 8; i++)
            expected[i / 8] |= (uint8_t)((soft[i] > 0) << (7 - i % 8));
        EXPECT_EQ(convert(soft), expected) << symbols << " symbols";
    }
}
