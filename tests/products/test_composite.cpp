// Expression composites: each form of the expression grammar against numpy evaluating the
// same formula on the same channels, the errors the composite names, the check used to offer
// presets, LUT functions, channel grids and lazily loaded products.

#include "image/io/image_io.h"
#include "image/meta.h"
#include "products/image/product_expression.h"
#include "products_fixture.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::products;
using test_support::error_of;
using test_support::without_position;

namespace
{
    // An 8-bit RGB look-up table in the resources ("luts/test.png"), which numpy reads
    // through PIL.
    void writeTestLut(const products_test::ScopedResources &resources)
    {
        // 16 columns, 8 rows and three planes. Steps of 53 make neighbouring entries far apart, so
        // reading the wrong cell or plane shows up well beyond rounding.
        image::Image lut(8, 16, 8, 3);
        for (size_t i = 0; i < lut.size(); i++)
            lut.set(i, (int)((i * 53) % 256));
        std::filesystem::create_directories(resources.dir.path + "/resources/luts");
        image::save_png(lut, resources.dir.path + "/resources/luts/test.png", true);
    }

    // numpy's rendering of `formula` (Python over c1..c4) as planes of samples.
    std::vector<uint16_t> numpyComposite(const std::string &formula, int depth, const std::string &lut = "")
    {
        test_support::TempDir dir;
        // The formula is an argument of its own and needs no quoting, although it is full of
        // brackets, stars and comparison signs.
        std::vector<std::string> argv = {"/usr/bin/python3", products_test::fixture("composite_reference.py"), products_test::fixture("pass/imager"),
                                         dir.file("out"), std::to_string(depth), formula};
        if (!lut.empty())
            argv.push_back(lut);
        auto r = test_support::runProgram(argv);
        // Not an ASSERT, since those return without a value and this function has to return one.
        EXPECT_EQ(r.status, 0) << r.output;
        // The planes are read into memory before the temporary folder goes away with `dir`.
        return products_test::readU16Planes(dir.file("out"));
    }
} // namespace

TEST(Composite, ExpressionsAgainstNumpy)
{
    products_test::ScopedResources resources;
    // Has to come before any composite, because the expression names the table by its path below
    // the resources.
    writeTestLut(resources);

    struct Case
    {
        std::string expression;
        std::string numpy;
        // The sample depth expected of the output, which is also the depth numpy renders to, so
        // that the samples compare directly.
        int depth;
    };
    // Some rows reach a channel indirectly and must still equal plain arithmetic: by wavelength,
    // through a macro, or through cal() over the full 0 to 65535, which is the identity on a
    // 16-bit channel.
    const std::vector<Case> cases = {
        {"ch1", "c1", 16},
        {"ch1, ch2, ch3", "[c1, c2, c3]", 16},
        {"ch1*0.3 + ch2*0.59 + ch3*0.11", "c1*0.3 + c2*0.59 + c3*0.11", 16},
        {"(ch1-ch2)/(ch1+ch2+0.001), ch3^2, sqrt(ch2), 1-ch1", "[(c1-c2)/(c1+c2+0.001), c3**2, np.sqrt(c2), 1-c1]", 16},
        {"ch1 > 0.5 ? ch2 : ch3", "np.where(c1 > 0.5, c2, c3)", 16},
        {"sin(ch1*_pi), log(ch3)", "[np.sin(c1*np.pi), np.log(c3)]", 16},
        {"ch4 * 1.7", "c4 * 1.7", 8},
        {"g=ch2*0.5;\n ch1 + g", "c1 + c2*0.5", 16},
        {"ch{10.8um} * 2", "c1 * 2", 16},
        {"t=cal(1, emissive_radiance, 0, 65535); t*0.5 + ch2*0.5", "c1*0.5 + c2*0.5", 16},
        {"l=lut(luts/test.png);l(ch1, ch2, 0), l(ch1, ch2, 2), l(ch3, 0.5, 1)", "[lut(c1, c2, 0), lut(c1, c2, 2), lut(c3, 0.5, 1)]", 16},
    };
    auto product = products_test::fixtureProduct();
    for (auto &c : cases)
    {
        float progress = 0;
        image::Image ours = generate_expression_product_composite(product.get(), c.expression, &progress);
        EXPECT_EQ(ours.depth(), c.depth) << c.expression;
        EXPECT_EQ(ours.width(), 64u);
        EXPECT_FLOAT_EQ(progress, 1.0f) << "finished with the last row";
        // The table is handed over in every case; formulas that do not call lut() simply leave it
        // unused.
        std::vector<uint16_t> reference = numpyComposite(c.numpy, c.depth, resources.dir.path + "/resources/luts/test.png");
        // One count of difference is allowed, for the two sides may round the last bit of a result
        // differently.
        EXPECT_LE(products_test::worstDifference(ours, reference), 1) << c.expression;
        EXPECT_TRUE(image::has_metadata_proj_cfg(ours)) << c.expression;
    }
}

