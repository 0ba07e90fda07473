#pragma once

// Expression composites: an image computed from an image product by evaluating a muparser
// expression once per pixel of a reference channel.
//
// Expression text: statements separated by ";", the last one being the expression proper.
// Spaces and line breaks are ignored anywhere. Before splitting, "{10.8um}" (any channel
// description get_channel_image_by_unitstr takes) is replaced by that channel's name.
// Earlier statements define:
//   name=anything(channel,unit,min,max)   a calibrated channel (unit may be "equalized")
//   name=lut(path)                        name(x, y, plane): a look-up table image (resource)
//   name=equp(path)                       name(plane): a whole-world plate carrée map (resource)
//   ref_channel=name                      the channel whose grid the output takes
//   name=text                             a macro: name becomes (text) in the expression
// Tokens: chNAME reads channel NAME; other identifiers name calibrated channels. Every token
// holds its sample divided by the sampled image's maximum (0..1). One to four comma-separated
// results become the output channels, each clamped to 0..1 and scaled to the output depth.

#include "image/image.h"
#include "products/image_product.h"

#include <string>
#include <vector>

namespace corvane
{
    namespace products
    {
        struct LutCfg
        {
            bool valid = false;
            std::string name;
            std::string path;
        };

        struct EqupCfg
        {
            bool valid = false;
            std::string name;
            std::string path;
        };

        // `progress` may be null. Pointing at the value -1 it asks for a check only: the
        // result is then empty and the value ends at 1 when the composite can be made.
        image::Image generate_expression_product_composite(ImageProduct *product, std::string expression, float *progress);

        // Whether the composite can be made from this product (channels present, calibration
        // available where the expression needs it).
        bool check_expression_product_composite(ImageProduct *product, std::string expression);
        // The same check, saying why not: empty when the composite can be made.
        std::string why_expression_product_composite_cannot_be_made(ImageProduct *product, std::string expression);

        // The unknown identifiers of `expression`, in the order the parser meets them, and
        // through `outputs` the number of results.
        std::vector<std::string> get_required_tokens(std::string expression, std::vector<LutCfg> luts, std::vector<EqupCfg> equps, int *outputs);

        // LUT function: sample (plane, row, column) of the LUT image at x, y in 0..1, as 0..1;
        // -1 without such a plane.
        double lutProcess(void *lut_image, double x, double y, double channel);
    } // namespace products
} // namespace corvane
