// Histograms and matching tables against numpy (bincount, cumsum, searchsorted; see
// tests/data/image/make_image_references.py), look-up tables, composites and display pixels.

#include "image/composite.h"
#include "image/histogram.h"
#include "image/lut.h"
#include "image/rgba.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using corvane::image::Image;
namespace histogram = corvane::image::histogram;

TEST(ImageHistogram, MatchesNumpy)
{
    std::ifstream in(std::string(TESSARY_TEST_DATA_DIR) + "/image/histogram.json");
    auto ref = nlohmann::json::parse(in);
    const int levels = ref["levels"];
    auto hs = histogram::get_histogram(ref["source"].get<std::vector<int>>(), levels);
    auto hr = histogram::get_histogram(ref["reference"].get<std::vector<int>>(), levels);
    EXPECT_EQ(hs, ref["source_histogram"].get<std::vector<int>>());
    EXPECT_EQ(hr, ref["reference_histogram"].get<std::vector<int>>());
    // Despite its name, equalize_histogram returns the running sum of the counts, which is why it
    // is compared with the cumulative references.
    auto cs = histogram::equalize_histogram(hs), cr = histogram::equalize_histogram(hr);
    EXPECT_EQ(cs, ref["source_cumulative"].get<std::vector<int>>());
    EXPECT_EQ(cr, ref["reference_cumulative"].get<std::vector<int>>());
    // Matching takes the two cumulative histograms, not the raw counts.
    EXPECT_EQ(histogram::make_hist_match_table(cs, cr, levels), ref["match_table"].get<std::vector<int>>());
}

