#pragma once

// The pattern every reference file in tests/data/image_io follows (see make_fixtures.sh),
// and small helpers shared by the image file tests.

#include "image/image.h"
#include "image/io/image_io.h"

#include <cstdint>
#include <string>

namespace image_io_test
{
    constexpr int fixture_width = 37;
    constexpr int fixture_height = 21;

    inline int pattern8(int c, int x, int y) { return (x * 7 + y * 13 + c * 50) & 255; }
    inline int pattern16(int c, int x, int y) { return (x * 2111 + y * 1597 + c * 10007) & 65535; }
    inline int pattern12(int x, int y) { return (x * 97 + y * 131) % 4096; }

    inline std::string fixture(const std::string &name) { return std::string(TESSARY_TEST_DATA_DIR) + "/image_io/" + name; }

    // An image of the pattern at the given depth (8 or 16) and channel count.
    inline corvane::image::Image patterned(int depth, int channels, int w = fixture_width, int h = fixture_height)
    {
        corvane::image::Image img(depth, w, h, channels);
        for (int c = 0; c < channels; c++)
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    img.set(c, x, y, depth == 8 ? pattern8(c, x, y) : pattern16(c, x, y));
        return img;
    }

    // The first (c, x, y) where the two images differ, or "" when they hold the same samples.
    inline std::string firstDifference(const corvane::image::Image &a, const corvane::image::Image &b)
    {
        if (a.width() != b.width() || a.height() != b.height() || a.channels() != b.channels() || a.depth() != b.depth())
            return "shape " + std::to_string(a.width()) + "x" + std::to_string(a.height()) + "x" + std::to_string(a.channels()) + "@" +
                   std::to_string(a.depth()) + " vs " + std::to_string(b.width()) + "x" + std::to_string(b.height()) + "x" +
                   std::to_string(b.channels()) + "@" + std::to_string(b.depth());
        for (int c = 0; c < a.channels(); c++)
            for (size_t y = 0; y < a.height(); y++)
                for (size_t x = 0; x < a.width(); x++)
                    if (a.get(c, x, y) != b.get(c, x, y))
                        return "(" + std::to_string(c) + "," + std::to_string(x) + "," + std::to_string(y) + "): " +
                               std::to_string(a.get(c, x, y)) + " vs " + std::to_string(b.get(c, x, y));
        return "";
    }

    inline bool isEmpty(const corvane::image::Image &img) { return img.size() == 0; }

    // Lowers the decode limit for one test.
    struct ScopedDecodeLimit
    {
        size_t saved = corvane::image::max_decoded_bytes();
        explicit ScopedDecodeLimit(size_t bytes) { corvane::image::set_max_decoded_bytes(bytes); }
        ~ScopedDecodeLimit() { corvane::image::set_max_decoded_bytes(saved); }
    };
} // namespace image_io_test
