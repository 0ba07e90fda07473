/*
 * Maps pixels to the ground for a scan whose roll and pitch are looked up per column in a table.
 * The constructor builds the spline over that table and the ground track of all lines;
 * get_position then only combines the two, so both must be complete before the first query.
 */
#include "projection/raytrace/manual_line.h"
#include "projection/raytrace/description_numbers.h"

#include "core/config_value.h"

#include <cmath>
#include <string>

namespace corvane
{
    namespace projection
    {
        ManualLineRaytracerOld::ManualLineRaytracerOld(nlohmann::json cfg) : SatelliteRaytracerSatTrack(cfg)
        {
            auto optional_number = [&](const char *key) { return cfg.contains(key) ? getValueOrDefault<double>(cfg.at(key), 0.0) : 0.0; };
            timestamps = cfg["timestamps"].get<std::vector<double>>();
            image_width = description_int(cfg["image_width"], "image_width");
            yaw_offset = optional_number("yaw_offset");
            timestamp_offset = optional_number("timestamp_offset");
            yaw_swap = cfg.contains("yaw_swap") ? getValueOrDefault<bool>(cfg["yaw_swap"], true) : true;

            // Every point lies on the diagonal (column, column): the spline then interpolates
            // piecewise linearly between neighbouring table columns.
            angle_spline = std::make_shared<VizGeorefSpline2D>(2);
            if (cfg.contains("points"))
                for (auto &[key, value] : cfg["points"].items())
                {
                    // The key is the column as text, and std::stoi throws when it does not start
                    // with a number.
                    const double column = std::stoi(key);
                    const double angles[2] = {value[0].get<double>(), value[1].get<double>()};
                    angle_spline->add_point(column, column, angles);
                }
            // Solving has to follow the last add_point and precede any get_point.
            angle_spline->solve();
            track.compute(*this, timestamps, timestamp_offset);
        }

        bool ManualLineRaytracerOld::get_position(double x, double y, geodetic::geodetic_coords_t &pos, double *timestamp)
        {
            if (x >= image_width)
                return true;
            // Written as a negation so that a NaN row is refused too.
            if (!(y >= 0) || y >= (double)timestamps.size())
                return true;
            const size_t i = (size_t)std::floor(y);
            if (!has_time(timestamps[i]))
                return true;
            if (timestamp != nullptr)
                *timestamp = timestamps[i];
            double angles[2];
            // The query uses x for both coordinates because the table's points lie on that
            // diagonal.
            angle_spline->get_point(x, x, angles);
            // With an offset of 3 and a heading of 350, an ascending line gets -3 + 90 - 350 =
            // -263 when yaw_swap is set and -257 when it is not.
            const double base = yaw_swap && track.sat_ascendings[i] ? -yaw_offset : yaw_offset;
            geodetic::euler_coords_t attitude(angles[0], angles[1], (base + 90) - track.sat_directions[i]);
            return trace_ground_track(track.sat_positions[i], attitude, pos);
        }
    } // namespace projection
} // namespace corvane
