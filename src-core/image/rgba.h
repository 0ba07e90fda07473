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

        // Planar samples (`channels` planes of `plane` samples each; 1 grey, 2 grey and
        // alpha, 3 RGB, 4 RGBA) to display pixels: 8-bit samples as they are, 16-bit ones by
        // their high byte. Other channel counts leave out untouched. src and out must not
        // overlap.
        void planar_to_rgba(const uint8_t *src, size_t plane, int channels, uint32_t *out);
        void planar_to_rgba(const uint16_t *src, size_t plane, int channels, uint32_t *out);
    } // namespace image
} // namespace corvane
