// A script loads the product fixture, composes, projects and saves; the same done in C++
// through the same libraries gives the same pixels.

#include "image/io/image_io.h"
#include "image/meta.h"
#include "products/image/product_expression.h"
#include "products/image_product.h"
#include "projection/projection.h"
#include "scripting_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane;

namespace
{
    // The script reads this through target.json and the C++ side through from_json, so both
    // project onto one target. The width and height must stay equal to the 90 and 70 written out
    // in the test's map and loops.
    const nlohmann::json TARGET = {{"type", "stereo"},     {"lat0", 44.0},        {"lon0", -2.0},          {"width", 90},
                                   {"height", 70},         {"offset_x", -900000}, {"offset_y", 700000},    {"scalar_x", 20000},
                                   {"scalar_y", -20000}};

    // An ASSERT here returns from this helper only, so the calling test goes on. The shapes are
    // compared first because one flat index then reads both images.
    void expectSamePixels(const image::Image &a, const image::Image &b)
    {
        ASSERT_EQ(a.width(), b.width());
        ASSERT_EQ(a.height(), b.height());
        ASSERT_EQ(a.channels(), b.channels());
        ASSERT_EQ(a.depth(), b.depth());
        size_t differing = 0;
        for (size_t i = 0; i < a.size(); i++)
            differing += a.get(i) != b.get(i);
        EXPECT_EQ(differing, 0u);
    }
} // namespace

TEST(ScriptCompose, ScriptAndCppGiveTheSameImages)
{
    scripting_test::ScriptFolder folder;
    // Written before the run, since the script needs the target while it executes.
    test_support::writeFile(folder.work + "/target.json", TARGET.dump());
    auto run = scripting_test::runScript(folder.script("compose_project.as"));
    ASSERT_TRUE(run.ok) << run.error << "\n" << run.log;
    EXPECT_EQ(run.failures(), "");

    products::ImageProduct product;
    product.load(scripting_test::productFixture() + "/product.cbor");
    image::Image composite = products::generate_expression_product_composite(&product, "ch1 * 0.5 + ch2 * 0.5, ch3, ch4", nullptr);
    image::Image scripted;
    image::load_img(scripted, folder.work + "/composite.png");
    // PNG is lossless, so exact equality can be asked of a reloaded image.
    expectSamePixels(scripted, composite);

    projection::Projection source, target;
    source.from_json(product.get_proj_cfg(0));
    ASSERT_TRUE(source.init(true, false));
    target.from_json(TARGET);
    ASSERT_TRUE(target.init(true, false));
    image::Image map(composite.depth(), 90, 70, composite.channels());
    size_t covered = 0;
    for (int y = 0; y < 70; y++)
        for (int x = 0; x < 90; x++)
        {
            geodetic::geodetic_coords_t place;
            double sx, sy;
            // Both calls return true on failure, and inverse must come first because it fills the
            // place that forward reads. A skipped pixel keeps the new image's initial value.
            if (target.inverse(x, y, place, nullptr, true) || source.forward(place, sx, sy, true))
                continue;
            // Tested before the cast to int, which truncates toward zero: an sx of -0.4 would
            // otherwise be taken as column 0.
            if (sx < 0 || sy < 0 || sx >= composite.width() || sy >= composite.height())
                continue;
            covered++;
            // Takes the sample at the truncated position without interpolation, so 12.9 reads
            // column 12.
            for (int c = 0; c < composite.channels(); c++)
                map.set(c, (size_t)x, (size_t)y, composite.get(c, (size_t)(int)sx, (size_t)(int)sy));
        }
    // Of 6300 pixels, some must be covered and some skipped, or the comparison would miss one of
    // the two paths.
    EXPECT_GT(covered, 1000u) << "the product lies inside the map";
    EXPECT_LT(covered, 90u * 70u) << "and does not fill it";
    image::Image scripted_map;
    image::load_img(scripted_map, folder.work + "/map.png");
    expectSamePixels(scripted_map, map);
}
