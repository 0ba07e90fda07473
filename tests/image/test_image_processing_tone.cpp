// Tone and colour operations: HSL against Python's colorsys, percentiles against numpy's
// "weibull" percentiles, equalisation against a numpy cumulative histogram (references in
// tests/data/image/make_processing_references.py), and the limits of each operation.

#include "image/meta.h"
#include "image/processing/tone.h"
#include "processing_fixture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane::image;
using processing_test::imageFrom;
using processing_test::references;
using processing_test::samples;

namespace
{
    // Each plane holds the same ramp, with the sample value equal to its column, so the tests can
    // read the input of any result straight from x.
    Image ramp8(int channels)
    {
        Image img(8, 256, 1, channels);
        for (int c = 0; c < channels; c++)
            for (int x = 0; x < 256; x++)
                img.set(c, x, 0, x);
        return img;
    }
} // namespace

// The expected numbers fit a scale whose top is 254, not 255. Half of it is 127, which is where
// brightness 1 lifts black and where brightness -1 drops 254, so a full setting moves a sample
// half way. Contrast turns the line about that middle: at -1 the slope is 0 and both ends land on
// 127, at 2 the slope is -1 and 10 becomes 254 - 10 = 244.
TEST(ImageTone, BrightnessContrastTable)
{
    struct Case
    {
        float brightness, contrast;
        int in, out;
    };
    const Case cases[] = {
        {0, 0, 0, 0},     {0, 0, 100, 100}, {0, 0, 254, 254}, {0, 0, 255, 254}, // the top is maxval - 1
        {0, -1, 0, 127},  {0, -1, 255, 127},                                   // flat grey
        {0, 2, 10, 244},  {0, -2, 10, 244}, {0, 2, 255, 0},                     // slope -1 inverts
        {1, 0, 0, 127},   {1, 0, 254, 254}, {-1, 0, 254, 127}, {-1, 0, 0, 0},
        {0, 1, 200, 0},   {0, 1, 50, 254}, // the tangent just past a quarter turn: huge and negative; clamped, never wrapped
    };
    for (const Case &c : cases)
    {
        Image img(8, 1, 1, 1);
        // The two-argument form addresses the sample by its flat index, and the image has just
        // one.
        img.set(0, c.in);
        brightness_contrast(img, c.brightness, c.contrast);
        EXPECT_EQ(img.get(0), c.out) << "b " << c.brightness << " c " << c.contrast << " in " << c.in;
    }

    // The identity keeps every 8-bit sample below the top.
    Image ramp = ramp8(1);
    brightness_contrast(ramp, 0, 0);
    // The loop stops before 255 because the table above already expects 255 to come back as 254.
    for (int x = 0; x < 255; x++)
        ASSERT_EQ(ramp.get(x), x);
}

TEST(ImageTone, BrightnessContrastPlanesAndProgress)
{
    // The second plane of the two-channel image is expected to change like a colour plane, while
    // the fourth plane of the RGBA image must keep its ramp value.
    Image rgba = ramp8(4), grey_alpha = ramp8(2);
    // Starting at -1 lets the check tell a written progress from one that was left alone.
    float progress = -1;
    brightness_contrast(rgba, 0, -1, &progress);
    brightness_contrast(grey_alpha, 0, -1);
    // The total covers the three colour planes only, 3 * 256 = 768 columns, and the last value
    // written is 767 / 768. Callers that wait for exactly 1 would wait in vain.
    EXPECT_FLOAT_EQ(progress, (float)(3 * 256 - 1) / (3 * 256));
    EXPECT_EQ(rgba.get(2, 200, 0), 127);
    EXPECT_EQ(rgba.get(3, 200, 0), 200); // alpha kept
    EXPECT_EQ(grey_alpha.get(1, 200, 0), 127);

    Image empty(8, 0, 0, 3);
    brightness_contrast(empty, 0.5f, 0.5f, &progress); // nothing to do, nothing breaks
}

