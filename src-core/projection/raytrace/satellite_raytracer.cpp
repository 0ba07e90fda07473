/*
 * Builds the raytracer that a JSON description asks for. If the description has a timestamp list,
 * it is filtered first, then expanded to one entry per image line and written back, so the
 * constructors receive treated times. The type string then picks a built-in class. For any other
 * type an event offers the description to handlers, and the first raytracer they append is
 * returned.
 */
#include "projection/raytrace/satellite_raytracer.h"
#include "projection/raytrace/description_numbers.h"

#include "core/event_bus.h"
#include "core/exception.h"
#include "projection/raytrace/common/timestamp_line_gcps.h"
#include "projection/raytrace/manual_line.h"
#include "projection/raytrace/normal_line.h"
#include "projection/raytrace/normal_per_ifov.h"
#include "projection/raytrace/timestamp_filtering.h"

namespace corvane
{
    namespace projection
    {
        namespace
        {
            // Longest line list an expansion may make: four million lines is a day of scanning
            // at fifty lines a second, beyond any instrument; a count from a damaged
            // description must not allocate (and propagate orbits) without bound.
            constexpr size_t MAX_EXPANDED_LINES = (size_t)1 << 22;
        } // namespace

        void try_interpolate_timestamps(std::vector<double> &timestamps, nlohmann::json &cfg)
        {
            if (!cfg.is_object() || !cfg.contains("interpolate_timestamps"))
                return;
            const int count = description_int(cfg["interpolate_timestamps"], "interpolate_timestamps");
            const float scan_time = description_float(cfg["interpolate_timestamps_scantime"], "interpolate_timestamps_scantime");
            const int lines = count > 0 ? count : 0;
            // Dividing the limit keeps the test itself from overflowing; an empty list is left out
            // because it would divide by zero.
            if (timestamps.size() != 0 && (size_t)lines > MAX_EXPANDED_LINES / timestamps.size())
                throw TESSARY_ERROR("Cannot expand " + std::to_string(timestamps.size()) + " timestamps to " + std::to_string(count) +
                                    " lines each!");
            // The scan time sits in the middle of its lines: a count of 4 with 0.5 s between lines
            // turns 100 into 99, 99.5, 100 and 100.5, and a count of 5 runs k from -2 to 2. A
            // count of zero or less leaves an empty list.
            const int half = lines / 2;
            std::vector<double> expanded;
            expanded.reserve(timestamps.size() * (size_t)lines);
            for (double t : timestamps)
                for (int k = -half; k < lines - half; k++)
                    expanded.push_back(t == -1 ? -1 : t + (double)((float)k * scan_time));
            timestamps = std::move(expanded);
        }

        std::shared_ptr<SatelliteRaytracer> get_satellite_raytracer(nlohmann::json cfg)
        {
            if (cfg.is_object() && cfg.contains("timestamps"))
            {
                std::vector<double> timestamps = cfg["timestamps"].get<std::vector<double>>();
                // The filter has to run before the expansion: it takes the expected duration as
                // entries times scan time, which holds only while there is one entry per scan.
                if (cfg.contains("timefilter"))
                    timestamps = timestamp_filtering::filter_timestamps_width_cfg(timestamps, cfg["timefilter"]);
                try_interpolate_timestamps(timestamps, cfg);
                cfg["timestamps"] = timestamps;
            }

            const std::string type = cfg["type"].get<std::string>();
            if (type == "normal_single_line")
                return std::make_shared<NormalLineRaytracer>(cfg);
            if (type == "normal_single_line_old")
                return std::make_shared<NormalLineRaytracerOld>(cfg);
            if (type == "manual_single_line_old")
                return std::make_shared<ManualLineRaytracerOld>(cfg);
            if (type == "normal_per_ifov_old")
                return std::make_shared<NormalPerIFOVRaytracerOld>(cfg);
            if (type == "gcps_timestamps_line")
                return std::make_shared<TimestampLineGCPsRaytracer>(cfg);

            // The event carries a reference to this local vector, so handlers have to append
            // before fire_event returns.
            std::vector<std::shared_ptr<SatelliteRaytracer>> raytracers;
            eventBus->fire_event<RequestSatelliteRaytracerEvent>({type, raytracers, nlohmann::ordered_json(cfg)});
            if (raytracers.empty())
                throw TESSARY_ERROR("Invalid satellite projection : " + type + "!");
            return raytracers[0];
        }
    } // namespace projection
} // namespace corvane
