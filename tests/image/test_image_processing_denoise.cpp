// Denoising and smoothing: the scan-order median against numpy's median, box means against
// scipy.ndimage.uniform_filter (tests/data/image/make_processing_references.py), and the
// small cases of each filter.

#include "image/processing/denoise.h"
#include "processing_fixture.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace corvane::image;
using processing_test::imageFrom;
using processing_test::references;
using processing_test::samples;

TEST(ImageDenoise, MedianAgainstNumpy)
{
    auto &ref = references()["median"];
    Image img = imageFrom(ref["pixels"], 8, ref["width"], ref["height"]);
    median_blur(img);
    EXPECT_EQ(samples(img), ref["expected"].get<std::vector<int>>());

    Image spot(16, 5, 5, 2);
    spot.fill(1000);
    spot.set(1, 2, 2, 60000);
    median_blur(spot);
    EXPECT_EQ(spot.get(1, 2, 2), 1000);
    Image one(8, 1, 1, 1);
    one.set(0, 42);
    median_blur(one);
    EXPECT_EQ(one.get(0), 42);
}

TEST(ImageDenoise, BoxMeanAgainstScipy)
{
    auto &ref = references()["box"];
    const int w = ref["width"], h = ref["height"];
    const Image source = imageFrom(ref["pixels"], ref["depth"], w, h);
    for (auto &c : ref["cases"])
    {
        const int r = c["radius"];
        auto mean = c["mean"].get<std::vector<double>>();
        Image smooth = source;
        simple_mean_filter(smooth, r, MEAN_FILTER_SMOOTH);
        for (int y = r; y + r <= h; y++)
            for (int x = r; x + r <= w; x++)
            {
                const double m = mean[(size_t)y * w + x];
                ASSERT_EQ(smooth.get(0, x, y), (int)std::floor(m + 1e-6)) << "r " << r << " at " << x << "," << y;
                ASSERT_NEAR(mean_calc(source, w, h, 0, x, y, r) * 65535.0, m, 0.05) << "r " << r;
            }
    }

    // Cut windows average what lies inside: (0, 0) with radius 2 is the 2 x 2 corner block.
    Image corner(8, 4, 4, 1);
    corner.set(0, 0, 0, 10), corner.set(0, 1, 0, 20), corner.set(0, 0, 1, 30), corner.set(0, 1, 1, 40);
    corner.set(0, 2, 2, 250);
    EXPECT_FLOAT_EQ(mean_calc(corner, 4, 4, 0, 0, 0, 2) * 255, 25);
    EXPECT_FLOAT_EQ(mean_calc(corner, 4, 4, 0, 2, 2, 0) * 255, 250); // an empty window: the sample
}

TEST(ImageDenoise, MeanFilterModes)
{
    Image flat(8, 9, 7, 3);
    flat.fill(200);
    for (auto mode : {MEAN_FILTER_SMOOTH, MEAN_FILTER_SHARPEN})
    {
        Image img = flat;
        simple_mean_filter(img, 3, mode);
        for (size_t i = 0; i < img.size(); i++)
            ASSERT_TRUE(img.get(i) == 200 || img.get(i) == 199);
    }
    Image edges = flat;
    simple_mean_filter(edges, 2, MEAN_FILTER_EDGE);
    EXPECT_EQ(edges.get(0, 4, 4), 0);

    // A bright dot: sharpen saturates at the top, edge is positive on it and 0 (not wrapped)
    // around it where samples are darker than their mean.
    Image dot(8, 8, 8, 1);
    dot.fill(100);
    dot.set(0, 4, 4, 250);
    Image sharp = dot, edge = dot;
    simple_mean_filter(sharp, 1, MEAN_FILTER_SHARPEN);
    simple_mean_filter(edge, 1, MEAN_FILTER_EDGE);
    EXPECT_EQ(sharp.get(0, 4, 4), 255);
    EXPECT_GT(edge.get(0, 4, 4), 50);
    EXPECT_EQ(edge.get(0, 5, 5), 0);

    Image other = dot;
    simple_mean_filter(other, 2, (simple_mean_filter_mode_t)3);
    EXPECT_EQ(samples(other), samples(dot));
    Image zero_radius = dot; // radius 0 counts as 1
    simple_mean_filter(zero_radius, 0, MEAN_FILTER_SMOOTH);
    Image one_radius = dot;
    simple_mean_filter(one_radius, 1, MEAN_FILTER_SMOOTH);
    EXPECT_EQ(samples(zero_radius), samples(one_radius));
    Image empty(8, 0, 5, 1);
    simple_mean_filter(empty, 2, MEAN_FILTER_SMOOTH);
}

