/*
 * Maps pixels of line scanners to the ground, with one satellite state per image line. The
 * constructors read the scan settings first and then query the orbit once for each line that has a
 * time, so a pixel lookup only picks its line's stored state, derives the pointing angles from the
 * column and traces a ray. One raytracer works from raw state vectors, the other from the
 * sub-satellite point and heading kept in GroundTrack. A true result means the pixel has no
 * position.
 */
#include "projection/raytrace/normal_line.h"
#include "projection/raytrace/description_numbers.h"

#include "common/geodetic/earth_raytrace.h"
#include "core/config_value.h"

#include <cmath>

namespace corvane
{
    namespace projection
    {
        namespace
        {
            double optional_number(const nlohmann::json &cfg, const char *key)
            {
                // The key is tested first because at() throws for a missing one.
                return cfg.contains(key) ? getValueOrDefault<double>(cfg.at(key), 0.0) : 0.0;
            }
            bool optional_flag(const nlohmann::json &cfg, const char *key, bool fallback)
            {
                return cfg.contains(key) ? getValueOrDefault<bool>(cfg.at(key), fallback) : fallback;
            }
        } // namespace

        // The three required keys are read with operator[], which inserts a null for a missing
        // key; converting that null then throws the library's type error. This is why cfg is not
        // const.
        void LineScanSettings::read(nlohmann::json &cfg)
        {
            timestamps = cfg["timestamps"].get<std::vector<double>>();
            image_width = description_int(cfg["image_width"], "image_width");
            scan_angle = description_float(cfg["scan_angle"], "scan_angle");
            timestamp_offset = optional_number(cfg, "timestamp_offset");
            invert_scan = optional_flag(cfg, "invert_scan", false);
            rotate_yaw = optional_flag(cfg, "rotate_yaw", false);
            roll_offset = narrow_to_float(optional_number(cfg, "roll_offset"));
            pitch_offset = narrow_to_float(optional_number(cfg, "pitch_offset"));
            yaw_offset = narrow_to_float(optional_number(cfg, "yaw_offset"));
            yaw_offset_asc = narrow_to_float(optional_number(cfg, "yaw_offset_asc"));
            yaw_offset_des = narrow_to_float(optional_number(cfg, "yaw_offset_des"));
        }

        long LineScanSettings::line_of(double y, double *timestamp) const
        {
            if (!(y >= 0) || y >= (double)timestamps.size())
                return -1;
            const long i = (long)std::floor(y);
            if (!has_time(timestamps[i]))
                return -1;
            // The time is written without timestamp_offset, and before any ray is traced, so a
            // caller may receive a time for a pixel that then misses the Earth.
            if (timestamp != nullptr)
                *timestamp = timestamps[i];
            return i;
        }

        NormalLineRaytracer::NormalLineRaytracer(nlohmann::json description) : SatelliteRaytracerSatTrack(description)
        {
            scan.read(description);
            sat_positions.resize(scan.timestamps.size());
            sat_ascendings.resize(scan.timestamps.size());
            predict_position nowhere{};
            // A NaN position keeps such a line from ever yielding a ground point, where a zeroed
            // state would look like a real one.
            nowhere.position[0] = nowhere.position[1] = nowhere.position[2] = NAN;
            for (size_t j = 0; j < scan.timestamps.size(); j++)
            {
                // The skipped entry keeps its initial value, which is never used because line_of
                // refuses the same line.
                if (!has_time(scan.timestamps[j]))
                    continue;
                const double t = scan.timestamps[j] + scan.timestamp_offset;
                // Beyond the orbit's span the line is traced nowhere (and so fails).
                if (!orbit_covers(t) || !orbit_covers(t + 1))
                {
                    sat_positions[j] = nowhere;
                    continue;
                }
                const geodetic::geodetic_coords_t p1 = sat_tracker->get_sat_position_at(t);
                const geodetic::geodetic_coords_t p2 = sat_tracker->get_sat_position_at(t + 1);
                sat_positions[j] = sat_tracker->get_sat_position_at_raw(t);
                sat_ascendings[j] = p1.lat < p2.lat;
            }
        }

        bool NormalLineRaytracer::get_position(double x, double y, geodetic::geodetic_coords_t &pos, double *timestamp)
        {
            const long i = scan.line_of(y, timestamp);
            if (i < 0)
                return true;
            const double f = scan.scan_fraction(x);
            geodetic::euler_coords_t attitude;
            if (!scan.rotate_yaw)
            {
                // With 2048 columns and a scan angle of 110, column 0 has f = -0.5 and rolls by
                // -55, column 1024 by 0. Inverting the scan makes column 0 roll by +55. The roll
                // offset is added afterwards and keeps its sign.
                const double s = scan.invert_scan ? -1 : 1;
                attitude.roll = f * s * scan.scan_angle + scan.roll_offset;
                attitude.pitch = scan.pitch_offset;
                attitude.yaw = scan.yaw_offset;
            }
            else
            {
                // The sign is the opposite of the roll case: the same column 0 turns by +55
                // without inversion.
                const double s = scan.invert_scan ? 1 : -1;
                double base = scan.yaw_offset;
                // One nonzero value is enough to replace yaw_offset on all lines. With 5 for
                // ascending and 0 for descending, descending lines use 0 and not yaw_offset.
                if (scan.yaw_offset_asc != 0 || scan.yaw_offset_des != 0)
                    base = sat_ascendings[i] ? scan.yaw_offset_asc : scan.yaw_offset_des;
                attitude.roll = scan.roll_offset;
                attitude.pitch = scan.pitch_offset;
                attitude.yaw = f * s * scan.scan_angle + base;
            }
            const predict_position &state = sat_positions[i];
            geodetic::geodetic_coords_t ground;
            const bool missed = geodetic::raytrace_to_earth(state.time, state.position, state.velocity, attitude, ground);
            // The position is written on a miss as well, so it is meaningful only when the result
            // is false.
            pos = ground.toDegs();
            return missed;
        }

