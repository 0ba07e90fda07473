// Bilinear sampling and resizing against scipy.ndimage.map_coordinates(order=1) on random
// images (tests/data/image/make_image_references.py).

#include "image/image.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using corvane::image::Image;

namespace
{
    nlohmann::json loadReference(const std::string &name)
    {
        std::ifstream in(std::string(TESSARY_TEST_DATA_DIR) + "/image/" + name);
        return nlohmann::json::parse(in);
    }

    Image imageOf(const nlohmann::json &c)
    {
        Image img(c["depth"].get<int>(), c["width"].get<size_t>(), c["height"].get<size_t>(), 1);
        auto pixels = c["pixels"].get<std::vector<int>>();
        for (size_t i = 0; i < pixels.size(); i++)
            img.set(i, pixels[i]);
        return img;
    }
} // namespace

TEST(ImageSampling, BilinearSampleMatchesScipy)
{
    for (auto &c : loadReference("bilinear.json"))
    {
        Image img = imageOf(c);
        for (auto &s : c["samples"])
        {
            double x = s[0], y = s[1], expected = s[2];
            int ours = img.get_pixel_bilinear(0, x, y);
            // Truncated like ours; a reference within rounding of an integer may fall either way.
            int low = (int)std::floor(expected - 1e-9 * img.maxval()), high = (int)std::floor(expected + 1e-9 * img.maxval());
            EXPECT_TRUE(ours == low || ours == high) << "depth " << c["depth"] << " at " << x << "," << y << ": " << ours
                                                     << " vs " << expected;
        }
    }
}

TEST(ImageSampling, BilinearResizeMatchesScipy)
{
    for (auto &c : loadReference("bilinear.json"))
    {
        Image img = imageOf(c);
        const int w = c["resize_width"], h = c["resize_height"];
        img.resize_bilinear(w, h);
        ASSERT_EQ(img.width(), (size_t)w);
        ASSERT_EQ(img.height(), (size_t)h);
        auto expected = c["resized"].get<std::vector<double>>();
        size_t exact = 0;
        for (size_t i = 0; i < expected.size(); i++)
        {
            // Our arithmetic is single precision: allow one unit where truncation tips over.
            EXPECT_NEAR(img.get(i), std::floor(expected[i]), 1.0) << "depth " << c["depth"] << " sample " << i;
            exact += img.get(i) == (int)std::floor(expected[i]);
        }
        EXPECT_GE(exact, expected.size() * 95 / 100) << "depth " << c["depth"];
    }
}

TEST(ImageSampling, ResizeOfOneRowOrColumnReadsNothingOutside)
{
    // Sources with a single row or column have neighbours that do not exist: they count as 0.
    Image row(8, 4, 1, 1);
    for (int x = 0; x < 4; x++)
        row.set(0, x, 0, 100);
    row.resize_bilinear(8, 2);
    EXPECT_EQ(row.get(0, 0, 0), 100);
    Image column(16, 1, 3, 2);
    column.fill(1000);
    column.resize_bilinear(2, 6);
    EXPECT_EQ(column.width(), 2u);
    EXPECT_EQ(column.get(1, 0, 0), 1000);
    Image empty;
    empty.resize_bilinear(5, 5);
    EXPECT_EQ(empty.size(), 0u);
}