// Both directions start from the reference values instead of feeding one result into the other, so
// two matching mistakes cannot cancel out.
TEST(ImageTone, HslAgainstColorsys)
{
    for (auto &c : references()["hsl"])
    {
        auto rgb = c["rgb"].get<std::vector<double>>();
        auto hsl = c["hsl"].get<std::vector<double>>();
        double h, s, l;
        rgb_to_hsl(rgb[0], rgb[1], rgb[2], h, s, l);
        // The saturation of a grey is exactly 0 in the reference, so an exact comparison picks the
        // branch. A hue of -1 lies outside the normal 0 to 1 range and marks a colour that has
        // none.
        if (hsl[1] == 0)
            EXPECT_EQ(h, -1); // grey: no hue, where colorsys says 0
        else
            EXPECT_NEAR(h, hsl[0], 1e-12);
        EXPECT_NEAR(s, hsl[1], 1e-12);
        EXPECT_NEAR(l, hsl[2], 1e-12);

        double r, g, b;
        // For greys this passes the reference hue of 0, not the -1 that rgb_to_hsl gives.
        hsl_to_rgb(hsl[0], hsl[1], hsl[2], r, g, b);
        EXPECT_NEAR(r, rgb[0], 1e-12);
        EXPECT_NEAR(g, rgb[1], 1e-12);
        EXPECT_NEAR(b, rgb[2], 1e-12);
    }
}

TEST(ImageTone, HueSaturationRangesAndBlending)
{
    // Builds a one-pixel RGB image; in the three-argument set the plane comes first, then the
    // index in that plane.
    auto pixel = [](int r, int g, int b) {
        Image img(8, 1, 1, 3);
        img.set(0, 0, r);
        img.set(1, 0, g);
        img.set(2, 0, b);
        return img;
    };
    auto rgb = [](const Image &img) { return std::vector<int>{img.get(0, 0), img.get(1, 0), img.get(2, 0)}; };

    // Neutral settings: unchanged or one lower, never higher.
    Image noise(8, 64, 4, 3);
    for (size_t i = 0; i < noise.size(); i++)
        noise.set(i, (int)((i * 7919) % 256));
    // hue_saturation works in place, so the input is copied to have something to compare with.
    Image neutral = noise;
    hue_saturation(neutral, HueSaturation());
    for (size_t i = 0; i < noise.size(); i++)
        ASSERT_TRUE(neutral.get(i) == noise.get(i) || neutral.get(i) == noise.get(i) - 1) << i;

    // A hue offset of 1 is half a turn, so red (254, 0, 0) becomes cyan (0, 254, 254). Only the
    // red range is set, hence green must come back exactly as it went in.
    HueSaturation turn_red;
    turn_red.hue[HUE_RANGE_RED] = 1;
    Image red = pixel(254, 0, 0), green = pixel(0, 254, 0);
    hue_saturation(red, turn_red);
    hue_saturation(green, turn_red);
    EXPECT_EQ(rgb(red), (std::vector<int>{0, 254, 254}));
    EXPECT_EQ(rgb(green), (std::vector<int>{0, 254, 0}));

    // Full overlap: t6 = 1.25 mixes yellow 3:1 with green; pure yellow takes yellow alone.
    HueSaturation blend;
    blend.overlap = 100;
    blend.lightness[HUE_RANGE_YELLOW] = -1; // black
    blend.lightness[HUE_RANGE_GREEN] = 0;
    double h, s, l;
    rgb_to_hsl(1, 1, 0, h, s, l);
    Image yellow = pixel(254, 254, 0);
    hue_saturation(yellow, blend);
    EXPECT_EQ(rgb(yellow), (std::vector<int>{0, 0, 0}));
    // Hue 1.25 / 6: green full, red at 0.75 (l = 0.5, s = 1).
    Image between = pixel(190, 254, 0);
    rgb_to_hsl(190 / 254.0, 254 / 254.0, 0, h, s, l);
    // With green at full and blue at 0, six times the hue is 2 - 190 / 254, about 1.252. The
    // weights below only hold between the yellow centre at 1 and the green centre at 2, so the
    // test stops if this is off.
    ASSERT_NEAR(6 * h, 1.25, 0.01);
    hue_saturation(between, blend);
    // The border between yellow and green lies at 1.5 and full overlap reaches 0.5 to each side,
    // so the weight runs from 0 at 1 to 1 at 2. Here it is about 0.252, which takes the lightness
    // from 0.5 to 0.126 and leads to roughly 48 for red and 64 for green.
    const double w = 6 * h - 1.5 + 0.5; // green's weight, about 0.25
    const double nl = 0 * (1 - w) + l * w; // yellow's lightness is black

    double r2, g2, b2;
    hsl_to_rgb(h, s, nl, r2, g2, b2);
    EXPECT_NEAR(between.get(0, 0), r2 * 254, 1.01);
    EXPECT_NEAR(between.get(1, 0), g2 * 254, 1.01);

    // Greys take the master and red lightness; saturation stays 0.
    HueSaturation lighten;
    // The master and red offsets add up to 0.5 and move the lightness that part of the way to
    // white. Starting from 127 / 254 = 0.5 this gives 0.75, and 0.75 * 254 = 190.5 is cut to 190.
    lighten.lightness[HUE_RANGE_ALL] = 0.25;
    lighten.lightness[HUE_RANGE_RED] = 0.25;
    lighten.saturation[HUE_RANGE_ALL] = 1;
    Image grey = pixel(127, 127, 127);
    hue_saturation(grey, lighten);
    const int expected = (int)((127 / 254.0 + 0.5 * (1 - 127 / 254.0)) * 254);
    EXPECT_EQ(rgb(grey), (std::vector<int>{expected, expected, expected}));

    // Offsets beyond ±1 saturate instead of wrapping the low bits.
    HueSaturation overshoot;
    overshoot.lightness[HUE_RANGE_ALL] = 1;
    overshoot.lightness[HUE_RANGE_RED] = 1;
    // Red is the strongest channel and the other two are equal, so the hue is exactly red and both
    // offsets apply in full: 1 + 1 = 2 going up, -1.5 - 1.5 = -3 going down.
    Image bright = pixel(200, 100, 100), dark = pixel(200, 100, 100);
    hue_saturation(bright, overshoot);
    overshoot.lightness[HUE_RANGE_ALL] = overshoot.lightness[HUE_RANGE_RED] = -1.5;
    hue_saturation(dark, overshoot);
    for (int c = 0; c < 3; c++)
    {
        EXPECT_GE(bright.get(c, 0), 250);
        EXPECT_EQ(dark.get(c, 0), 0);
    }

    // Grey images, with or without alpha, must be refused by an exception before any sample is
    // written, which the fill value 9 shows afterwards.
    for (int channels : {1, 2})
    {
        Image small(8, 2, 2, channels);
        small.fill(9);
        try
        {
            hue_saturation(small, HueSaturation());
            ADD_FAILURE() << "no error for " << channels << " channels";
        }
        catch (const std::exception &e)
        {
            // rfind from position 0 is a test for the start of the text, so more may follow. The
            // wording must match letter for letter, including "as least".
            EXPECT_EQ(std::string(e.what()).rfind("Hue Saturation requires as least 3 channels!", 0), 0u);
        }
        EXPECT_EQ(small.get(0), 9);
    }
}

