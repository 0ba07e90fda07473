#pragma once

// Removal of implausible line timestamps. A rejected entry becomes -1 (no time), so the list
// keeps its length and each entry stays on its image line.

#include <nlohmann/json.hpp>
#include <vector>

namespace corvane
{
    namespace timestamp_filtering
    {
        // Rejects every entry farther than max_distance seconds from the median of the list,
        // not after the previous examined entry, or more than max_step seconds after it.
        // Distances are counted in whole seconds (truncated). The first valid entry has no
        // predecessor and is only held against the median.
        std::vector<double> filter_timestamps_simple(std::vector<double> timestamps, double max_distance, double max_step);

        // Applies a "timefilter" object: {"type": "simple", "scan_time": s, "max_diff": s,
        // "margin": fraction (1.5)} runs the simple filter with max_distance = (0.5 + margin)
        // times the expected duration of the list; any other type returns the list as it is.
        std::vector<double> filter_timestamps_width_cfg(std::vector<double> timestamps, nlohmann::json cfg);
    } // namespace timestamp_filtering
} // namespace corvane
