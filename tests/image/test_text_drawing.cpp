// Text drawn with the shipped font against PIL's ImageDraw.text with the same font at the same
// scale (tests/data/image/make_image_references.py).

#include "core/resources.h"
#include "image/text.h"
#include "support/log_capture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using corvane::image::Image;
using corvane::image::TextDrawer;

namespace
{
    const std::string FONT = std::string(TESSARY_SOURCE_DIR) + "/resources/fonts/font.ttf";

    // Left, top, right and bottom (exclusive) of the non-zero samples, like PIL's getbbox.
    std::array<int, 4> bbox(const Image &img)
    {
        std::array<int, 4> box = {(int)img.width(), (int)img.height(), -1, -1};
        for (size_t y = 0; y < img.height(); y++)
            for (size_t x = 0; x < img.width(); x++)
                if (img.get(0, x, y) != 0)
                {
                    box[0] = std::min(box[0], (int)x);
                    box[1] = std::min(box[1], (int)y);
                    box[2] = std::max(box[2], (int)x + 1);
                    box[3] = std::max(box[3], (int)y + 1);
                }
        return box;
    }
} // namespace

TEST(TextDrawing, LandsWherePilPutsIt)
{
    TextDrawer drawer;
    drawer.init_font(FONT);
    ASSERT_TRUE(drawer.font_ready());
    std::ifstream in(std::string(TESSARY_TEST_DATA_DIR) + "/image/text.json");
    for (auto &c : nlohmann::json::parse(in))
    {
        Image img(8, c["width"], c["height"], 1);
        drawer.draw_text(img, c["x"], c["y"], {1.0}, c["size"], c["text"]);
        auto ours = bbox(img);
        auto expected = c["bbox"].get<std::array<int, 4>>();
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(ours[i], expected[i], 1) << c["text"] << " edge " << i;
    }
}

TEST(TextDrawing, PenLinesCacheAndEdges)
{
    TextDrawer drawer;
    drawer.init_font(FONT);
    Image img(8, 80, 60, 1);
    EXPECT_EQ(drawer.draw_text(img, 0, 0, {1.0}, 16, ""), 0);
    int a = drawer.draw_text(img, 0, 0, {1.0}, 16, "a");
    EXPECT_GT(a, 0);
    Image two_lines(8, 80, 60, 1);
    EXPECT_EQ(drawer.draw_text(two_lines, 3, 0, {1.0}, 16, "W\na"), a); // the last line's advance only
    // The second line starts at the left margin, one line height below.
    Image second(8, 80, 60, 1);
    drawer.draw_text(second, 3, 16, {1.0}, 16, "a");
    for (size_t y = 16; y < 60; y++)
        for (size_t x = 0; x < 80; x++)
        {
            if (second.get(0, x, y) != 0)
            {
                ASSERT_EQ(two_lines.get(0, x, y), second.get(0, x, y)) << x << "," << y;
            }
        }

    // One cache entry per code point, remade at the last size used.
    drawer.draw_text(img, 0, 0, {1.0}, 16, "qq");
    drawer.draw_text(img, 0, 0, {1.0}, 24, "q");
    int entries = 0;
    for (auto &g : drawer.cached_glyphs())
        if (g.char_nb == 'q')
        {
            entries++;
            EXPECT_EQ(g.size, 24);
        }
    EXPECT_EQ(entries, 1);

    Image blank(8, 40, 30, 1);
    EXPECT_GT(drawer.draw_text(blank, 0, 0, {1.0}, 16, " "), 0); // a space only moves the pen
    EXPECT_EQ(blank.get(0, 0, 0) + blank.get(0, 5, 10), 0);

    // Past the right edge text is cut, not wrapped onto the next row.
    Image narrow(8, 10, 40, 1);
    drawer.draw_text(narrow, 4, 0, {1.0}, 30, "MM");
    Image wide(8, 60, 40, 1);
    drawer.draw_text(wide, 4, 0, {1.0}, 30, "MM");
    for (size_t y = 0; y < 40; y++)
        for (size_t x = 0; x < 10; x++)
            ASSERT_EQ(narrow.get(0, x, y), wide.get(0, x, y));
    // Left of or above the image: skipped.
    Image corner(8, 20, 20, 1);
    drawer.draw_text(corner, -30, -40, {1.0}, 30, "MMMM\nMMMM");

    // White on black: fully covered samples reach the maximum, uncovered stay 0.
    Image grey(16, 40, 40, 1);
    drawer.draw_text(grey, 2, 2, {1.0}, 30, "I");
    int maximum = 0;
    for (size_t i = 0; i < grey.size(); i++)
        maximum = std::max(maximum, grey.get(i));
    EXPECT_EQ(maximum, 65535);
    EXPECT_EQ(grey.get(0, 39, 39), 0);
}

TEST(TextDrawing, RefusalsAndBadInput)
{
    Image img(8, 40, 30, 1);
    {
        TextDrawer missing;
        missing.init_font("/nonexistent/font.ttf");
        EXPECT_FALSE(missing.font_ready());
        test_support::LogCapture log;
        EXPECT_EQ(missing.draw_text(img, 0, 0, {1.0}, 16, "x"), 0);
        EXPECT_NE(log.all().find("Tried to draw text without having a font initialized!"), std::string::npos);
    }
    {
        TextDrawer garbage;
        std::string not_font = std::string(TESSARY_TEST_DATA_DIR) + "/image/text.json";
        garbage.init_font(not_font);
        EXPECT_FALSE(garbage.font_ready());
    }
    TextDrawer drawer;
    drawer.init_font(FONT);
    // Invalid UTF-8 ends the text; what came before stays.
    EXPECT_EQ(drawer.draw_text(img, 0, 0, {1.0}, 16, "a\xff" "b"), drawer.draw_text(img, 0, 0, {1.0}, 16, "a"));
    EXPECT_EQ(drawer.draw_text(img, 0, 0, {1.0}, 16, std::string("a\0b", 3)), drawer.draw_text(img, 0, 0, {1.0}, 16, "a"));
    EXPECT_EQ(drawer.draw_text(img, 0, 0, {1.0}, 16, "a\xe2\x82"), drawer.draw_text(img, 0, 0, {1.0}, 16, "a"));
    // Colours with fewer entries than channels are refused before any sample is read.
    Image rgb(8, 40, 30, 3);
    EXPECT_THROW(drawer.draw_text(rgb, 0, 0, {1.0}, 16, "a"), std::exception);
    // More than four channels: the blended colour has four entries, so drawing refuses.
    Image five(8, 40, 30, 5);
    EXPECT_THROW(drawer.draw_text(five, 0, 0, {1, 1, 1, 1, 1}, 16, "a"), std::exception);

    // The default font comes from the resources.
    const std::string saved = corvane::RESPATH;
    corvane::RESPATH = std::string(TESSARY_SOURCE_DIR) + "/";
    TextDrawer shipped;
    shipped.init_font();
    corvane::RESPATH = saved;
    EXPECT_TRUE(shipped.font_ready());
}