// The numbers chosen are exact in binary, so plain equality works whichever floating type holds
// them.
TEST(ImageTone, HueSaturationJson)
{
    HueSaturation hs;
    hs.hue[2] = 0.5;
    hs.saturation[0] = -1;
    hs.lightness[6] = 0.25;
    hs.overlap = 40;
    nlohmann::json j = hs;
    EXPECT_EQ(j["hue"].size(), 7u);
    // Comparing JSON numbers ignores whether they are stored as integer or float, so an untouched
    // 0 needs this separate check that it is written as a float.
    EXPECT_TRUE(j["hue"][0].is_number_float());
    EXPECT_EQ(j["hue"][2], 0.5);
    EXPECT_EQ(j["saturation"][0], -1.0);
    EXPECT_EQ(j["lightness"][6], 0.25);
    EXPECT_EQ(j["overlap"], 40.0);
}

TEST(ImageTone, PercentileAgainstNumpy)
{
    auto &ref = references()["percentile"];
    std::vector<int> values = ref["values"].get<std::vector<int>>();
    // The reference interpolates between neighbouring ranks, so a result up to one unit away is
    // accepted.
    for (auto &c : ref["cases"])
        EXPECT_NEAR(percentile(values.data(), (int)values.size(), c[0].get<float>()), c[1].get<double>(), 1.0) << c[0];

    // The rank is p / 100 * (n + 1), counted from 1: 0.05 * 11 = 0.55 lies before the first value
    // and 0.95 * 11 = 10.45 after the last, so both must be held inside the array. With n = 0 the
    // answer is 0.
    int ten[10] = {3, 5, 8, 13, 21, 34, 55, 89, 144, 233};
    EXPECT_EQ(percentile(ten, 10, 5), 3);    // rank 0.55: the first
    EXPECT_EQ(percentile(ten, 10, 95), 233); // rank 10.45: held at the last
    EXPECT_EQ(percentile(ten, 0, 50), 0);
}