TEST(Composite, ErrorsNameTheProblem)
{
    products_test::ScopedResources resources;
    auto product = products_test::fixtureProduct();
    // A wavelength is reported as a wavenumber: 3 µm is 10000 / 3 = 3333.33 per cm. A constant
    // alone is refused because no channel gives the output a size, and a reference channel counts
    // only if the equation uses it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ch1,ch2,ch3,ch4,ch1", "Can't have more than 4 output channels!"},
        {"0.5", "No channel in expression!"},
        {"ch9", "Product Channel Name 9 is not present!"},
        {"foo*ch1", "Token foo is invalid!"},
        {"ref_channel=3;ch1", "Reference channel 3 not found! Must be present/used in equation!"},
        {"l=lut(luts/none.png);l(ch1,0,0)", "A specified LUT does not exist"},
        {"l=lut(../../etc/x.png);l(ch1,0,0)", "Invalid LUT path ../../etc/x.png! Must be a resource path"},
        {"{3um}", "Product Channel Close to Wavelength 3333.333333 is not present!"},
    };
    for (auto &[expression, message] : cases)
        EXPECT_EQ(without_position(error_of([&] { generate_expression_product_composite(product.get(), expression, nullptr); })), message) << expression;
    // rfind with position 0 tests for a prefix. What follows "stod" is the standard library's
    // wording and may vary.
    EXPECT_EQ(without_position(error_of([&] { generate_expression_product_composite(product.get(), "c=cal(1,albedo,x,1);c", nullptr); })).rfind(
                  "Error parsing equation parameters! stod", 0),
              0u);
    // Only the failure itself is required here, since the text comes from the expression parser.
    EXPECT_NE(error_of([&] { generate_expression_product_composite(product.get(), "ch1+", nullptr); }), "");

    test_support::LogCapture log;
    // Two equals signs make the macro malformed. It is logged and skipped, and the rest of the
    // expression is still rendered.
    image::Image macro = generate_expression_product_composite(product.get(), "a=b=c;ch1", nullptr);
    EXPECT_TRUE(log.contains("Invalid macro config!"));
    EXPECT_EQ(macro.channels(), 1);
}

