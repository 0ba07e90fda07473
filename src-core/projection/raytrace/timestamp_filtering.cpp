/*
 * Replaces implausible timestamps by -1 in one pass over the list. The configured entry point
 * derives a distance limit from the list's length and scan time, then hands over to the simple
 * filter, which holds each entry that has a time against the median and against its predecessor.
 */
#include "projection/raytrace/timestamp_filtering.h"

#include "utils/strings.h"

#include <cmath>

namespace corvane
{
    namespace timestamp_filtering
    {
        std::vector<double> filter_timestamps_simple(std::vector<double> timestamps, double max_distance, double max_step)
        {
            std::vector<double> filtered = timestamps;
            const double median = get_median(timestamps);
            // Differences are whole seconds, taken in double precision: times decades apart
            // (or garbage) must count as far, never wrap around an integer range.
            auto whole_seconds = [](double d) { return std::fabs(std::trunc(d)); };
            double previous = -1;
            bool have_previous = false;
            for (size_t i = 0; i < timestamps.size(); i++)
            {
                const double t = timestamps[i];
                if (t == -1)
                    continue;
                bool bad = !std::isfinite(t) || whole_seconds(median - t) > max_distance;
                if (!bad && have_previous)
                    bad = previous >= t || whole_seconds(previous - t) > max_step;
                if (bad)
                    filtered[i] = -1;
                // A rejected time becomes the predecessor too. With max_step 10 and a wide
                // max_distance, the run 100, 500, 101, 102 loses 500 for the jump and 101 for
                // going backwards, while 102 is kept.
                previous = t;
                have_previous = true;
            }
            return filtered;
        }

        std::vector<double> filter_timestamps_width_cfg(std::vector<double> timestamps, nlohmann::json cfg)
        {
            const std::string type = cfg["type"].get<std::string>();
            if (type != "simple")
                return timestamps;
            const double scan_time = cfg["scan_time"].get<double>();
            const double max_diff = cfg["max_diff"].get<double>();
            const double margin = cfg.contains("margin") ? cfg["margin"].get<double>() : 1.5;
            // For 100 entries 2 s apart the duration is 200 s, and the default margin gives a
            // limit of 100 + 300 = 400 s from the median.
            const double duration = (double)timestamps.size() * scan_time;
            return filter_timestamps_simple(timestamps, 0.5 * duration + margin * duration, max_diff);
        }
    } // namespace timestamp_filtering
} // namespace corvane
