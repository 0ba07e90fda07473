/*
 * Checks the drawing, blitting and metadata functions of the image type by running them on tiny
 * images and comparing exact samples. Shapes are compared as whole sets of lit positions, so a
 * stray pixel fails a case just as a missing one does. Blits and blends are read back sample by
 * sample, with source values chosen so that a shifted or swapped pixel shows. The metadata test is
 * one sequence on a single image: its steps build on what the earlier ones stored, so their order
 * matters.
 */
#include "image/image.h"
#include "image/meta.h"

#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

using corvane::image::Image;

namespace
{
    using Pixels = std::set<std::pair<int, int>>;

    // Positions of every non-zero sample of channel 0.
    Pixels lit(const Image &img)
    {
        // A set makes the comparison independent of drawing order, and the expected lists may be
        // written in any order.
        Pixels out;
        for (size_t y = 0; y < img.height(); y++)
            for (size_t x = 0; x < img.width(); x++)
                if (img.get(0, x, y) != 0)
                    out.insert({(int)x, (int)y});
        return out;
    }

    // One component is enough because the shapes below are drawn on single-channel images.
    const std::vector<double> WHITE = {1.0};
} // namespace

TEST(ImageDrawing, PixelsAndColourScaling)
{
    Image img(8, 4, 4, 1);
    img.draw_pixel(4, 0, {}); // outside: not even the colour is looked at
    EXPECT_THROW(img.draw_pixel(0, 0, {}), std::exception);
    // 0.5 * 255 is 127.5, and the fraction is dropped rather than rounded up to 128.
    img.draw_pixel(1, 1, {0.5});
    EXPECT_EQ(img.get(0, 1, 1), 127);
    img.draw_pixel(2, 1, {1.0, 0.3}); // extra entries are ignored
    EXPECT_EQ(img.get(0, 2, 1), 255);
    img.draw_pixel(3, 1, {1.7});
    EXPECT_EQ(img.get(0, 3, 1), 255); // held to the range, not wrapped
    Image rgb(16, 2, 2, 3);
    try
    {
        rgb.draw_pixel(0, 0, {1, 1});
        FAIL();
    }
    catch (const std::exception &e)
    {
        // rfind with position 0 can match only at the start, so this is a prefix test: text after
        // the two counts (2 colour entries, 3 channels) is free to change.
        EXPECT_EQ(std::string(e.what()).rfind("draw_pixel color needs to have at least as many colors as the image! C 2 I 3", 0), 0u);
    }
}

TEST(ImageDrawing, LinesRectanglesCircles)
{
    struct Case
    {
        const char *name;
        std::function<void(Image &)> draw;
        Pixels expected;
    };
    // Expected sets are for a 6x6 image. Lines and filled shapes are half-open: the filled
    // rectangle (1,1)-(4,3) covers x 1..3 and y 1..2, while its outline includes column 4 and row
    // 3. A line may end on x = 6, since that end pixel is left out anyway, but an end at -1 drops
    // the whole line. The steep line takes one pixel per row: x is 1, 1.33 and 1.67 for y 0, 1 and
    // 2, giving 1, 1 and 2.
    const std::vector<Case> cases = {
        {"line leaves out its end", [](Image &i) { i.draw_line(0, 0, 3, 0, WHITE); }, {{0, 0}, {1, 0}, {2, 0}}},
        {"point to itself", [](Image &i) { i.draw_line(2, 2, 2, 2, WHITE); }, {}},
        {"end outside", [](Image &i) { i.draw_line(-1, 0, 5, 0, WHITE); }, {}},
        {"end on the width", [](Image &i) { i.draw_line(0, 0, 6, 0, WHITE); }, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}},
        {"steep line", [](Image &i) { i.draw_line(1, 0, 2, 3, WHITE); }, {{1, 0}, {1, 1}, {2, 2}}},
        {"outline rectangle", [](Image &i) { i.draw_rectangle(1, 1, 4, 3, WHITE, false); },
         {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {4, 2}, {1, 3}, {2, 3}, {3, 3}, {4, 3}}},
        {"filled rectangle", [](Image &i) { i.draw_rectangle(1, 1, 4, 3, WHITE, true); },
         {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}},
        {"filled rectangle over the whole int range", [](Image &i) { i.draw_rectangle(4, INT_MIN, 6, INT_MAX, WHITE, true); },
         {{4, 0}, {5, 0}, {4, 1}, {5, 1}, {4, 2}, {5, 2}, {4, 3}, {5, 3}, {4, 4}, {5, 4}, {4, 5}, {5, 5}}},
        {"outline circle of radius 0", [](Image &i) { i.draw_circle(2, 2, 0, WHITE, false); }, {{2, 2}}},
        {"filled circle of radius 0", [](Image &i) { i.draw_circle(2, 2, 0, WHITE, true); }, {}},
        {"outline circle in the corner", [](Image &i) { i.draw_circle(0, 0, 2, WHITE, false); }, {{0, 2}, {2, 0}, {1, 2}, {2, 1}}},
        {"outline circle", [](Image &i) { i.draw_circle(3, 3, 2, WHITE, false); },
         {{3, 5}, {3, 1}, {5, 3}, {1, 3}, {4, 5}, {2, 5}, {4, 1}, {2, 1}, {5, 4}, {1, 4}, {5, 2}, {1, 2}}},
        {"filled circle", [](Image &i) { i.draw_circle(3, 3, 1, WHITE, true); }, {{2, 3}, {3, 3}}}, // vertical spans of one point draw nothing
    };
    for (auto &c : cases)
    {
        // A new image for each case keeps shapes from adding up, and lit() relies on it starting
        // out all zero.
        Image img(8, 6, 6, 1);
        c.draw(img);
        EXPECT_EQ(lit(img), c.expected) << c.name;
    }
}

