/*
 * Exercises the image buffer from allocation through sampling, cropping, resizing and conversion
 * to copying raw samples. Many tests build an image with numbered(), whose sample values tell
 * their own position, apply an operation and look up where the samples went. Refused requests are
 * run through errorOf, which turns the exception into text to compare. Fractional results are
 * expected to be cut, not rounded.
 */
#include "image/image.h"
#include "image/meta.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

using corvane::image::Image;

namespace
{
    // An empty result means nothing was thrown, so comparing with a non-empty prefix also fails
    // when the refusal never came. Exceptions not derived from std::exception pass through to the
    // test framework.
    std::string errorOf(const std::function<void()> &f)
    {
        try
        {
            f();
        }
        catch (const std::exception &e)
        {
            return e.what();
        }
        return "";
    }

    // Searching backwards from position 0 can match only at the start, so a message may carry more
    // text after the prefix.
    bool startsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

    // A small image whose sample at (c, x, y) is a distinct value, to see where samples go.
    Image numbered(int depth, size_t w, size_t h, int channels)
    {
        // The value is c * 100 + y * 10 + x, so 112 is channel 1, row 1, column 2. Keep width and
        // height to 10 or less, or values repeat. The mask also wraps: at 8 bits a fourth channel
        // would start at 300 & 255 = 44, the value of column 4, row 4 in channel 0.
        Image img(depth, w, h, channels);
        for (int c = 0; c < channels; c++)
            for (size_t y = 0; y < h; y++)
                for (size_t x = 0; x < w; x++)
                    img.set(c, x, y, (int)(c * 100 + y * 10 + x) & img.maxval());
        return img;
    }
} // namespace

TEST(ImageBuffer, DepthDecidesSampleSizeAndMaximum)
{
    struct Case
    {
        int depth;
        size_t typesize;
        int maxval;
    };
    // Depth 9 is the first to need two bytes per sample, and the maximum is 2^depth - 1, not the
    // limit of the storage type.
    const Case cases[] = {{1, 1, 1}, {8, 1, 255}, {9, 2, 511}, {12, 2, 4095}, {16, 2, 65535}};
    for (auto &c : cases)
    {
        Image img(c.depth, 3, 2, 2);
        EXPECT_EQ(img.typesize(), c.typesize) << c.depth;
        EXPECT_EQ(img.maxval(), c.maxval) << c.depth;
        // Counted in samples, not bytes: 3 x 2 x 2 is 12 at either sample size.
        EXPECT_EQ(img.size(), 12u);
        for (size_t i = 0; i < img.size(); i++)
            EXPECT_EQ(img.get(i), 0);
    }
    // An image without pixels is valid, and filling or resizing it must be a harmless no-op.
    Image empty(8, 0, 0, 1);
    EXPECT_EQ(empty.size(), 0u);
    empty.fill(7);
    empty.fill_color({1.0});
    empty.resize_bilinear(0, 0);
    EXPECT_EQ(empty.size(), 0u);
}

TEST(ImageBuffer, SampleAddressingIsPlanarRowMajor)
{
    Image img = numbered(16, 4, 3, 2);
    // channel 1, x 2, y 1 at c*w*h + y*w + x
    EXPECT_EQ(img.get(1 * 12 + 1 * 4 + 2), 112);
    EXPECT_EQ(img.get(1, 1 * 4 + 2), 112);
    EXPECT_EQ(img.get(1, 2, 1), 112);
    img.set(0, 3, 2, 70000); // keeps the low 16 bits
    EXPECT_EQ(img.get(0, 3, 2), 70000 & 0xFFFF);
    // 0.5 x 65535 is 32767.5, stored as 32767, so reading it back gives slightly less than 0.5.
    img.setf(0, 0, 0, 0.5);
    EXPECT_EQ(img.get(0, 0, 0), 32767);
    EXPECT_DOUBLE_EQ(img.getf(0, 0, 0), 32767.0 / 65535.0);
}

