/*
 * Fits thin plate splines between image pixels and latitude/longitude from ground control points.
 * LatLonTpsProjHelper picks a shifted frame with gcp_frame, fits its splines there, and applies
 * the same shifts to positions going in and the opposite ones to positions coming out.
 * TPSTransform fits the unshifted degrees and can solve its two directions at the same time. Both
 * pass their points through GcpDuplicateFilter first.
 */
#include "projection/tps_helpers.h"

#include "core/logger.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace corvane
{
    namespace warp
    {
        // Wraps once, which is enough while lon and shift each lie within -180..180: 170 + 30 =
        // 200 becomes -160. A shift of 0 returns lon as it came, unwrapped.
        double lon_shift(double lon, double shift)
        {
            if (shift == 0)
                return lon;
            double r = lon + shift;
            if (r > 180)
                r -= 360;
            if (r < -180)
                r += 360;
            return r;
        }

        // Turns the position about the axis through latitude 0, longitude 90, so longitude can
        // change too. A shift of 90 takes the north pole to latitude 0, longitude 0, and -90 does
        // so for the south pole. The negated shift undoes the turn.
        void shift_latlon_by_lat(double *lat, double *lon, double shift)
        {
            if (shift == 0)
                return;
            const double la = *lat * geodetic::DEG_TO_RAD, lo = *lon * geodetic::DEG_TO_RAD, s = shift * geodetic::DEG_TO_RAD;
            const double x = std::cos(la) * std::cos(lo), y = std::cos(la) * std::sin(lo), z = std::sin(la);
            const double xr = x * std::cos(s) + z * std::sin(s);
            const double zr = z * std::cos(s) - x * std::sin(s);
            *lon = std::atan2(y, xr) * geodetic::RAD_TO_DEG;
            *lat = std::atan2(zr, std::sqrt(xr * xr + y * y)) * geodetic::RAD_TO_DEG;
        }

        // Averages unit vectors rather than degrees, so longitudes 179 and -179 centre on the date
        // line and not on 0. The mean may be shorter than 1, but atan2 needs only ratios.
        void computeGCPCenter(const std::vector<projection::GCP> &gcps, double &lon, double &lat)
        {
            lon = lat = 0;
            if (gcps.empty())
                return;
            double x = 0, y = 0, z = 0;
            for (const auto &g : gcps)
            {
                const double la = g.lat * geodetic::DEG_TO_RAD, lo = g.lon * geodetic::DEG_TO_RAD;
                x += std::cos(la) * std::cos(lo);
                y += std::cos(la) * std::sin(lo);
                z += std::sin(la);
            }
            const double n = (double)gcps.size();
            x /= n, y /= n, z /= n;
            lon = std::atan2(y, x) * geodetic::RAD_TO_DEG;
            lat = std::atan2(z, std::sqrt(x * x + y * y)) * geodetic::RAD_TO_DEG;
        }
    } // namespace warp

    namespace projection
    {
        // The first point at a pixel or position wins, compared by exact value. Two equal inputs
        // would give a spline two equal rows, which cannot be solved; one direction takes pixels
        // as input and the other positions, so both must be unique.
        bool GcpDuplicateFilter::accept(double x, double y, double lon, double lat)
        {
            // Not a number would also break the ordering of the maps below.
            if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(lon) || !std::isfinite(lat))
            {
                logger->warn("A GCP is not a number! Skipped.");
                return false;
            }
            const std::pair<double, double> pixel(x, y), position(lon, lat);
            auto same_pixel = by_pixel.find(pixel);
            if (same_pixel != by_pixel.end())
            {
                if (same_pixel->second != position)
                    logger->warn("2 GCPs have the same X,Y!");
                return false;
            }
            // Recorded before the position is checked, so a point refused for its position still
            // reserves its pixel.
            by_pixel.emplace(pixel, position);
            if (!by_position.emplace(position, 0).second)
            {
                logger->warn("2 GCPs have the same Lat,Lon!");
                return false;
            }
            return true;
        }

        // to_pixel chooses the input side: positions when true, pixels when false. A failed solve
        // is only logged and the spline is returned all the same, so a set pointer does not mean a
        // solved spline.
        std::shared_ptr<VizGeorefSpline2D> fit_gcp_spline(const std::vector<GCP> &gcps, double shift_lon, double shift_lat, bool to_pixel)
        {
            auto spline = std::make_shared<VizGeorefSpline2D>(2);
            GcpDuplicateFilter filter;
            for (const auto &g : gcps)
            {
                double lon = warp::lon_shift(g.lon, shift_lon), lat = g.lat;
                warp::shift_latlon_by_lat(&lat, &lon, shift_lat);
                if (!filter.accept(g.x, g.y, lon, lat))
                    continue;
                const double pixel[2] = {g.x, g.y}, position[2] = {lon, lat};
                const bool added = to_pixel ? spline->add_point(lon, lat, pixel) : spline->add_point(g.x, g.y, position);
                if (!added)
                    logger->error("Error generating transformer!");
            }
            logger->info("Solving TPS equations for %d GCPs...", (int)gcps.size());
            const auto start = std::chrono::steady_clock::now();
            if (spline->solve() != 0)
                logger->info("Solved! Took %f", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            else
                logger->error("Failure solving!");
            return spline;
        }

        // Moves the area away from the jump at 180 degrees: a centre at longitude 175 gives a
        // shift of -175, and a point at -179 lands on 6. For points near a pole, the pole is
        // turned to latitude 0, longitude 0 instead. One of the two shifts is always 0, which lets
        // fit_gcp_spline and forward() apply them in different orders.
        void gcp_frame(const std::vector<GCP> &gcps, double &shift_lon, double &shift_lat)
        {
            double center_lon, center_lat;
            warp::computeGCPCenter(gcps, center_lon, center_lat);
            shift_lon = -center_lon;
            shift_lat = 0;
            const geodetic::geodetic_coords_t south(-90, 0, 0), north(90, 0, 0);
            for (const auto &g : gcps)
            {
                const geodetic::geodetic_coords_t here(g.lat, g.lon, 0);
                if (geodetic::vincentys_inverse(south, here, 1e-13).distance < 1000)
                    shift_lon = 0, shift_lat = -90;
                if (geodetic::vincentys_inverse(north, here, 1e-13).distance < 1000)
                    shift_lon = 0, shift_lat = 90;
            }
        }

        TPSTransform::TPSTransform(std::vector<GCP> gcps) { init(gcps, true, true); }

        TPSTransform::~TPSTransform()
        {
            if (has_splines)
            {
                delete spline_forward;
                delete spline_reverse;
            }
        }

        // Returns true on failure. A repeated call frees the earlier splines and starts afresh.
        bool TPSTransform::init(std::vector<GCP> gcps, bool solve_forward, bool solve_reverse)
        {
            if (has_splines)
            {
                delete spline_forward;
                delete spline_reverse;
            }
            spline_reverse = new VizGeorefSpline2D(2);
            spline_forward = new VizGeorefSpline2D(2);
            // Set before the first return, so the destructor frees both splines even when adding a
            // point fails.
            has_splines = true;

            GcpDuplicateFilter filter;
            for (const auto &g : gcps)
            {
                if (!filter.accept(g.x, g.y, g.lon, g.lat))
                    continue;
                const double pixel[2] = {g.x, g.y}, position[2] = {g.lon, g.lat};
                if (!spline_reverse->add_point(g.x, g.y, position) || !spline_forward->add_point(g.lon, g.lat, pixel))
                {
                    logger->error("Error generating transformer!");
                    return true;
                }
            }

            logger->info("Solving TPS equations...");
            // The two solves work on separate splines and set separate flags, so they need no
            // lock. The lambda refers to this call's parameters, and forward_solved is read below,
            // so the join must come before both the check and the return.
            std::thread forward_thread(
                [&]()
                {
                    if (!solve_forward)
                        return;
                    forward_solved = spline_forward->solve() != 0;
                    logger->info("Forward solved");
                });
            if (solve_reverse)
            {
                reverse_solved = spline_reverse->solve() != 0;
                logger->info("Reverse solved");
            }
            forward_thread.join();
            if (!forward_solved || !reverse_solved)
            {
                logger->error("Error generating transformer!");
                return true;
            }
            return false;
        }
    } // namespace projection

    namespace proj
    {
        // The shifts come first since both fits use them. forward() needs build_forward and
        // reverse() needs build_reverse, as a direction not asked for gets no spline.
        LatLonTpsProjHelper::LatLonTpsProjHelper(std::vector<projection::GCP> gcps, bool build_forward, bool build_reverse)
        {
            projection::gcp_frame(gcps, shift_lon, shift_lat);
            logger->trace("Center Lat %f Lon %f", shift_lat, shift_lon);
            if (build_forward)
                spline_forward = projection::fit_gcp_spline(gcps, shift_lon, shift_lat, true);
            if (build_reverse)
                spline_reverse = projection::fit_gcp_spline(gcps, shift_lon, shift_lat, false);
        }

        void LatLonTpsProjHelper::forward(geodetic::geodetic_coords_t pos, double &x, double &y) const
        {
            pos.toDegs();
            double lat = pos.lat, lon = pos.lon;
            warp::shift_latlon_by_lat(&lat, &lon, shift_lat);
            lon = warp::lon_shift(lon, shift_lon);
            double out[2];
            spline_forward->get_point(lon, lat, out);
            x = out[0];
            y = out[1];
        }

        void LatLonTpsProjHelper::reverse(double x, double y, geodetic::geodetic_coords_t &pos) const
        {
            double out[2];
            spline_reverse->get_point(x, y, out);
            // The opposite shift leads back to true longitudes: with shift_lon at -175, a result
            // of 6 becomes 181 and wraps to -179.
            double lon = warp::lon_shift(out[0], -shift_lon), lat = out[1];
            warp::shift_latlon_by_lat(&lat, &lon, -shift_lat);
            pos.lat = lat;
            pos.lon = lon;
        }
    } // namespace proj
} // namespace corvane