TEST(ImageDrawing, AntiAliasedLineSplitsCoverage)
{
    Image img(8, 8, 8, 1);
    img.draw_aa_line(1, 5, 6, 5, WHITE);
    EXPECT_EQ(img.get(0, 3, 5), 0);   // weight 0 at floor(5)
    EXPECT_EQ(img.get(0, 3, 4), 255); // full colour one row above
    Image half(8, 8, 8, 1);
    // A line at y 3.5 lies halfway between two rows, so rows 3 and 2 each get half of 255, cut to
    // 127.
    half.draw_aa_line(0, 3.5f, 7, 3.5f, WHITE);
    EXPECT_EQ(half.get(0, 2, 3), 127);
    EXPECT_EQ(half.get(0, 2, 2), 127);
    Image edge(8, 8, 8, 1);
    // Unlike draw_line, which accepts an end on the width, the anti-aliased version draws nothing
    // at all here, and the same holds for an end on y = height.
    edge.draw_aa_line(0, 2, 8, 2, WHITE); // end on x = width
    edge.draw_aa_line(2, 0, 2, 8, WHITE);
    EXPECT_TRUE(lit(edge).empty());
}

TEST(ImageDrawing, ImageBlits)
{
    Image rgb(8, 4, 4, 3), grey(8, 2, 2, 1);
    grey.fill(200);
    // Only channel 1 is written: the 2x2 source covers x and y 1..2, and channels 0 and 2 stay
    // zero even there.
    rgb.draw_image(1, grey, 1, 1);
    EXPECT_EQ(rgb.get(1, 1, 1), 200);
    EXPECT_EQ(rgb.get(0, 1, 1), 0);
    EXPECT_EQ(rgb.get(2, 2, 2), 0);

    Image source(8, 3, 3, 3);
    // Gives all 27 samples a value that depends on channel and position: channel 2 at (2,2) is
    // index 8, so 28.
    for (int c = 0; c < 3; c++)
        for (size_t i = 0; i < 9; i++)
            source.set(c, i, 10 * c + (int)i);
    Image target(8, 4, 4, 3);
    // With offset -2 only the source's last pixel (2,2) lands inside, at (0,0). Target (1,0) would
    // need source column 3, so it stays zero.
    target.draw_image(0, source, -2, -2);
    EXPECT_EQ(target.get(2, 0, 0), source.get(2, 2, 2));
    EXPECT_EQ(target.get(0, 1, 0), 0);
    target.draw_image(0, source, 2, 3); // clipped at the bottom right
    // Source (1,0) lands at 2 + 1, 3 + 0, the last target pixel, and carries 10 + 1 = 11 in
    // channel 1.
    EXPECT_EQ(target.get(1, 3, 3), source.get(1, 1, 0));

    EXPECT_THROW(target.draw_image(0, Image(16, 2, 2, 3)), std::exception);
    EXPECT_THROW(target.draw_image(0, Image(8, 2, 2, 2)), std::exception);
    // A channel the image does not have is refused instead of written past the buffer.
    EXPECT_THROW(target.draw_image(3, grey), std::exception);
    EXPECT_THROW(target.draw_image(-1, grey), std::exception);
    // Nothing would be drawn at this offset, yet the bad channel must still be reported, so
    // clipping may not hide the check.
    EXPECT_THROW(target.draw_image(7, grey, 100, 100), std::exception);

    Image base(8, 2, 1, 4), over(8, 2, 1, 4);
    // 0.2 * 255 is 51 and 0.5 becomes 127, the values the transparent pixel must leave in place.
    base.fill_color({0.2, 0.2, 0.2, 0.5});
    over.draw_pixel(0, 0, {1, 1, 1, 0});
    over.draw_pixel(1, 0, {1, 0, 1, 1});
    base.draw_image_alpha(over, 0, 0);
    EXPECT_EQ(base.get(0, 0, 0), 51);  // transparent: unchanged
    EXPECT_EQ(base.get(3, 0, 0), 127); // alpha never decreases
    EXPECT_EQ(base.get(1, 1, 0), 0);   // opaque: replaced
    EXPECT_EQ(base.get(3, 1, 0), 255);
    // A grey image with alpha may be blended onto plain grey: full white at about half alpha over
    // zero gives 127.
    Image grey_alpha(8, 1, 1, 2), grey_target(8, 1, 1, 1);
    grey_alpha.draw_pixel(0, 0, {1, 0.5});
    grey_target.draw_image_alpha(grey_alpha);
    EXPECT_EQ(grey_target.get(0), 127);
    // The refused pairs are colour onto grey, grey with alpha onto colour, a source without an
    // alpha channel, and a different depth.
    EXPECT_THROW(grey_target.draw_image_alpha(over), std::exception);
    EXPECT_THROW(base.draw_image_alpha(grey_alpha), std::exception);
    EXPECT_THROW(base.draw_image_alpha(Image(8, 1, 1, 3)), std::exception);
    EXPECT_THROW(base.draw_image_alpha(Image(16, 1, 1, 4)), std::exception);
}

