#pragma once

#include "dsp/bench/bench.h"
#include "image/image.h"

#include <string>
#include <vector>

namespace corvane
{
    namespace ndsp
    {
        // The results as one bar chart, 1024 × 1024 RGBA, 8 bits, opaque black background:
        // bar k (from 1) at x = k in list order with its own legend entry, x from 0 to n + 1,
        // y from 0 to a little above the highest rate.
        image::Image renderResults(std::vector<DSPBenchResult> results);

        // Writes an 8-bit RGB or RGBA image through the image writer (PNG rows unfiltered, for
        // speed). Throws when the image is not 8-bit RGB(A) or the file was not written.
        void saveBenchmarkChart(image::Image &img, const std::string &path);
    } // namespace ndsp
} // namespace corvane
