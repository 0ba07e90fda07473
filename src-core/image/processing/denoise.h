#pragma once

// Neighbourhood filters against speckle noise and for smoothing, all in place, each channel
// plane on its own (except the adaptive despeckle, which moves whole pixels).

#include "image/image.h"

#include <cstdint>

namespace corvane
{
    namespace image
    {
        struct AdaptiveDespeckleConfig
        {
            int32_t filter_type = 0; // 0 adaptive radius, 1 recursive, other: fixed radius
            int32_t radius = 0;      // initial and largest window radius
            int32_t black_level = 0; // luminance 0..255 at or below which a pixel is dark
            int32_t white_level = 255; // luminance at or above which a pixel is bright
        };

        enum simple_mean_filter_mode_t : int32_t
        {
            MEAN_FILTER_SMOOTH = 0,
            MEAN_FILTER_SHARPEN = 1,
            MEAN_FILTER_EDGE = 2,
        };

        // Median of a sample and its four direct neighbours (the centre stands in for a missing
        // one), written back in scan order, so the neighbours above and to the left are
        // already filtered when a sample is.
        void median_blur(Image &img);

        // Kuwahara smoothing over the four 2 × 2 quadrants around each sample, the image
        // wrapping round like a torus; each sample takes the mean of the least spread quadrant.
        void kuwahara_filter(Image &img, float *progress = nullptr);

        // A sample more than `threshold` above its left or lower neighbour and above its right
        // neighbour becomes the mean of left and right (scan order, borders count as 0).
        void simple_despeckle(Image &img, int threshold = 10);

        // Replaces each pixel by a random pixel of the median luminance among the window's
        // pixels that are neither dark nor bright; in the adaptive mode the radius shrinks while
        // the window holds few dark and bright pixels and grows back otherwise.
        void adaptive_despeckle(Image &img, AdaptiveDespeckleConfig config, float *progress = nullptr);

        // Mean (0..1) of channel c over columns [x - r, x + r) and rows [y - r, y + r), cut at
        // the borders. A window left empty (radius below 1) gives the sample's own value.
        float mean_calc(const Image &img, int width, int height, int channel, int x, int y, int radius);

        // Box filter over the windows of mean_calc, in time independent of the radius (running
        // sums). Smooth gives the mean, sharpen 2v - mean, edge v - mean (negative differences
        // give 0); results are limited to the sample range. Radii below 1 count as 1; other
        // modes change nothing.
        void simple_mean_filter(Image &img, int radius, simple_mean_filter_mode_t mode, float *progress = nullptr);
    } // namespace image
} // namespace corvane