TEST(Composite, CheckOffersWhatCanBeMade)
{
    auto product = products_test::fixtureProduct();
    EXPECT_TRUE(check_expression_product_composite(product.get(), "ch1, ch2"));
    EXPECT_TRUE(check_expression_product_composite(product.get(), "0.5")); // no token is not examined here
    EXPECT_FALSE(check_expression_product_composite(product.get(), "ch9"));
    EXPECT_FALSE(check_expression_product_composite(product.get(), "ch1,ch1,ch1,ch1,ch1"));
    // Calibrated channels need the product's calibration, except the two any product offers.
    EXPECT_TRUE(check_expression_product_composite(product.get(), "e=cal(1,equalized,0,1);e"));
    EXPECT_TRUE(check_expression_product_composite(product.get(), "s=cal(1,sun_angle,0,90);s"));
    // The check is stricter than the renderer, which made a cal() channel from this same fixture
    // without any calibration.
    EXPECT_FALSE(check_expression_product_composite(product.get(), "a=cal(1,albedo,0,1);a"));
    // A made-up name with empty settings is enough: the check asks whether a calibration is
    // present, not whether its calibrator can be built.
    product->set_calibration("x", nlohmann::json::object());
    EXPECT_TRUE(check_expression_product_composite(product.get(), "a=cal(1,albedo,0,1);a"));

    // Tokens come back once each, in order of first appearance, and include names such as x that
    // are no channel; telling them apart is left to the caller.
    std::vector<std::string> tokens = get_required_tokens("chA + x*chB, chA", {{true, "l", "p"}}, {}, nullptr);
    EXPECT_EQ(tokens, (std::vector<std::string>{"chA", "x", "chB"}));
    int outputs = 0;
    // Commas inside a function call do not separate outputs. Counting all three of them would give
    // four results instead of two.
    get_required_tokens("l(ch1, 0, 0), ch2", {{true, "l", "p"}}, {}, &outputs);
    EXPECT_EQ(outputs, 2);
}

TEST(Composite, LutFunctionAndChannelGrids)
{
    image::Image lut(8, 5, 4, 2);
    for (size_t i = 0; i < lut.size(); i++)
        lut.set(i, (int)i * 3);
    EXPECT_DOUBLE_EQ(lutProcess(&lut, -3, 7, 1), lut.get(1, 0, 3) / 255.0); // column 0, last row
    // NaN falls to column 0. The row is 0.5 × (4 - 1) = 1.5, cut to 1; scaling by the height of 4
    // would have given row 2.
    EXPECT_DOUBLE_EQ(lutProcess(&lut, NAN, 0.5, 0), lut.get(0, 0, 1) / 255.0);
    // A plane outside the table, below or above, yields -1 instead of reading out of bounds, and
    // so does an empty table further down.
    EXPECT_EQ(lutProcess(&lut, 0, 0, -1), -1);
    EXPECT_EQ(lutProcess(&lut, 0, 0, 2), -1);
    image::Image empty;
    EXPECT_EQ(lutProcess(&empty, 0, 0, 0), -1);

    // A channel at half resolution, mapped through its affine transform: read between its
    // samples inside, 0 outside.
    ImageProduct p;
    ImageProduct::ImageHolder full, half;
    full.channel_name = "f";
    full.image.init(16, 8, 8, 1);
    // At full scale this channel is 1.0 in the expression, so a product with it shows the other
    // channel's value alone.
    full.image.fill(65535);
    half.channel_name = "h";
    half.image.init(16, 3, 3, 1);
    for (size_t i = 0; i < 9; i++)
        half.image.set(i, (int)(i * 1000));
    half.ch_transform.init_affine(2, 2, 0, 0); // its pixel x is reference 2x
    p.images = {full, half};
    image::Image out = generate_expression_product_composite(&p, "chf*chh", nullptr);
    ASSERT_EQ(out.width(), 8u);
    EXPECT_EQ(out.get(0, 2, 2), 4000);                                // whole position (1, 1)
    // Reference column 1 is column 0.5 of the half channel, midway between its samples 0 and 1000.
    EXPECT_EQ(out.get(0, 1, 0), half.image.get_pixel_bilinear(0, 0.5, 0)); // between samples
    // Position 7 maps to 3.5, past the last column and row, which are 2.
    EXPECT_EQ(out.get(0, 7, 7), 0);                                   // outside the 3x3 channel
    // Results outside 0..1 or not a number.
    image::Image clamped = generate_expression_product_composite(&p, "chf*2, -chf, chh/0-chh/0", nullptr);
    EXPECT_EQ(clamped.get(0, 0, 0), 65535);
    EXPECT_EQ(clamped.get(1, 0, 0), 0);
    // The half channel is 0 at this pixel, so the expression is 0/0 - 0/0, a NaN, and has to be
    // written as black.
    EXPECT_EQ(clamped.get(2, 0, 0), 0);
    // A reference channel gives its grid to the output.
    image::Image on_half = generate_expression_product_composite(&p, "ref_channel=h;chf*chh", nullptr);
    EXPECT_EQ(on_half.width(), 3u);
    // On its own grid the half channel is read without interpolation, while the full one is now
    // the channel being mapped.
    EXPECT_EQ(on_half.get(0, 1, 1), 4000);
}

