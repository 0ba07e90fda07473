#pragma once

// Colour look-up tables: images of height 1 whose columns are the entries, interpolated
// bilinearly from a few colour stops.

#include "image/image.h"

#include <vector>

namespace corvane
{
    namespace image
    {
        // data holds channels * points values, plane after plane (all stops of channel 0, then
        // channel 1, ...). T is unsigned char (8-bit table) or unsigned short (16-bit).
        template <typename T>
        Image create_lut(int channels, int width, int points, std::vector<T> data);

        // Blue, cyan, yellow, red over 256 entries.
        template <typename T>
        Image LUT_jet();
    } // namespace image
} // namespace corvane