// Sizes that wrap channels x height x width (x bytes per sample) must be refused before
// anything is allocated, with a clear error and the image left as it was.
TEST(ImageBuffer, HostileDimensionsAreRefused)
{
    struct Case
    {
        int depth;
        size_t w, h;
        int channels;
    };
    const size_t big = (size_t)1 << 32;
    const Case cases[] = {
        {8, big, big, 1},                                  // wraps to exactly 0
        {8, big + 1, big + 1, 1},                          // wraps to a small number
        {16, (size_t)1 << 63, 1, 1},                       // fits as samples, not as bytes
        {8, std::numeric_limits<size_t>::max(), 2, 1},     // width alone
        {8, 3, 3, -1},                                     // negative channel count
        {8, (size_t)1 << 31, (size_t)1 << 31, 4},          // channels push it over
        {17, 4, 4, 1},                                     // depth beyond 16-bit samples
        {-3, 4, 4, 1},
    };
    for (auto &c : cases)
    {
        Image img(8, 2, 2, 1);
        img.set(0, 1, 1, 9);
        std::string error = errorOf([&] { img.init(c.depth, c.w, c.h, c.channels); });
        EXPECT_FALSE(error.empty()) << c.w << "x" << c.h << "x" << c.channels;
        EXPECT_EQ(img.get(0, 1, 1), 9) << "a refused size leaves the image alone";
        EXPECT_THROW(Image(c.depth, c.w, c.h, c.channels), std::exception);
    }
    EXPECT_TRUE(startsWith(errorOf([] { Image(8, big, big, 1); }), "Image dimensions are too large!"));
    // Representable but impossible to satisfy: the allocation itself fails. (Sanitizer builds
    // end the program on such a request instead of returning null.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_TRUE(startsWith(errorOf([] { Image(16, (size_t)1 << 40, (size_t)1 << 20, 1); }),
                           "Could not allocate memory for image!"));
#endif
    EXPECT_THROW(Image(8, 4, 4, 1).resize(-1, 4), std::exception);
}

TEST(ImageBuffer, MetadataTravelsOnlyWithCopies)
{
    Image img = numbered(8, 4, 4, 1);
    corvane::image::set_metadata(img, {{"proj_cfg", {{"type", "equirec"}}}});

    Image copy(img);
    EXPECT_TRUE(corvane::image::has_metadata(copy));
    EXPECT_EQ(copy.get(0, 3, 3), img.get(0, 3, 3));
    // Cropping or resizing into a new image drops the metadata, unlike the in-place forms tested
    // below.
    EXPECT_FALSE(corvane::image::has_metadata(img.crop_to(0, 0, 2, 2)));
    EXPECT_FALSE(corvane::image::has_metadata(img.resize_to(2, 2)));
    // The image is already 8 bits deep, so there is nothing to convert and the result keeps the
    // metadata as a copy does. A real change of depth, as in the next check, loses it.
    EXPECT_TRUE(corvane::image::has_metadata(img.to8bits()));
    EXPECT_FALSE(corvane::image::has_metadata(img.to16bits()));

    // Assigning from an image without metadata leaves the target's own.
    Image plain = numbered(8, 2, 2, 1);
    copy = plain;
    EXPECT_EQ(copy.width(), 2u);
    EXPECT_EQ(corvane::image::get_metadata(copy)["proj_cfg"]["type"], "equirec");

    // In-place operations keep it.
    copy.to_rgba();
    copy.resize_bilinear(3, 3);
    copy.crop(0, 0, 2, 2);
    copy.mirror(true, false);
    copy.clear();
    EXPECT_TRUE(corvane::image::has_metadata(copy));

    Image moved(std::move(img));
    EXPECT_TRUE(corvane::image::has_metadata(moved));
    EXPECT_FALSE(corvane::image::has_metadata(img));
    // The dimensions must go to zero along with the buffer, or size() would promise samples that
    // the moved-from image no longer holds.
    EXPECT_EQ(img.width(), 0u);
    EXPECT_EQ(img.height(), 0u);
    EXPECT_EQ(img.channels(), 0);
    EXPECT_EQ(img.size(), 0u);
    EXPECT_EQ(img.sample_buffer(), nullptr);

    Image target = numbered(8, 1, 1, 1);
    target = std::move(moved);
    EXPECT_EQ(target.width(), 4u);
    EXPECT_TRUE(corvane::image::has_metadata(target));
    EXPECT_FALSE(corvane::image::has_metadata(moved));
    target = target; // self-assignment is harmless
    // 33 is row 3, column 3 of the first image, carried here through two moves and the
    // self-assignment.
    EXPECT_EQ(target.get(0, 3, 3), 33);
}