TEST(Composite, LazilyLoadedProductIsUnloadedAfterwards)
{
    auto product = std::make_shared<ImageProduct>();
    // In spite of its name, true here means the images are left out on loading, as the assertion
    // below confirms.
    product->d_no_not_load_images = true;
    product->load(products_test::fixture("pass/imager/product.cbor"));
    // If the images were already in memory, the test would pass without any lazy loading taking
    // place.
    ASSERT_EQ(product->images[0].image.size(), 0u);
    // The folder from which the composite fetches the images it needs.
    product->contents["lazyload_path"] = products_test::fixture("pass/imager");
    image::Image out = generate_expression_product_composite(product.get(), "ch1", nullptr);
    EXPECT_LE(products_test::worstDifference(out, numpyComposite("c1", 16)), 1);
    // Every channel must be empty again, not just the one used, so that rendering does not leave a
    // large product in memory.
    for (auto &h : product->images)
        EXPECT_EQ(h.image.size(), 0u) << h.channel_name;
}

TEST(Composite, WorldMapFunctionFollowsTheProjection)
{
    products_test::ScopedResources resources;
    // A plate carrée map of 36 x 18 cells of 10°, each cell a value of its own.
    image::Image map(8, 36, 18, 1);
    // Neighbours differ by 1 along a row and by 36 down a column, so a shift by one cell changes
    // the picture.
    for (size_t i = 0; i < map.size(); i++)
        map.set(i, (int)(i % 251));
    std::filesystem::create_directories(resources.dir.path + "/resources/maps");
    image::save_png(map, resources.dir.path + "/resources/maps/cells.png", true);

    // A channel on the same grid, at full scale everywhere.
    ImageProduct p;
    ImageProduct::ImageHolder a;
    a.channel_name = "A";
    a.abs_index = 0;
    a.image.init(16, 36, 18, 1);
    a.image.fill(65535);
    p.images.push_back(a);
    // Ten degrees per pixel from the north-west corner, the same layout as the map, so pixel (x,
    // y) falls on cell (x, y) and the expected value needs no interpolation.
    p.set_proj_cfg({{"type", "equirec"}, {"offset_x", -180.0}, {"offset_y", 90.0}, {"scalar_x", 10.0}, {"scalar_y", -10.0}});
    image::Image out = generate_expression_product_composite(&p, "m=equp(maps/cells.png);m(0)*chA, m(1)", nullptr);
    ASSERT_EQ(out.width(), 36u);
    // Coprime strides sample the grid without testing each cell. At (7, 5) the map holds 5 × 36 +
    // 7 = 187, which becomes 187 × 257 = 48059 in 16 bits.
    for (size_t y = 0; y < 18; y += 5)
        for (size_t x = 0; x < 36; x += 7)
            EXPECT_EQ(out.get(0, x, y), (int)(map.get(0, x, y) / 255.0 * 65535)) << x << " " << y;
    EXPECT_EQ(out.get(1, 3, 3), 0); // no plane 1: -1, clamped
    EXPECT_TRUE(image::has_metadata_proj_cfg(out));

    // Without a projection the map has nothing to place: refused, rather than a black image.
    ImageProduct bare;
    // The same channel as above, so that the absent projection is the only difference.
    bare.images.push_back(a);
    EXPECT_EQ(test_support::without_position(test_support::error_of([&] { generate_expression_product_composite(&bare, "m=equp(maps/cells.png);m(0)*chA", nullptr); })),
              "The composite places a map (m=equp) by the product's projection, but the product has no projection");
}

