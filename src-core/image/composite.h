#pragma once

// Images laid out in a grid, and several 16-bit images blended into one.

#include "image/image.h"

#include <functional>
#include <vector>

namespace corvane
{
    namespace image
    {
        // columns x rows grid of the tiles producer(0 .. count - 1), sized after tile 0.
        Image make_manyimg_composite(int columns, int rows, int count, std::function<Image(int)> producer);

        // Averages 16-bit images: weighted by alpha when all are RGBA, else the mean of the
        // non-zero samples (zero counts as no data). Size is the smallest of all inputs.
        Image blend_images(std::vector<Image> &images);

        // image2 laid over image1 with the given opacity (16-bit images).
        Image merge_images_opacity(Image &image1, Image &image2, float opacity);
    } // namespace image
} // namespace corvane
