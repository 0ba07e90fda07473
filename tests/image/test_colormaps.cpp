/*
 * Loads colour maps from JSON files and expands them into palettes of packed 32-bit colours,
 * opaque alpha in the top byte, then blue, green and red. Map text made by a test goes through a
 * temporary file, so the real file reader runs. Bad input ends in two ways: wrong members leave a
 * map with no colours, while unparsable text or a malformed colour string throws.
 */
#include "image/colormaps.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{
    // The unnamed stream is destroyed at the end of its statement, so the text is flushed and
    // closed before loadMap opens the file.
    colormaps::Map loadText(const std::string &text)
    {
        test_support::TempDir dir;
        std::string path = dir.file("map.json");
        std::ofstream(path) << text;
        return colormaps::loadMap(path);
    }

    std::string mapOf(const std::vector<std::string> &colours)
    {
        return nlohmann::json({{"name", "n"}, {"author", "a"}, {"map", colours}}).dump();
    }
} // namespace

TEST(ColourMaps, ShippedClassicMapGivesItsListedColours)
{
    const std::string path = std::string(TESSARY_SOURCE_DIR) + "/resources/waterfall/classic.json";
    colormaps::Map map = colormaps::loadMap(path);
    std::ifstream in(path);
    auto listed = nlohmann::json::parse(in)["map"].get<std::vector<std::string>>();
    ASSERT_EQ(map.colour_count, (int)listed.size());
    EXPECT_EQ(map.name, "Classic");
    // With one palette entry per colour, entry k is colour k exactly.
    auto palette = colormaps::generatePalette(map, map.colour_count);
    for (size_t k = 0; k < listed.size(); k++)
    {
        uint32_t rgb = std::stoul(listed[k].substr(1), nullptr, 16);
        // Swaps red and blue: "#102030" becomes 0x300000 | 0x2000 | 0x10 under the alpha byte,
        // 0xFF302010.
        uint32_t expected = 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | rgb >> 16;
        EXPECT_EQ(palette[k], expected) << listed[k];
    }
}

TEST(ColourMaps, PaletteInterpolation)
{
    auto grey = loadText(mapOf({"#000000", "#FFFFFF"}));
    EXPECT_EQ(grey.colour_count, 2);
    // Entry k lies at colour k * 2 / 4: 0.5 gives 127.5, cut to 0x7F, and 1.5 is held at the last
    // colour.
    EXPECT_EQ(colormaps::generatePalette(grey, 4), (std::vector<uint32_t>{0xFF000000, 0xFF7F7F7F, 0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_TRUE(colormaps::generatePalette(grey, 0).empty());
    EXPECT_THROW(colormaps::generatePalette(grey, -1), std::length_error);
    auto single = loadText(mapOf({"#102030"}));
    for (int size : {1, 7})
        for (uint32_t c : colormaps::generatePalette(single, size))
            EXPECT_EQ(c, 0xFF302010u);
    // Hex digits may be in either case, and the first character need not be '#'.
    auto red = loadText(mapOf({"#ff0000", "#FF0000", "X00FF00"}));
    auto palette = colormaps::generatePalette(red, 3);
    EXPECT_EQ(palette[0], 0xFF0000FFu);
    EXPECT_EQ(palette[1], 0xFF0000FFu);
    EXPECT_EQ(palette[2], 0xFF00FF00u);
    // A signed field is read as a number; it is held to a byte rather than spilling.
    auto signed_map = loadText(mapOf({"#-10000"}));
    EXPECT_EQ(colormaps::generatePalette(signed_map, 1)[0], 0xFF000000u);
}

TEST(ColourMaps, MalformedFiles)
{
    // Missing or mistyped members: what was read stays, and there are no colours.
    auto no_author = loadText(R"({"name": "x", "map": ["#000000"]})");
    EXPECT_EQ(no_author.name, "x");
    EXPECT_EQ(no_author.author, "");
    EXPECT_EQ(no_author.colour_count, 0);
    auto numbers = loadText(R"({"name": "x", "author": "y", "map": [5]})");
    EXPECT_EQ(numbers.colour_count, 0);
    EXPECT_EQ(numbers.author, "y");
    EXPECT_EQ(loadText("[1, 2]").colour_count, 0);
    // A map without colours still gives a palette to draw with.
    EXPECT_EQ(colormaps::generatePalette(numbers, 3), (std::vector<uint32_t>(3, 0xFF000000u)));
    EXPECT_EQ(loadText(mapOf({"#000000"}) + " trailing text").colour_count, 1);

    EXPECT_THROW(loadText(""), nlohmann::json::parse_error);
    EXPECT_THROW(colormaps::loadMap("/nonexistent/map.json"), nlohmann::json::parse_error);
    // Fields start at offsets 1, 3 and 5. An offset past the end of the string throws
    // out_of_range; one exactly at the end yields an empty field, which is an invalid_argument
    // like "GG".
    for (const char *bad : {"", "#F", "#FFF"})
        EXPECT_THROW(loadText(mapOf({bad})), std::out_of_range) << bad;
    for (const char *bad : {"#", "#FF", "#FFFF", "#GG0000"})
        EXPECT_THROW(loadText(mapOf({bad})), std::invalid_argument) << bad;
    auto short_blue = loadText(mapOf({"#0000F"})); // six characters: blue from one digit
    EXPECT_EQ(colormaps::generatePalette(short_blue, 1)[0], 0xFF0F0000u);
}