TEST(ImageTone, WhiteBalanceNormalizeInvert)
{
    // Each colour plane stretched on its own; a constant plane left alone.
    Image img(8, 100, 1, 3);
    // Plane 0 runs from 50 to 149 and plane 1 from 10 to 59. Both must end up at 0 to 255, which
    // one factor shared between the planes could not do.
    for (int x = 0; x < 100; x++)
    {
        img.set(0, x, 0, 50 + x);
        img.set(1, x, 0, 10 + x / 2);
        img.set(2, x, 0, 77);
    }
    white_balance(img, 5);
    EXPECT_EQ(img.get(0, 0, 0), 0);
    EXPECT_EQ(img.get(0, 99, 0), 255);
    EXPECT_EQ(img.get(1, 0, 0), 0);
    EXPECT_EQ(img.get(1, 99, 0), 255);
    EXPECT_EQ(img.get(2, 50, 0), 77);

    // Here the second of two planes counts as alpha, unlike in brightness_contrast, where it is
    // changed.
    Image grey_alpha(8, 10, 1, 2);
    for (int x = 0; x < 10; x++)
        grey_alpha.set(0, x, 0, 100 + x), grey_alpha.set(1, x, 0, 100 + x);
    white_balance(grey_alpha, 5);
    EXPECT_EQ(grey_alpha.get(0, 9, 0), 255);
    EXPECT_EQ(grey_alpha.get(1, 9, 0), 109); // alpha untouched

    // One common factor over the colour planes.
    Image rgb(8, 2, 1, 3);
    // The largest colour sample is 200, so the factor is 255 / 200 = 1.275 for each plane: 200
    // becomes 255, and 20 becomes 25.5, cut to 25.
    rgb.set(0, 0, 0, 10), rgb.set(0, 1, 0, 20);
    rgb.set(1, 0, 0, 0), rgb.set(1, 1, 0, 200);
    rgb.set(2, 0, 0, 100), rgb.set(2, 1, 0, 100);
    normalize(rgb);
    EXPECT_EQ(rgb.get(1, 0, 0), 0);
    EXPECT_EQ(rgb.get(1, 1, 0), 255);
    EXPECT_EQ(rgb.get(0, 1, 0), (int)(20 * (255.0f / 200)));
    // A constant image has no range to stretch, so both operations must leave the value as it is
    // instead of dividing by zero.
    Image flat(16, 3, 3, 1);
    flat.fill(1234);
    normalize(flat);
    white_balance(flat);
    EXPECT_EQ(flat.get(4), 1234);

    Image twice(16, 7, 5, 4);
    // From index 66 on the product exceeds 65535, so the alpha check compares with the saved copy
    // instead of working the value out again.
    for (size_t i = 0; i < twice.size(); i++)
        twice.set(i, (int)(i * 1000));
    Image original = twice;
    linear_invert(twice);
    EXPECT_EQ(twice.get(0, 1), 65535 - 1000);
    EXPECT_EQ(twice.get(3, 1), original.get(3, 1)); // alpha untouched
    linear_invert(twice);
    EXPECT_EQ(samples(twice), samples(original));

    // A default-constructed image has no samples; the four calls only have to return.
    Image empty;
    white_balance(empty);
    normalize(empty);
    linear_invert(empty);
    equalize(empty, true);
}

TEST(ImageTone, EqualizeAgainstNumpy)
{
    for (auto &c : references()["equalize"])
    {
        Image img = imageFrom(c["pixels"], c["depth"], c["width"], c["height"]);
        equalize(img, false);
        EXPECT_EQ(samples(img), c["expected"].get<std::vector<int>>()) << "depth " << c["depth"];
    }

    // Global mode remaps alpha with the colours; per channel leaves it alone.
    Image rgba(8, 4, 4, 4);
    // If the 16 samples of a plane follow each other, each plane holds 100 to 115. The highest
    // colour value then goes to 255 per channel, while alpha keeps its 115.
    for (size_t i = 0; i < rgba.size(); i++)
        rgba.set(i, 100 + (int)(i % 16));
    Image per_channel = rgba;
    equalize(per_channel, true);
    equalize(rgba, false);
    EXPECT_EQ(per_channel.get(3, 15), 115);
    EXPECT_NE(rgba.get(3, 15), 115);
    EXPECT_EQ(per_channel.get(0, 15), 255);
}
