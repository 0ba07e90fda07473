#pragma once

// Point operations on tones and colours, all in place: brightness and contrast; hue,
// saturation and lightness per hue range; white balance by percentiles; histogram
// equalisation; normalisation; linear inversion.
//
// Which planes an operation touches follows the channel roles (alpha last):
//   brightness_contrast: 1, 2 (alpha too), 3, first 3 of 4, all of more
//   hue_saturation:      needs at least 3; the first 3
//   white_balance, normalize, linear_invert: 1, first 1 of 2, 3, first 3 of 4, all of more
//   equalize per channel: 1, 2, 3, first 3 of 4 or more; equalize global: all planes
//
// Progress pointers, when not null, receive the fraction done (0 up to (n - 1) / n).

#include "image/image.h"

#include <nlohmann/json_fwd.hpp>

namespace corvane
{
    namespace image
    {
        void brightness_contrast(Image &img, float brightness, float contrast, float *progress = nullptr);

        // Hue ranges, used as indices: the master setting (added to every range), then the
        // six ranges centred on 0, 1, ... 5 sixths of the hue circle.
        enum HueRange
        {
            HUE_RANGE_ALL = 0,
            HUE_RANGE_RED = 1,
            HUE_RANGE_YELLOW = 2,
            HUE_RANGE_GREEN = 3,
            HUE_RANGE_CYAN = 4,
            HUE_RANGE_BLUE = 5,
            HUE_RANGE_MAGENTA = 6,
        };

        struct HueSaturation
        {
            double hue[7];        // 1.0 turns the hue by half a circle
            double saturation[7]; // -1 removes all saturation
            double lightness[7];  // -1 black, +1 white
            double overlap;       // percent of a range over which neighbours blend

            HueSaturation();
        };

        // {"hue": [7], "saturation": [7], "lightness": [7], "overlap": x}, master value first.
        void to_json(nlohmann::json &j, const HueSaturation &hs);

        double map_hue(HueSaturation hs, HueRange range, double hue);
        double map_hue_overlap(HueSaturation hs, HueRange primary, HueRange secondary, double hue, double primary_weight,
                               double secondary_weight);
        double map_saturation(HueSaturation hs, HueRange range, double saturation);
        double map_lightness(HueSaturation hs, HueRange range, double lightness);

        // HSL with every component 0..1; h is -1 for greys (hue undefined).
        void rgb_to_hsl(double r, double g, double b, double &h, double &s, double &l);
        double hsl_value(double m1, double m2, double hue_sixths);
        void hsl_to_rgb(double h, double s, double l, double &r, double &g, double &b);

        // Throws corvane_exception_t on images of fewer than 3 channels. Results are limited
        // to the sample range.
        void hue_saturation(Image &img, HueSaturation hs, float *progress = nullptr);

        // Percentile of ascending values at rank p × (n + 1) ÷ 100, interpolated between
        // neighbours and held at the ends; 0 when there are no values.
        int percentile(int *sorted, int count, float percent);

        // Stretches each colour plane so the low and high percentiles span the sample range.
        void white_balance(Image &img, float percent = 0.05f);
        void equalize(Image &img, bool per_channel = false);
        // Stretches the colour planes together (one factor) to the full sample range.
        void normalize(Image &img);
        void linear_invert(Image &img);
    } // namespace image
} // namespace corvane
