/*
 * Finds the ground position of a pixel by interpolating between control points of the same image
 * line. The constructor groups the points by line, sorts them by column and moves each line into
 * its own rotated and shifted coordinates, keeping the angles in lat_rotation and lon_shift.
 * get_position picks one line, interpolates there, then undoes the shift and the rotation, in that
 * order. The two sides must stay inverses of each other.
 */
#include "projection/raytrace/common/timestamp_line_gcps.h"
#include "projection/raytrace/description_numbers.h"

#include "common/geodetic/geodetic.h"
#include "core/exception.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace corvane
{
    namespace projection
    {
        namespace
        {
            using geodetic::DEG_TO_RAD;
            using geodetic::RAD_TO_DEG;

            // Corrects by one turn at most, so it serves for inputs up to 540 degrees either way:
            // 190 becomes -170, while 180 and -180 stay.
            double wrap_once(double lon)
            {
                if (lon > 180)
                    lon -= 360;
                if (lon < -180)
                    lon += 360;
                return lon;
            }
        } // namespace

        TimestampLineGCPsRaytracer::TimestampLineGCPsRaytracer(nlohmann::json description) : SatelliteRaytracer(description)
        {
            // Hides the base class's cfg: the [] lookups below insert null for a missing key, and
            // this way they alter only the local copy.
            nlohmann::json &cfg = description;
            if (cfg.contains("timestamps"))
                timestamps = cfg["timestamps"].get<std::vector<double>>();

            // Lines are gathered first: a gap or a wild line number is refused before
            // anything is allocated for the lines in between.
            std::map<int, std::vector<GCP>> by_line;
            const int count = description_int(cfg["gcp_cnt"], "gcp_cnt");
            for (int i = 0; i < count; i++)
            {
                // at() throws when gcps holds fewer entries than gcp_cnt; surplus entries are
                // ignored.
                nlohmann::json &entry = cfg["gcps"].at(i);
                GCP p;
                p.x = description_int(entry["x"], "x");
                p.y = description_int(entry["y"], "y");
                p.lat = entry["lat"].get<double>();
                p.lon = entry["lon"].get<double>();
                if (p.y < 0)
                    throw TESSARY_ERROR("GCP " + std::to_string(i) + " lies on line " + std::to_string(p.y) + ", before the image!");
                by_line[p.y].push_back(p);
            }
            if (!by_line.empty() && (size_t)by_line.rbegin()->first + 1 != by_line.size())
                throw TESSARY_ERROR("Needs at LEAST 2 GCPS per line!");
            gcp_lines.resize(by_line.size());
            for (auto &[y, points] : by_line)
                gcp_lines[y].points = std::move(points);

            for (auto &line : gcp_lines)
            {
                if (line.points.size() < 2)
                    throw TESSARY_ERROR("Needs at LEAST 2 GCPS per line!");
                // get_position relies on ascending columns to find its segment.
                std::sort(line.points.begin(), line.points.end(), [](const GCP &a, const GCP &b) { return a.x < b.x; });

                // Averages unit vectors, not angles, so that longitudes on both sides of the date
                // line do not cancel out.
                double mx = 0, my = 0, mz = 0;
                for (auto &p : line.points)
                {
                    const double lat = p.lat * DEG_TO_RAD, lon = p.lon * DEG_TO_RAD;
                    mx += std::cos(lat) * std::cos(lon);
                    my += std::cos(lat) * std::sin(lon);
                    mz += std::sin(lat);
                }
                const double n = (double)line.points.size();
                mx /= n, my /= n, mz /= n;
                const double c = std::atan2(mz, std::sqrt(mx * mx + my * my)) * RAD_TO_DEG;
                line.lat_rotation = c;
                if (c != 0)
                {
                    const double cr = c * DEG_TO_RAD;
                    for (auto &p : line.points)
                    {
                        const double lat = p.lat * DEG_TO_RAD, lon = p.lon * DEG_TO_RAD;
                        const double X = std::cos(lat) * std::cos(lon), Y = std::cos(lat) * std::sin(lon), Z = std::sin(lat);
                        // A turn about the Y axis by c; get_position uses the same formulas with
                        // the signs of the sine terms swapped.
                        const double Xr = X * std::cos(cr) - Z * std::sin(cr);
                        const double Zr = Z * std::cos(cr) + X * std::sin(cr);
                        p.lon = std::atan2(Y, Xr) * RAD_TO_DEG;
                        p.lat = std::atan2(Zr, std::sqrt(Xr * Xr + Y * Y)) * RAD_TO_DEG;
                    }
                }

                double sx = 0, sy = 0;
                for (auto &p : line.points)
                {
                    sx += std::cos(p.lat * DEG_TO_RAD) * std::cos(p.lon * DEG_TO_RAD);
                    sy += std::cos(p.lat * DEG_TO_RAD) * std::sin(p.lon * DEG_TO_RAD);
                }
                // Taking out the mean longitude lets a line across the date line interpolate
                // without a jump. Two points on the equator at 179 and -179 become -1 and 1;
                // halfway is 0, which shifts back to the date line, not to longitude 0.
                const double m = std::atan2(sy / n, sx / n) * RAD_TO_DEG;
                line.lon_shift = m;
                if (m != 0)
                    for (auto &p : line.points)
                        p.lon = wrap_once(p.lon - m);
            }
        }

        bool TimestampLineGCPsRaytracer::get_position(double x, double y, geodetic::geodetic_coords_t &pos, double *timestamp)
        {
            // Written as !(y >= 0) so that NaN is refused too.
            if (!(y >= 0) || y >= (double)gcp_lines.size() || !std::isfinite(x))
                return true;
            const size_t index = (size_t)std::floor(y);
            const GCPLine &line = gcp_lines[index];
            if (timestamp != nullptr && index < timestamps.size())
                *timestamp = timestamps[index];

            // The segment that brackets x; columns outside the points extend the first or
            // the last segment.
            const auto &pts = line.points;
            // The constructor guarantees two points, so pts[1] exists. With columns 0, 100 and
            // 200, x = 150 ends at b = 2 with t = 0.5, and x = 250 at b = 2 with t = 1.5.
            size_t b = 1;
            while (b + 1 < pts.size() && pts[b].x < x)
                b++;
            const GCP &pa = pts[b - 1], &pb = pts[b];
            const double t = (x - pa.x) / (double)(pb.x - pa.x);
            double lat = pa.lat + (pb.lat - pa.lat) * t;
            double lon = pa.lon + (pb.lon - pa.lon) * t;
            if (line.lon_shift != 0)
                lon = wrap_once(lon + line.lon_shift);
            // Two points of the pair in one column give no position, not a number.
            if (!std::isfinite(lat) || !std::isfinite(lon))
                return true;
            pos.lat = lat;
            pos.lon = lon;
            if (line.lat_rotation == 0)
                return false;

            // lat and lon are still in the line's rotated coordinates here, so the values just
            // stored in pos are replaced below.
            const double cr = line.lat_rotation * DEG_TO_RAD;
            const double la = lat * DEG_TO_RAD, lo = lon * DEG_TO_RAD;
            const double X = std::cos(la) * std::cos(lo), Y = std::cos(la) * std::sin(lo), Z = std::sin(la);
            const double Xb = X * std::cos(cr) + Z * std::sin(cr);
            const double Zb = Z * std::cos(cr) - X * std::sin(cr);
            pos.lon = std::atan2(Y, Xb) * RAD_TO_DEG;
            pos.lat = std::atan2(Zb, std::sqrt(Xb * Xb + Y * Y)) * RAD_TO_DEG;
            return false;
        }
    } // namespace projection
} // namespace corvane
