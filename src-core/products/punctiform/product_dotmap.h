#pragma once

// One channel of a punctiform product drawn as a world map in plate carrée: a dot per sample
// (optionally over the world map picture) or every pixel near a sample filled with its grey.
// Both carry the whole-globe "equirec" projection description in their metadata.

#include "image/image.h"
#include "products/punctiform_product.h"

#include <string>

namespace corvane
{
    namespace products
    {
        // With `background`, over the resource "maps/nasa.jpg" (resized to width x height
        // unless either is -1); otherwise on a black 8-bit RGB image.
        image::Image generate_dotmap_product_image(PunctiformProduct *product, std::string channel, int width, int height, int dot_size, bool background,
                                                   bool unused, double min, double max, float *progress);

        // Every pixel less than 5 pixels from a sample takes the grey of the nearest (the
        // earliest of equally near ones). At most 400 x 400.
        image::Image generate_fillmap_product_image(PunctiformProduct *product, std::string channel, int width, int height, double min, double max,
                                                    float *progress);

        // Pixel of a place on a width x height plate carrée map; latitude -90 lands on the
        // last row.
        void equirectangularPixel(double lat, double lon, int width, int height, int &x, int &y);
    } // namespace products
} // namespace corvane
