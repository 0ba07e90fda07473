#pragma once

// Geometry between whole images: quarter turns, and the translation between two channels
// measured by phase correlation (used to align the channels of a product).

#include "image/image.h"

namespace corvane
{
    namespace image
    {
        // Turns the image clockwise by 0, 90, 180 or 270 degrees; the metadata stays. Any
        // other angle throws corvane_exception_t "Invalid image rotation angle <angle>" and
        // leaves the image as it was.
        void rotate(Image &img, int angle);

        // Displacement of `first` relative to `second`, to a fraction of a pixel: when first
        // equals second moved right by sx columns and down by sy rows, the result is (sx, sy),
        // wrapped into (-size / 2, size / 2]. Returns 0 on success and 1, writing nothing, when
        // the images differ in depth or size, are not single-channel, or are narrower or lower
        // than 2 pixels. Plans and work arrays are kept per thread between calls of one size.
        int correlate_fft2d(const Image &first, const Image &second, double &shift_x, double &shift_y);
    } // namespace image
} // namespace corvane