TEST(ImageMetadata, KeysAndCopies)
{
    namespace im = corvane::image;
    Image img(8, 1, 1, 1);
    // With nothing attached, the getters answer null instead of throwing.
    EXPECT_FALSE(im::has_metadata(img));
    EXPECT_TRUE(im::get_metadata(img).is_null());
    EXPECT_FALSE(im::has_metadata_proj_cfg(img));
    EXPECT_TRUE(im::get_metadata_proj_cfg(img).is_null());

    im::set_metadata_proj_cfg(img, {{"type", "equirec"}});
    EXPECT_EQ(im::get_metadata(img), nlohmann::json({{"proj_cfg", {{"type", "equirec"}}}}));
    // Adding the second key must keep the first, hence the size of 2.
    im::set_metadata_calib_cfg(img, {{"calibrator", "x"}});
    EXPECT_TRUE(im::has_metadata_calib_cfg(img));
    EXPECT_EQ(im::get_metadata(img).size(), 2u);
    // The getter hands out an independent value, so editing it must not reach the image's own
    // metadata.
    auto copy = im::get_metadata_proj_cfg(img);
    copy["type"] = "changed";
    EXPECT_EQ(im::get_metadata_proj_cfg(img)["type"], "equirec");

    // Metadata can be any JSON value. Setting a key on a number raises the JSON library's
    // type_error 305, and the stored 5 must survive the failed call.
    im::set_metadata(img, 5);
    try
    {
        im::set_metadata_proj_cfg(img, {});
        FAIL();
    }
    catch (const nlohmann::json::type_error &e)
    {
        EXPECT_EQ(e.id, 305);
        EXPECT_NE(std::string(e.what()).find("with number"), std::string::npos);
    }
    EXPECT_EQ(im::get_metadata(img), 5);
    EXPECT_FALSE(im::has_metadata_proj_cfg(img));

    // A key holding null counts as present although its getter returns null, so only the has_
    // functions can tell a null entry from a missing one.
    im::set_metadata(img, {{"proj_cfg", nullptr}});
    EXPECT_TRUE(im::has_metadata_proj_cfg(img));
    EXPECT_TRUE(im::get_metadata_proj_cfg(img).is_null());
    // Storing null still counts as having metadata; it takes free_metadata to remove it, and a
    // second free must do no harm.
    im::set_metadata(img, nullptr);
    EXPECT_TRUE(im::has_metadata(img));
    im::free_metadata(img);
    EXPECT_FALSE(im::has_metadata(img));
    im::free_metadata(img);
}