        // Reads the tracker and the orbit's span from the source, whose base class must therefore
        // be constructed already. The three lists are reset to the length of timestamps and share
        // its index.
        void GroundTrack::compute(const SatelliteRaytracerSatTrack &source, const std::vector<double> &timestamps, double offset)
        {
            SatelliteTracker &tracker = *source.sat_tracker;
            sat_positions.assign(timestamps.size(), geodetic::geodetic_coords_t());
            sat_directions.assign(timestamps.size(), 0.0);
            sat_ascendings.assign(timestamps.size(), false);
            for (size_t j = 0; j < timestamps.size(); j++)
            {
                if (!has_time(timestamps[j]))
                    continue;
                const double t = timestamps[j] + offset;
                // Beyond the orbit's span the line is traced nowhere (and so fails).
                if (!source.orbit_covers(t) || !source.orbit_covers(t + 1))
                {
                    sat_positions[j] = geodetic::geodetic_coords_t(NAN, NAN, NAN);
                    continue;
                }
                const geodetic::geodetic_coords_t p1 = tracker.get_sat_position_at(t);
                const geodetic::geodetic_coords_t p2 = tracker.get_sat_position_at(t + 1);
                sat_positions[j] = p1;
                // The azimuth at p1 of the way to p2: where the ground track heads at t.
                sat_directions[j] = geodetic::vincentys_inverse(p2, p1, 1e-13).reverse_azimuth * geodetic::RAD_TO_DEG;
                sat_ascendings[j] = p1.lat < p2.lat;
            }
        }

        bool trace_ground_track(const geodetic::geodetic_coords_t &satellite, const geodetic::euler_coords_t &attitude,
                                geodetic::geodetic_coords_t &pos)
        {
            geodetic::geodetic_coords_t ground;
            const bool missed = geodetic::raytrace_to_earth_old(satellite, attitude, ground);
            pos = ground.toDegs();
            return missed;
        }

        NormalLineRaytracerOld::NormalLineRaytracerOld(nlohmann::json description) : SatelliteRaytracerSatTrack(description)
        {
            // The track is computed from the timestamps and offset that read fills in, so the
            // order matters.
            scan.read(description);
            track.compute(*this, scan.timestamps, scan.timestamp_offset);
        }

        bool NormalLineRaytracerOld::get_position(double x, double y, geodetic::geodetic_coords_t &pos, double *timestamp)
        {
            const long i = scan.line_of(y, timestamp);
            if (i < 0)
                return true;
            const double f = scan.scan_fraction(x);
            const bool ascending = track.sat_ascendings[i];
            // The offset changes sign on ascending lines here, whereas NormalLineRaytracer applies
            // it unchanged. An offset of 2 becomes -2 going north and stays 2 going south.
            float base = ascending ? -scan.yaw_offset : scan.yaw_offset;
            // The separate offsets count only when scanning in yaw, and the ascending one is
            // negated like the common one.
            if (scan.rotate_yaw && (scan.yaw_offset_asc != 0 || scan.yaw_offset_des != 0))
                base = ascending ? -scan.yaw_offset_asc : scan.yaw_offset_des;
            // The ray's yaw is this base minus the line's heading, so a heading of 0 with no
            // offset gives 90.
            const float heading_base = base + 90;
            geodetic::euler_coords_t attitude;
            attitude.roll = scan.roll_offset;
            attitude.pitch = scan.pitch_offset;
            if (!scan.rotate_yaw)
            {
                const double s = scan.invert_scan ? -1 : 1;
                attitude.roll = f * s * scan.scan_angle + scan.roll_offset;
                attitude.yaw = heading_base - track.sat_directions[i];
            }
            else
            {
                const double s = scan.invert_scan ? 1 : -1;
                // The scan term is subtracted here. For column 0 of the example with 2048 columns
                // and 110 degrees, f * s is 0.5 and a heading of 0 with no offset gives 90 - 55 =
                // 35.
                attitude.yaw = heading_base - track.sat_directions[i] - f * s * scan.scan_angle;
            }
            return trace_ground_track(track.sat_positions[i], attitude, pos);
        }
    } // namespace projection
} // namespace corvane
