#pragma once

// The built-in DSP benchmark: how many samples per second single processing blocks
// sustain on this machine, fed as fast as they take them. Cases are grouped in named
// categories; the results are drawn as one bar chart (plot_results.h).

#include "common/dsp/complex.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace ndsp
    {
        class Block;

        struct DSPBenchResult
        {
            std::string label; // the case name, " - " and the rate text; shown in the chart legend
            double rate;       // samples per second, already scaled by the case's rate factor
        };

        // The rate as the chart and the log show it ("12.5 MS/s").
        std::string formatBenchRate(double rate);

        // Times one flowgraph block that has not been started: its input 0 (of T) is fed the
        // test ramp, 32768 samples a buffer, for `duration_s` seconds (none at all when 0 or
        // less), and its output 0 is drained. The rate is the output samples counted between
        // the start and the last output buffer, per second, times `rate_factor` (a decimator
        // reports its input rate when given its decimation). The block must end on a
        // terminator and forward one on output 0; it is left stopped.
        // Throws, after stopping everything it started, when the block cannot be wired or
        // started or fails while it runs: a failed block yields no rate.
        template <typename T>
        DSPBenchResult benchmarkNDSPBlock(std::shared_ptr<Block> block, double duration_s, std::string name, double rate_factor);

        extern template DSPBenchResult benchmarkNDSPBlock<complex_t>(std::shared_ptr<Block>, double, std::string, double);
        extern template DSPBenchResult benchmarkNDSPBlock<float>(std::shared_ptr<Block>, double, std::string, double);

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
