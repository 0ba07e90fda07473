#pragma once

// Display pixels: one 32-bit word per pixel, red in the low byte, then green, blue and
// alpha, rows top to bottom without gaps (bytes R, G, B, A in memory on little-endian hosts).

#include "image/image.h"

#include <cstdint>

namespace corvane
{
    namespace image
    {
        // out holds width * height words. Images of 1 to 4 channels are converted; others leave
        // out untouched.
        void image_to_rgba(const Image &img, uint32_t *out);
    } // namespace image
} // namespace corvane