TEST(ImageDenoise, KuwaharaAndDespeckle)
{
    Image flat(16, 6, 5, 2);
    flat.fill(4321);
    kuwahara_filter(flat);
    for (size_t i = 0; i < flat.size(); i++)
        ASSERT_EQ(flat.get(i), 4321);

    // (0, 0) wraps round: its upper-left quadrant is (3, 3), (0, 3), (3, 0), (0, 0). Only that
    // quadrant is flat, so only a torus gives 77 there; the other quadrants are spread.
    Image wrap(8, 4, 4, 1);
    for (size_t i = 0; i < wrap.size(); i++)
        wrap.set(i, (int)(i * 37 % 200));
    for (auto [x, y] : {std::pair{3, 3}, std::pair{0, 3}, std::pair{3, 0}, std::pair{0, 0}})
        wrap.set(0, x, y, 77);
    Image k = wrap;
    kuwahara_filter(k);
    EXPECT_EQ(k.get(0, 0, 0), 77);

    // Upper-right (mean 52) and lower-right (mean 32) spread equally: the earlier one wins.
    const int tie_rows[3][3] = {{110, 90, 60}, {10, 50, 10}, {100, 70, 0}};
    Image tie(8, 3, 3, 1);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++)
            tie.set(0, x, y, tie_rows[y][x]);
    kuwahara_filter(tie);
    EXPECT_EQ(tie.get(0, 1, 1), 52);

    struct Case
    {
        int centre, left, right, below, expected;
    };
    const Case cases[] = {
        {150, 100, 100, 100, 100}, // 50 above all: mean of left and right
        {110, 100, 100, 100, 110}, // exactly 10 above: kept
        {150, 100, 120, 160, 110}, // above left and right, not below: still replaced
        {150, 100, 145, 100, 150}, // not above the right neighbour: kept
    };
    for (const Case &c : cases)
    {
        Image img(8, 3, 2, 1);
        img.set(0, 0, 0, c.left), img.set(0, 1, 0, c.centre), img.set(0, 2, 0, c.right);
        img.set(0, 0, 1, 255), img.set(0, 1, 1, c.below), img.set(0, 2, 1, 255);
        simple_despeckle(img, 10);
        EXPECT_EQ(img.get(0, 1, 0), c.expected) << c.centre << " " << c.left << " " << c.right << " " << c.below;
    }
    Image column0(8, 2, 1, 1); // left counts as 0 at the border
    column0.set(0, 200), column0.set(1, 100);
    simple_despeckle(column0, 10);
    EXPECT_EQ(column0.get(0), 50);
}

TEST(ImageDenoise, AdaptiveDespeckle)
{
    Image noisy(8, 12, 10, 3);
    for (size_t i = 0; i < noisy.size(); i++)
        noisy.set(i, (int)((i * 2654435761u) >> 24));

    for (int type : {0, 1, 2})
    {
        Image img = noisy;
        adaptive_despeckle(img, {type, 0, 0, 255});
        EXPECT_EQ(samples(img), samples(noisy)) << "radius 0, type " << type;
    }

    // A single bright speck in a flat grey field becomes grey.
    Image speck(8, 9, 9, 1);
    speck.fill(120);
    speck.set(0, 4, 4, 250);
    float progress = -1;
    adaptive_despeckle(speck, {0, 2, 10, 240}, &progress);
    EXPECT_EQ(speck.get(0, 4, 4), 120);
    EXPECT_FLOAT_EQ(progress, 8.0f / 9);

    // Every window dark: each pixel keeps its own value.
    Image dark(8, 6, 6, 1);
    for (size_t i = 0; i < dark.size(); i++)
        dark.set(i, (int)(i % 7));
    Image d = dark;
    adaptive_despeckle(d, {0, 3, 20, 255});
    EXPECT_EQ(samples(d), samples(dark));

    // Whole pixels move: every output pixel of an RGB image is one of the input's pixels.
    Image out = noisy;
    adaptive_despeckle(out, {1, 2, 0, 255});
    for (size_t p = 0; p < 120; p++)
    {
        bool found = false;
        for (size_t q = 0; q < 120 && !found; q++)
            found = out.get(0, p) == noisy.get(0, q) && out.get(1, p) == noisy.get(1, q) && out.get(2, p) == noisy.get(2, q);
        ASSERT_TRUE(found) << p;
    }
}

TEST(ImageDenoise, ImagesWithoutSamples)
{
    // Width or height 0: every filter returns with the image as it was.
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}})
    {
        const Image empty(16, w, h, 3);
        auto same = [&](const Image &img) { return img.width() == (size_t)w && img.height() == (size_t)h && img.channels() == 3; };
        Image a = empty, b = empty, c = empty, d = empty, e = empty;
        median_blur(a);
        kuwahara_filter(b);
        simple_despeckle(c, 10);
        adaptive_despeckle(d, {0, 3, 10, 240});
        simple_mean_filter(e, 2, MEAN_FILTER_SHARPEN);
        EXPECT_TRUE(same(a) && same(b) && same(c) && same(d) && same(e)) << w << " x " << h;
    }
}