TEST(ImageHistogram, SmallCasesAndLimits)
{
    // One 0 and two 2s over four levels: levels that never occur keep a zero entry, so the result
    // has one entry per level.
    EXPECT_EQ(histogram::get_histogram({0, 2, 2}, 4), (std::vector<int>{1, 0, 2, 0}));
    EXPECT_EQ(histogram::equalize_histogram({1, 0, 2, 0}), (std::vector<int>{1, 1, 3, 3}));
    EXPECT_TRUE(histogram::equalize_histogram({}).empty());
    // The inputs are sorted, as cumulative histograms are. With repeated values the first index
    // wins: 7 is found at 1, not 2.
    std::vector<int> a = {5, 7, 7}, b = {5, 7}, c = {0, 3, 3, 9};
    EXPECT_EQ(histogram::try_find_val(a, 7), 1);
    EXPECT_EQ(histogram::try_find_val(b, 6), -1);
    // Finds the first entry at or above the target: for 4 that is the 9 at index 3, for 3 the
    // first 3 at index 1.
    EXPECT_EQ(histogram::find_target_value_hist(c, 0, 4), 3);
    EXPECT_EQ(histogram::find_target_value_hist(c, 0, 3), 1);
    // Nothing at or above the target: an answer, not an endless search.
    EXPECT_EQ(histogram::find_target_value_hist(c, 0, 10), -1);
    // 50 lies above every reference entry, yet the table holds the valid level 2 there and not the
    // -1 of a failed search.
    EXPECT_EQ(histogram::make_hist_match_table({1, 2, 50}, {1, 2, 3}, 3), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(histogram::make_hist_match_table({}, {}, 0).empty());

    // Values outside the histogram and short sources are refused, not written or read past.
    EXPECT_THROW(histogram::get_histogram({0, 4}, 4), std::exception);
    EXPECT_THROW(histogram::get_histogram({-1}, 4), std::exception);
    EXPECT_THROW(histogram::get_histogram({}, -1), std::length_error);
    EXPECT_THROW(histogram::make_hist_match_table({1}, {1, 2}, 2), std::exception);
}

TEST(ImageLut, JetStops)
{
    Image jet8 = corvane::image::LUT_jet<unsigned char>();
    // The size checks are ASSERTs because the reads below index up to column 255 and channel 2.
    ASSERT_EQ(jet8.width(), 256u);
    ASSERT_EQ(jet8.height(), 1u);
    ASSERT_EQ(jet8.channels(), 3);
    EXPECT_EQ(jet8.depth(), 8);
    EXPECT_EQ(jet8.get_pixel_color(0, 0), (std::vector<double>{0, 0, 1}));
    // Halfway along, green is full while red and blue are both at half, cut to 127.
    EXPECT_EQ(jet8.get(0, 128, 0), 127);
    EXPECT_EQ(jet8.get(1, 128, 0), 255);
    EXPECT_EQ(jet8.get(2, 128, 0), 127);
    EXPECT_LT(jet8.get(1, 255, 0), 10); // close to, never exactly, pure red
    EXPECT_NE(jet8.get(1, 255, 0), 0);
    // The first entry is full blue at either depth, here 65535 instead of 255.
    Image jet16 = corvane::image::LUT_jet<unsigned short>();
    EXPECT_EQ(jet16.depth(), 16);
    EXPECT_EQ(jet16.get(2, 0, 0), 65535);
    EXPECT_THROW(corvane::image::create_lut<unsigned char>(3, 8, 4, {0, 1}), std::exception);
}

TEST(ImageComposite, GridPlacesTilesRowByRow)
{
    int calls = 0;
    // Tile i is filled with 10 * (i + 1), so a value read from the grid names its tile, and zero
    // is left to mean an empty cell.
    auto producer = [&](int i)
    {
        calls++;
        Image tile(8, 2, 3, 1);
        tile.fill(10 * (i + 1));
        return tile;
    };
    // Three columns by two rows of 2x3 tiles make 6x6. Pixel (5,2) is column 2 of row 0, tile 2,
    // value 30; (1,5) is column 0 of row 1, tile 3, value 40. The last two cells have no tile and
    // stay zero.
    Image grid = corvane::image::make_manyimg_composite(3, 2, 4, producer);
    ASSERT_EQ(grid.width(), 6u);
    ASSERT_EQ(grid.height(), 6u);
    EXPECT_EQ(grid.get(0, 0, 0), 10);
    EXPECT_EQ(grid.get(0, 5, 2), 30);
    EXPECT_EQ(grid.get(0, 1, 5), 40);
    EXPECT_EQ(grid.get(0, 2, 3), 0);
    EXPECT_EQ(grid.get(0, 5, 5), 0);
    EXPECT_EQ(calls, 5); // tile 0 twice: once for the size
    // nullptr becomes an empty std::function, and calling it is what throws.
    EXPECT_THROW(corvane::image::make_manyimg_composite(1, 1, 1, nullptr), std::bad_function_call);
}

TEST(ImageComposite, BlendAndMerge)
{
    auto rgba = [](double r, double g, double b, double a)
    {
        Image img(16, 2, 2, 4);
        img.fill_color({r, g, b, a});
        return img;
    };
    std::vector<Image> opaque = {rgba(1, 0, 0.5, 1), rgba(0, 1, 0.5, 1)};
    // Two opaque images are averaged: green is 0 and 1, giving 32767, while blue is 0.5 in both
    // and stays there.
    Image both = corvane::image::blend_images(opaque);
    EXPECT_NEAR(both.get(0, 1, 1), 32767, 1);
    EXPECT_NEAR(both.get(2, 1, 1), 32767, 1);
    EXPECT_EQ(both.get(3, 1, 1), 65535);
    // The second image has alpha 0 and must not count in the average: green stays at 0.4, not 0.7.
    std::vector<Image> one_hidden = {rgba(0.2, 0.4, 0.6, 1), rgba(1, 1, 1, 0)};
    Image first = corvane::image::blend_images(one_hidden);
    EXPECT_NEAR(first.get(1, 0, 0), 0.4 * 65535, 2);
    EXPECT_EQ(first.get(3, 0, 0), 65535);

    // There is no alpha here, so a plain average would give 15000.
    Image grey_a(16, 1, 1, 1), grey_b(16, 1, 1, 1);
    grey_a.set(0, 0);
    grey_b.set(0, 30000);
    std::vector<Image> greys = {grey_a, grey_b};
    EXPECT_EQ(corvane::image::blend_images(greys).get(0), 30000); // zero counts as no data

    std::vector<Image> none;
    // Refused inputs: an empty list, 8-bit images, and images whose channel counts differ.
    EXPECT_THROW(corvane::image::blend_images(none), std::exception);
    std::vector<Image> eight = {Image(8, 1, 1, 1)};
    EXPECT_THROW(corvane::image::blend_images(eight), std::exception);
    std::vector<Image> fewer_channels = {rgba(1, 1, 1, 1), Image(16, 2, 2, 1)};
    EXPECT_THROW(corvane::image::blend_images(fewer_channels), std::exception);

    // The widths differ on purpose: the result is 3 wide, so the fourth column of b is dropped.
    Image a(16, 3, 2, 3), b(16, 4, 2, 3);
    a.fill_color({0.2, 0.4, 0.6});
    b.fill_color({0.8, 0.1, 0.3});
    // Opacity 0 must give the first image and 1 the second. The tolerance of 1 leaves room for
    // conversion to floating point and back.
    Image under = corvane::image::merge_images_opacity(a, b, 0);
    Image over = corvane::image::merge_images_opacity(a, b, 1);
    EXPECT_EQ(under.width(), 3u);
    for (int c = 0; c < 3; c++)
    {
        EXPECT_NEAR(under.get(c, 2, 1), a.get(c, 2, 1), 1);
        EXPECT_NEAR(over.get(c, 2, 1), b.get(c, 2, 1), 1);
    }
    Image half = corvane::image::merge_images_opacity(a, b, 0.5f);
    EXPECT_NEAR(half.get(0, 0, 0), (a.get(0, 0, 0) + b.get(0, 0, 0)) / 2, 2);
    Image grey(16, 3, 2, 1);
    // Differing channel counts and differing depths are both refused.
    EXPECT_THROW(corvane::image::merge_images_opacity(a, grey, 0.5f), std::exception);
    Image a8(8, 3, 2, 3);
    EXPECT_THROW(corvane::image::merge_images_opacity(a8, b, 0.5f), std::exception);
}

TEST(ImageRgba, ChannelLayouts)
{
    struct Case
    {
        int depth, channels;
        std::vector<int> samples; // one pixel, channel after channel
        // Expected bytes in memory order: red, green, blue, alpha.
        uint8_t bytes[4];
    };
    // Deeper samples keep their top 8 bits: 18 << 8 | 0xAB gives 18, and in 12 bits 4095 gives 255
    // and 16 gives 1. A 1-bit sample is scaled up instead, 1 to 255. With two channels the second
    // is alpha; without an alpha channel the pixel is opaque.
    const Case cases[] = {
        {8, 3, {1, 2, 3}, {1, 2, 3, 255}},
        {8, 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {8, 1, {77}, {77, 77, 77, 255}},
        {8, 2, {77, 9}, {77, 77, 77, 9}},
        {16, 1, {18 << 8 | 0xAB}, {18, 18, 18, 255}},
        {12, 3, {4095, 16, 0}, {255, 1, 0, 255}},
        {1, 1, {1}, {255, 255, 255, 255}},
    };
    for (auto &c : cases)
    {
        Image img(c.depth, 1, 1, c.channels);
        for (int i = 0; i < c.channels; i++)
            img.set(i, c.samples[i]);
        // Starts with a non-zero pattern, so a byte left unwritten would show.
        uint32_t out = 0xDEADBEEF;
        corvane::image::image_to_rgba(img, &out);
        EXPECT_EQ(std::memcmp(&out, c.bytes, 4), 0) << "depth " << c.depth << " channels " << c.channels;
    }
    // Wide enough for the vectorised steps and a tail, at the depths with a fixed shift.
    for (int depth : {8, 16})
    {
        // 37 is odd, so whatever even number of pixels a step handles, some are left for the tail.
        const int width = 37;
        Image img(depth, width, 1, 3);
        // The largest value is 36 * 3 + 120 = 228, so nothing wraps within a byte, and
        // neighbouring pixels and channels all differ.
        for (int x = 0; x < width; x++)
            for (int ch = 0; ch < 3; ch++)
                img.set(ch * width + x, (x * 3 + ch * 60) << (depth - 8));
        std::vector<uint32_t> out(width);
        corvane::image::image_to_rgba(img, out.data());
        for (int x = 0; x < width; x++)
        {
            // Red goes in the lowest byte, which on a little-endian machine is the same order as
            // the byte table above.
            uint32_t r = x * 3, g = x * 3 + 60, b = x * 3 + 120;
            ASSERT_EQ(out[x], r | g << 8 | b << 16 | 0xFFu << 24) << "depth " << depth << " pixel " << x;
        }
    }
    // Every channel count on the vector path, in a picture large enough (4 MB of output) to
    // be written past the cache, with a tail.
    for (int depth : {8, 16})
        for (int channels = 1; channels <= 4; channels++)
        {
            const int width = 1024 * 1024 + 5;
            Image img(depth, width, 1, channels);
            for (int ch = 0; ch < channels; ch++)
                for (int x = 0; x < width; x++)
                    img.set(ch * width + x, ((x * 7 + ch * 50) & 255) << (depth - 8) | (x & (depth > 8 ? 255 : 0)));
            std::vector<uint32_t> out(width);
            corvane::image::image_to_rgba(img, out.data());
            for (int x = 0; x < width; x++)
            {
                // Repeats the high-byte formula used to fill the image; the two must be changed
                // together.
                auto byte = [&](int ch) { return (uint32_t)((x * 7 + ch * 50) & 255); };
                // With one or two channels, grey is copied into green and blue.
                const uint32_t r = byte(0), g = channels >= 3 ? byte(1) : r, b = channels >= 3 ? byte(2) : r;
                const uint32_t a = channels == 2 ? byte(1) : channels == 4 ? byte(3) : 255;
                // ASSERT ends the test at the first wrong pixel, where EXPECT could print over a
                // million failures.
                ASSERT_EQ(out[x], r | g << 8 | b << 16 | a << 24) << "depth " << depth << " channels " << channels << " pixel " << x;
            }
        }

    uint32_t untouched = 0x12345678;
    // Five channels have no display layout: the call must return without throwing and leave the
    // output as it was.
    corvane::image::image_to_rgba(Image(8, 1, 1, 5), &untouched);
    EXPECT_EQ(untouched, 0x12345678u);
}
