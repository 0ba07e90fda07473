/*
 * Maps pixels to the ground for an instrument whose scan is made of fields of view, each a small
 * block of pixels with its own timestamp. A pixel is split into its scan, its field of view and
 * its place inside that block. The first two select the time and the ground-track entry, while
 * field of view and place together set roll and pitch.
 */
#include "projection/raytrace/normal_per_ifov.h"
#include "projection/raytrace/description_numbers.h"

#include "core/config_value.h"
#include "core/exception.h"

#include <cmath>

namespace corvane
{
    namespace projection
    {
        NormalPerIFOVRaytracerOld::NormalPerIFOVRaytracerOld(nlohmann::json cfg) : SatelliteRaytracerSatTrack(cfg)
        {
            auto optional_number = [&](const char *key, double fallback)
            { return cfg.contains(key) ? getValueOrDefault<double>(cfg.at(key), fallback) : fallback; };
            timestamps = cfg["timestamps"].get<std::vector<double>>();
            image_width = description_int(cfg["image_width"], "image_width");
            // Without a total angle, the fields of view are taken to lie side by side: 30 of 3.3
            // degrees make 99.
            if (cfg.contains("scan_angle"))
                scan_angle = description_float(cfg["scan_angle"], "scan_angle");
            else
                scan_angle = (float)description_int(cfg["ifov_count"], "ifov_count") * description_float(cfg["ifov_x_scan_angle"], "ifov_x_scan_angle");
            timestamp_offset = optional_number("timestamp_offset", 0);
            invert_scan = cfg.contains("invert_scan") ? getValueOrDefault<bool>(cfg["invert_scan"], false) : false;
            roll_offset = narrow_to_float(optional_number("roll_offset", 0));
            pitch_offset = narrow_to_float(optional_number("pitch_offset", 0));
            yaw_offset = narrow_to_float(optional_number("yaw_offset", 0));
            ifov_y_size = description_int(cfg["ifov_y_size"], "ifov_y_size");
            ifov_x_size = description_int(cfg["ifov_x_size"], "ifov_x_size");
            ifov_count = description_int(cfg["ifov_count"], "ifov_count");
            ifov_x_scan_angle = description_float(cfg["ifov_x_scan_angle"], "ifov_x_scan_angle");
            ifov_y_scan_angle = description_float(cfg["ifov_y_scan_angle"], "ifov_y_scan_angle");
            // Every pixel is divided by these: a field of view of no size has no pixels.
            if (ifov_y_size < 1 || ifov_x_size < 1 || ifov_count < 1)
                throw TESSARY_ERROR("IFOV sizes and count must be at least 1!");
            track.compute(*this, timestamps, timestamp_offset);
        }

        bool NormalPerIFOVRaytracerOld::get_position(double x, double y, geodetic::geodetic_coords_t &pos, double *timestamp)
        {
            const long W = image_width, C = ifov_count, H = ifov_y_size, X = ifov_x_size;
            const long n = (long)timestamps.size();
            // The integer division drops an incomplete last scan. With 65 timestamps, 30 per scan
            // and 2 rows each, only rows below 2 * 2 = 4 are accepted.
            if (!(y >= 0) || y >= (double)(H * (n / C)))
                return true;
            // Columns are mirrored unless invert_scan is set: of 120 columns, column 0 is handled
            // as 119.
            const double xs = invert_scan ? x : (double)(W - 1) - x;
            // Refuses NaN and huge columns before the conversions to integers below.
            if (!(std::fabs(xs) < 1e15))
                return true;
            const long c = (long)(xs / X), s = (long)(y / H);
            // Timestamps run through one scan after another. With 30 fields of 4 by 2 pixels, x =
            // 0 and y = 5 give xs = 119, c = 29, s = 2 and entry 89.
            const long e = s * C + c;
            if (e < 0 || e >= n || !has_time(timestamps[e]))
                return true;
            if (timestamp != nullptr)
                *timestamp = timestamps[e];

            // For c = 29 of 30 and 99 degrees this is -(14 / 30 * 99) = -46.2. A single field of
            // view points straight ahead, since the formula would put it half the scan angle off.
            const double m = C == 1 ? 0.0 : -(((double)c - 0.5 * C) / C * scan_angle);
            const long u = (long)xs % X, v = (long)std::floor(y) % H;
            const long hx = X / 2, hy = H / 2;
            geodetic::euler_coords_t attitude;
            // In the same example u = 3 and hx = 2, so a quarter of ifov_x_scan_angle is taken off
            // the roll.
            attitude.roll = m - ((double)(u - hx) / X) * ifov_x_scan_angle + roll_offset;
            // Rows are counted from the bottom of the block: with H = 2, row 0 gives pitch_offset
            // itself and row 1 adds half of ifov_y_scan_angle.
            attitude.pitch = pitch_offset - ((double)((H - 1 - v) - hy) / H) * ifov_y_scan_angle;
            const float base = track.sat_ascendings[e] ? -yaw_offset : yaw_offset;
            const float heading_base = base + 90;
            attitude.yaw = heading_base - track.sat_directions[e];
            return trace_ground_track(track.sat_positions[e], attitude, pos);
        }
    } // namespace projection
} // namespace corvane