// A one-result expression is evaluated a block of pixels at a time; given a second result,
// the same expression goes through the parser pixel by pixel. Both must give the same
// samples, over rows of several blocks and a part of one, for every kind of operation.
TEST(Composite, BlocksOfPixelsGiveWhatPixelByPixelGives)
{
    products_test::ScopedResources resources;
    writeTestLut(resources);

    ImageProduct p;
    // A fixed seed, so a failing sample is the same one on the next run.
    uint32_t state = 12345;
    for (int c = 0; c < 4; c++)
    {
        ImageProduct::ImageHolder h;
        h.channel_name = std::to_string(c + 1);
        h.abs_index = c;
        h.image.init(c == 3 ? 8 : 16, 600, 3, 1); // the last channel 8-bit
        for (size_t i = 0; i < h.image.size(); i++)
        {
            // Unsigned arithmetic wraps at 32 bits by definition, which the generator relies on.
            state = state * 1664525u + 1013904223u;
            // Zeros and full-scale samples are planted at the same indexes in all channels, so
            // that divisions, logarithms and equal operands meet their edge cases. Index 0 fits
            // both rules and becomes zero. Other samples use the upper 16 bits of the state.
            h.image.set(i, i % 97 == 0 ? 0 : (i % 89 == 0 ? h.image.maxval() : (int)(state >> 16) % (h.image.maxval() + 1)));
        }
        p.images.push_back(h);
    }

    const std::vector<std::string> expressions = {
        "ch1*0.35 + ch2*0.25 + ch3*0.25 + ch4*0.15",
        "(ch1-ch2)/(ch1+ch2+0.001) + 0.5",
        "ch1^2 + ch2^3 - ch3^4 + ch1^2.5 + (ch1+ch2)^2 - 2^ch4",
        "(ch1 <= ch2 || ch3 >= 0.5 && ch1 != ch4) * 0.5 + (ch1 < ch2) * 0.25 + (ch1 > 0.3) * 0.125 + (ch2 == ch4)",
        "sin(ch1*_pi) + cos(ch2) - abs(ch3-0.5) + sqrt(ch4) - exp(-ch1)",
        "-ch1 + 2*-ch2 + 1.5",
        "min(ch1, ch2) + max(ch3, ch4, 0.2)/2",
        "l=lut(luts/test.png); l(ch1, ch2, 1)*0.5 + l(ch3, 0.5, 2)*0.5",
        "ch1 > 0.5 ? ch2 : ch3",
        "ch1/0 - ch2/0 + ch3",
        "log(ch1) + 1",
        "0.25 + ch1*0",
        "ch2",
    };
    for (const std::string &expression : expressions)
    {
        image::Image blocks = generate_expression_product_composite(&p, expression, nullptr);
        // The appended constant is the second result that forces the pixel-by-pixel way; only
        // plane 0 is compared, and the macros in front are unaffected.
        image::Image pixels = generate_expression_product_composite(&p, expression + ", 0", nullptr);
        ASSERT_EQ(blocks.width(), 600u) << expression;
        ASSERT_EQ(pixels.channels(), 2) << expression;
        size_t differing = 0, first = 0;
        // Counts every mismatch but remembers only the first, so a broken operation gives one
        // message instead of up to 1800.
        for (size_t i = 0; i < blocks.size(); i++)
            if (blocks.get(i) != pixels.get(0, i) && differing++ == 0)
                first = i;
        // No tolerance, unlike against numpy: both ways evaluate the same formula on the same
        // samples and must agree to the last bit.
        EXPECT_EQ(differing, 0u) << expression << ": first at " << first << ", " << blocks.get(first) << " against " << pixels.get(0, first);
    }
}