TEST(ImageBuffer, ValueLimits)
{
    Image img(16, 1, 1, 1);
    EXPECT_EQ(img.clamp(-5), 0);
    EXPECT_EQ(img.clamp(70000), 65535);
    EXPECT_EQ(img.clamp(1234), 1234);
    EXPECT_EQ(Image::clampf(std::nan("")), 0);
    // Infinity becomes 0 like NaN, not 1: a non-finite value is not treated as a very large one.
    EXPECT_EQ(Image::clampf(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(Image::clampf(1.5), 1);
    EXPECT_EQ(Image::clampf(-0.1), 0);
    EXPECT_EQ(Image::clampf(0.25), 0.25);
}

TEST(ImageBuffer, FillAndPixelColour)
{
    Image img(8, 3, 2, 3);
    img.fill_color({1.0, 0.5, 0.0});
    EXPECT_EQ(img.get(0, 2, 1), 255);
    EXPECT_EQ(img.get(1, 2, 1), 127);
    EXPECT_EQ(img.get(2, 2, 1), 0);
    // The colour needs a value for each channel; one value is not spread over three.
    EXPECT_THROW(img.fill_color({1.0}), std::exception);
    auto colour = img.get_pixel_color(1, 1);
    ASSERT_EQ(colour.size(), 3u);
    EXPECT_DOUBLE_EQ(colour[1], 127.0 / 255.0);
    // Column 3 and row 2 are each one past the end. The answer is an empty vector, so callers must
    // look at its size before indexing.
    EXPECT_TRUE(img.get_pixel_color(3, 0).empty());
    EXPECT_TRUE(img.get_pixel_color(0, 2).empty());
    // An oversized value wraps rather than saturating: 300 is stored as 44, where clamp() would
    // give 255.
    img.fill(300);
    EXPECT_EQ(img.get(5), 300 & 0xFF);
}

TEST(ImageBuffer, BilinearEdgesAndAlpha)
{
    Image img = numbered(8, 4, 3, 1);
    // Half a pixel before the right edge: the last column, not interpolated.
    EXPECT_EQ(img.get_pixel_bilinear(0, 3.5, 1.0), img.get(0, 3, 1));
    EXPECT_EQ(img.get_pixel_bilinear(0, 4.0, 1.0), 0);
    // Converting -0.1 to an integer gives 0, so a range test made after the conversion would
    // wrongly accept it as column 0.
    EXPECT_EQ(img.get_pixel_bilinear(0, -0.1, 1.0), 0);
    // NaN compares false with everything, so a test for "below 0 or at least the width" alone
    // would let it through.
    EXPECT_EQ(img.get_pixel_bilinear(0, std::nan(""), 1.0), 0);
    EXPECT_EQ(img.get_pixel_bilinear(1, 1.0, 1.0), 0);
    EXPECT_EQ(img.get_pixel_bilinear(-1, 1.0, 1.0), 0);
    EXPECT_EQ(img.get_pixel_bilinear_xy(0, 99, 0.5, 0, 0.5), 0);
    // Halfway between columns 1 and 2 and rows 0 and 1: 26 / 4 is 6.5, cut to 6.
    EXPECT_EQ(img.get_pixel_bilinear(0, 1.5, 0.5), (int)((1 + 2 + 11 + 12) / 4.0));

    // Only one of four neighbours is opaque: its colour comes back undarkened.
    Image rgba(8, 2, 2, 4);
    rgba.set(0, 1, 1, 200);
    rgba.set(1, 1, 1, 100);
    rgba.set(3, 1, 1, 255);
    rgba.set(0, 0, 0, 90); // transparent: must not count
    // Neighbours are weighted by alpha as well as distance. A plain average would give (200 + 90)
    // / 4, about 72, darkening the edge and letting the transparent 90 in.
    EXPECT_NEAR(rgba.get_pixel_bilinear_xy(0, 0, 0.5, 0, 0.5), 200, 1);
    EXPECT_NEAR(rgba.get_pixel_bilinear_xy(1, 0, 0.5, 0, 0.5), 100, 1);
    // All neighbours transparent: no colour and no division by zero.
    rgba.set(3, 1, 1, 0);
    EXPECT_EQ(rgba.get_pixel_bilinear_xy(0, 0, 0.5, 0, 0.5), 0);

    int32_t row[6];
    // Entry k is sampled at column k, between rows 0 and 1. Entry 0 mixes 0 and 10 into 5, but the
    // last column takes row 0's sample, 3, without mixing in the 13 below. The row asked for is
    // wider than the image, so the entries beyond it have to be written as 0.
    img.get_pixel_bilinear_row(0, 0, 0.5, row, 6);
    EXPECT_EQ(row[0], (int)((0 + 10) / 2.0));
    EXPECT_EQ(row[3], img.get(0, 3, 0)); // last column
    EXPECT_EQ(row[4], 0);                // past the width
    img.get_pixel_bilinear_row(0, 2, 0.5, row, 4);
    EXPECT_EQ(row[1], img.get(0, 1, 2)); // last row
    img.get_pixel_bilinear_row(5, 0, 0.5, row, 4);
    EXPECT_EQ(row[2], 0);
}

TEST(ImageBuffer, CropLimitsItsRectangle)
{
    Image img = numbered(16, 5, 4, 2);
    Image whole(img);
    whole.crop(-10, -10, 1000000, 1000000);
    EXPECT_EQ(whole.width(), 5u);
    EXPECT_EQ(whole.height(), 4u);
    // An in-place crop to no columns leaves the width alone, whereas crop_to with an empty range,
    // below, returns an image without samples.
    whole.crop(5, 0, 5, 4);
    EXPECT_EQ(whole.width(), 5u);

    Image part(img);
    // The right and bottom edges are exclusive: columns 1 to 3 and rows 2 to 3 remain, so the new
    // sample (2, 1) comes from the old (3, 3).
    part.crop(1, 2, 4, 4);
    ASSERT_EQ(part.width(), 3u);
    ASSERT_EQ(part.height(), 2u);
    EXPECT_EQ(part.size(), 12u);
    EXPECT_EQ(part.get(1, 0, 0), img.get(1, 1, 2));
    EXPECT_EQ(part.get(1, 2, 1), img.get(1, 3, 3));

    Image to = img.crop_to(1, 2, 4, 4);
    EXPECT_EQ(to.get(1, 2, 1), img.get(1, 3, 3));
    EXPECT_EQ(img.crop_to(3, 3).size(), 0u);
    // With two arguments just the columns are cut; the full height stays.
    Image columns = img.crop_to(2, 4);
    EXPECT_EQ(columns.width(), 2u);
    EXPECT_EQ(columns.height(), 4u);
}

TEST(ImageBuffer, NearestResizeAndMirror)
{
    Image img = numbered(8, 4, 2, 1);
    // At twice the size each source sample fills a 2 x 2 block, so output columns 0 and 1 both
    // read column 0.
    Image big = img.resize_to(8, 4);
    for (size_t y = 0; y < 4; y++)
        for (size_t x = 0; x < 8; x++)
            EXPECT_EQ(big.get(0, x, y), img.get(0, x / 2, y / 2));
    Image same(img);
    same.resize(8, 4);
    EXPECT_EQ(same.get(0, 7, 3), big.get(0, 7, 3));
    EXPECT_EQ(img.resize_to(0, 3).size(), 0u);

    // Odd sides leave a middle column and row that must map onto themselves when both directions
    // are mirrored.
    Image turned = numbered(16, 5, 3, 2);
    turned.mirror(true, true);
    Image source = numbered(16, 5, 3, 2);
    for (int c = 0; c < 2; c++)
        for (size_t y = 0; y < 3; y++)
            for (size_t x = 0; x < 5; x++)
                EXPECT_EQ(turned.get(c, x, y), source.get(c, 4 - x, 2 - y));
}

TEST(ImageBuffer, BilinearMaskResizeMarksEveryTouchedSample)
{
    Image mask(8, 5, 5, 1);
    mask.set(0, 2, 2, 255);
    Image out(mask);
    out.resize_bilinear(9, 9, true);
    // The step is (5 - 1) / 9, so the last output, 8, reads from 3.56 and its right neighbour is
    // still column 4. Outputs 3 to 6 fall between 1.33 and 2.67 and touch column 2, so a 4 x 4
    // block is marked 255 whatever the weights.
    const double rx = 4.0 / 9.0;
    for (size_t y = 0; y < 9; y++)
        for (size_t x = 0; x < 9; x++)
        {
            float sx = x * rx, sy = y * rx;
            int ix = (int)sx, iy = (int)sy;
            float fx = sx - ix, fy = sy - iy;
            // weight of sample (2, 2) in this output sample
            float w = (ix == 2 ? 1 - fx : ix == 1 ? fx : 0) * (iy == 2 ? 1 - fy : iy == 1 ? fy : 0);
            EXPECT_EQ(out.get(0, x, y), w > 0 ? 255 : 0) << x << "," << y;
        }
}

TEST(ImageBuffer, DepthAndChannelConversion)
{
    Image twelve(12, 2, 1, 1);
    twelve.set(0, 0, 0, 4095);
    twelve.set(0, 1, 0, 3);
    Image sixteen = twelve.to16bits();
    // Widening shifts the bits up rather than rescaling: 4095 << 4 is 65520, not 65535, and 3
    // becomes 48.
    EXPECT_EQ(sixteen.get(0, 0, 0), 65520);
    EXPECT_EQ(sixteen.get(0, 1, 0), 48);
    // A 12-bit image is not narrowed directly; it goes through to16bits() first, as the
    // sixteen-bit image does below.
    EXPECT_EQ(errorOf([&] { twelve.to8bits(); }).rfind("Error in to8bits() : Depth is 12", 0), 0u);
    Image eight(8, 1, 1, 1);
    eight.set(0, 255);
    EXPECT_EQ(eight.to16bits().get(0), 65280);
    EXPECT_EQ(sixteen.to8bits().get(0, 0, 0), 255);
    EXPECT_EQ(sixteen.to_depth(8).depth(), 8);
    EXPECT_EQ(eight.to_depth(16).depth(), 16);
    EXPECT_EQ(errorOf([] { Image().to16bits(); }).rfind("Error in to16bits() : Depth is 0", 0), 0u);

    Image grey_alpha = numbered(8, 3, 2, 2);
    Image ga(grey_alpha);
    // Two channels are grey and alpha. to_rgb() leaves them as they are, while to_rgba() repeats
    // the grey in three channels and moves the alpha to the fourth, where a later to_rgb() drops
    // it.
    ga.to_rgb();
    EXPECT_EQ(ga.channels(), 2);
    ga.to_rgba();
    ASSERT_EQ(ga.channels(), 4);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(ga.get(c, 2, 1), grey_alpha.get(0, 2, 1));
    EXPECT_EQ(ga.get(3, 2, 1), grey_alpha.get(1, 2, 1));
    ga.to_rgb();
    EXPECT_EQ(ga.channels(), 3);
    EXPECT_EQ(ga.get(2, 2, 1), grey_alpha.get(0, 2, 1));

    // The channel count must change even when there are no samples to move.
    Image no_pixels(8, 0, 0, 1);
    no_pixels.to_rgb();
    EXPECT_EQ(no_pixels.channels(), 3);
    no_pixels.to_rgba();
    EXPECT_EQ(no_pixels.channels(), 4);

    Image rgb = numbered(16, 3, 2, 3);
    rgb.to_rgba();
    // Added alpha is opaque at the image's own depth: 65535 here, 255 for the 8-bit image below.
    EXPECT_EQ(rgb.get(3, 1, 1), 65535);
    EXPECT_EQ(rgb.get(2, 1, 1), 211);
    Image grey = numbered(8, 3, 2, 1);
    grey.to_rgba();
    EXPECT_EQ(grey.get(1, 2, 1), 12);
    EXPECT_EQ(grey.get(3, 2, 1), 255);
}

TEST(ImageBuffer, SampleCopyChecksBothRanges)
{
    Image a(8, 4, 1, 1), b = numbered(8, 4, 1, 1), deep(16, 4, 1, 1);
    // Positions and length count samples: samples 2 and 3 of b land at 1 and 2 of a.
    corvane::image::imemcpy(a, 1, b, 2, 2);
    EXPECT_EQ(a.get(1), 2);
    EXPECT_EQ(a.get(2), 3);
    EXPECT_TRUE(startsWith(errorOf([&] { corvane::image::imemcpy(a, 0, deep, 0, 1); }),
                           "image::memcpy both images must be the same bit depth!"));
    // 3 + 2 is 5, one more than the four samples a has; the next check overruns b in the same way.
    EXPECT_TRUE(startsWith(errorOf([&] { corvane::image::imemcpy(a, 3, b, 0, 2); }),
                           "image::memcpy pos1 + px_size exceeds img1 size!"));
    EXPECT_TRUE(startsWith(errorOf([&] { corvane::image::imemcpy(a, 0, b, 3, 2); }),
                           "image::memcpy pos2 + px_size exceeds img2 size!"));
    // Offsets that would wrap the sum are refused too.
    EXPECT_THROW(corvane::image::imemcpy(a, SIZE_MAX, b, 0, 2), std::exception);
}
