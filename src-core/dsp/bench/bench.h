#pragma once

// The built-in DSP benchmark: how many samples per second single processing blocks
// sustain on this machine, fed as fast as they take them. Cases are grouped in named
// categories; the results are drawn as one bar chart (plot_results.h).

#include <string>
#include <vector>

namespace corvane
{
    namespace ndsp
    {
        struct DSPBenchResult
        {
            std::string label; // the case name, " - " and the rate text; shown in the chart legend
            double rate;       // samples per second, already scaled by the case's rate factor
        };

        // The rate as the chart and the log show it ("12.5 MS/s").
        std::string formatBenchRate(double rate);

        // The category names, in the order they run.
        std::vector<std::string> getBenchCategories();

        // Whether `category` is asked for: an empty request asks for every category. Exact,
        // case-sensitive match.
        bool catReq(const std::vector<std::string> &requested, const std::string &category);

        // Runs every case of every requested category in the fixed order, one at a time, and
        // returns one result per case in run order. Names that are not categories are
        // ignored. Each case is timed for `case_seconds` (10 by default, about 10 s a case).
        std::vector<DSPBenchResult> runBenchmarks(std::vector<std::string> requested, double case_seconds = 10.0);
    } // namespace ndsp
} // namespace corvane
