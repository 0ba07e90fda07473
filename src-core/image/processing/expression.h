#pragma once

// Images computed pixel by pixel from named input images and a muparser expression, such
// as a band ratio or a false-colour combination.

#include "image/image.h"

#include <string>
#include <vector>

namespace corvane
{
    namespace image
    {
        // One named input. An image of one channel gives the variable `name`; an image of c
        // channels splits `name` at commas, and channel k without a name of its own becomes
        // name_<k + 1> ("rgb" on three channels: rgb, rgb_2, rgb_3). Each variable holds the
        // current pixel's sample ÷ the image's maximum value.
        struct ExpressionChannel
        {
            std::string name;
            Image *image = nullptr; // not owned
            double values[4] = {0, 0, 0, 0};
        };

        // Evaluates `expression` once per pixel over the channels (all of one size) and
        // returns an image of 1 to 4 channels, one per comma-separated result, each result
        // limited to 0..1 (not-a-number and infinities give 0) and scaled to the deepest input
        // depth. The output's "proj_cfg" is that of the last input that has one, else null.
        // Throws corvane_exception_t for an empty list, a missing image, an image of more than
        // four channels, unequal sizes, more than four results, and with muparser's own message
        // for errors in the expression.
        Image generate_image_expression(std::vector<ExpressionChannel> channels, std::string expression);
    } // namespace image
} // namespace corvane
