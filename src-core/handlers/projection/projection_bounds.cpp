#include "handlers/projection/projection_bounds.h"

#include "core/exception.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "image/meta.h"
#include "projection/proj/proj.h"
#include "projection/projection.h"
#include "projection/raytrace/gcp_compute.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace corvane
{
    namespace handlers
    {
        namespace
        {
            // Positions along each edge of a standard projection's image.
            constexpr int EDGE_SAMPLES = 64;
            // Steps across the bounds, in longitude and in latitude, of the grid a stereographic
            // map is sized to (and centred on, for bounds half the circle wide or wider).
            constexpr int TUNING_STEPS = 16;
            // The cosine of the farthest angle from its centre a stereographic map is sized to
            // show (160 degrees, where it is 11 Earth radii from the centre).
            constexpr double FARTHEST_SHOWN_COS = -0.9396926207859083;

            // min/max of the longitudes, or the whole circle when they cross the antimeridian:
            // the widest gap between neighbouring longitudes is the part the layer does not
            // cover; unless that gap is the one across +-180, the layer crosses it.
            void longitude_range(std::vector<double> lons, double &min_lon, double &max_lon)
            {
                std::sort(lons.begin(), lons.end());
                min_lon = lons.front();
                max_lon = lons.back();
                const double wrap_gap = lons.front() + 360 - lons.back();
                for (size_t i = 1; i < lons.size(); i++)
                    if (lons[i] - lons[i - 1] > wrap_gap)
                    {
                        min_lon = -180;
                        max_lon = 180;
                        return;
                    }
            }

            bool standard_bounds(const ::proj::projection_t &p, int width, int height, ProjBounds &b)
            {
                if (p.type == ::proj::ProjType_Geostationary)
                {
                    const double lon0 = p.lon0 * 57.29577951308232;
                    b.min_lon = lon0 - 90;
                    b.max_lon = lon0 + 90;
                    b.min_lat = -91;
                    b.max_lat = 91;
                    return true;
                }
                std::vector<double> lons;
                double min_lat = 90, max_lat = -90;
                auto sample = [&](double x, double y)
                {
                    double lon, lat;
                    if (::proj::projection_perform_inv(&p, x, y, &lon, &lat) || !std::isfinite(lon) || !std::isfinite(lat))
                        return;
                    lons.push_back(lon);
                    min_lat = std::min(min_lat, lat);
                    max_lat = std::max(max_lat, lat);
                };
                for (int k = 0; k <= EDGE_SAMPLES; k++)
                {
                    const double fx = (double)width * k / EDGE_SAMPLES, fy = (double)height * k / EDGE_SAMPLES;
                    sample(fx, 0);
                    sample(fx, height);
                    sample(0, fy);
                    sample(width, fy);
                }
                // A pole inside the image: the map reaches it, all the way round.
                for (double pole : {90.0, -90.0})
                {
                    double x, y;
                    if (!::proj::projection_perform_fwd(&p, 0, pole, &x, &y) && x >= 0 && x <= width && y >= 0 && y <= height)
                    {
                        lons.push_back(-180);
                        lons.push_back(180);
                        min_lat = std::min(min_lat, pole);
                        max_lat = std::max(max_lat, pole);
                    }
                }
                if (lons.empty())
                    return false;
                longitude_range(lons, b.min_lon, b.max_lon);
                b.min_lat = min_lat - 1;
                b.max_lat = max_lat + 1;
                return true;
            }

            bool raytraced_bounds(const nlohmann::json &cfg, ProjBounds &b)
            {
                projection::Projection projection;
                projection.from_json(cfg);
                const std::vector<projection::GCP> gcps = projection::compute_gcps(projection);
                if (gcps.size() < 3)
                    return false;
                std::vector<double> lons;
                b.min_lat = 90;
                b.max_lat = -90;
                for (const auto &g : gcps)
                {
                    lons.push_back(g.lon);
                    b.min_lat = std::min(b.min_lat, g.lat);
                    b.max_lat = std::max(b.max_lat, g.lat);
                }
                longitude_range(lons, b.min_lon, b.max_lon);
                b.min_lat -= 1;
                b.max_lat += 1;
                return true;
            }
        } // namespace

        ProjBounds determineProjectionBounds(const image::Image &image)
        {
            ProjBounds b;
            if (!image::has_metadata_proj_cfg(image))
                return b;
            try
            {
                // The layer's own description stays as it is: it may be shown and saved
                // while this runs.
                nlohmann::json cfg = image::get_metadata_proj_cfg(image);
                cfg["width"] = image.width();
                cfg["height"] = image.height();

                bool standard = false;
                ::proj::projection_t p;
                try
                {
                    ::proj::from_json(cfg, p);
                    standard = !::proj::projection_setup(&p);
                }
                catch (std::exception &)
                {
                }
                b.valid = standard ? standard_bounds(p, (int)image.width(), (int)image.height(), b) : raytraced_bounds(cfg, b);
                if (!b.valid)
                    return ProjBounds();
                b.min_lat = std::max(-90.0, b.min_lat);
                b.max_lat = std::min(90.0, b.max_lat);
                b.min_lon = std::max(-180.0, b.min_lon - 1);
                b.max_lon = std::min(180.0, b.max_lon + 1);
                return b;
            }
            catch (std::exception &e)
            {
                logger->info("Could not get Bounds! %s", e.what());
                return ProjBounds();
            }
        }

        int clampProjectionSize(double v, const char *name)
        {
            // Scales too fine for the layers' area: one pixel in place of the map would be a
            // blank result that looks like one, and its latitudes would be a false reason.
            if (std::isnan(v))
            {
                char reason[256];
                std::snprintf(reason, sizeof(reason), tr("a map whose %s from the automatic scales is not a number"), tr(name));
                throw TESSARY_ERROR(std::string(reason));
            }
            if (!(v < 2147483647.0))
            {
                char reason[256];
                std::snprintf(reason, sizeof(reason), tr("a map of %s %g pixels from the automatic scales: a side holds at most 2147483646 pixels, the scales must be larger"),
                              tr(name), v);
                throw TESSARY_ERROR(std::string(reason));
            }
            if (v >= 1)
                return (int)v;
            logger->warn("Computed %s of %f pixel(s) from the requested scale, clamping to 1. The scale is likely too coarse for the covered area.",
                         name, v);
            return 1;
        }

        void tryAutoTuneProjection(ProjBounds b, nlohmann::json &cfg)
        {
            ::proj::projection_t p;
            ::proj::from_json(cfg, p);
            const bool sized = cfg.contains("width") && cfg.contains("height");

            if (p.type == ::proj::ProjType_Equirectangular)
            {
                cfg["offset_x"] = b.min_lon;
                cfg["offset_y"] = b.max_lat;
                if (sized)
                {
                    cfg["scalar_x"] = (b.max_lon - b.min_lon) / cfg["width"].get<double>();
                    cfg["scalar_y"] = -(b.max_lat - b.min_lat) / cfg["height"].get<double>();
                    return;
                }
                const double sx = cfg.contains("scale_x") ? cfg["scale_x"].get<double>() : 0.016;
                const double sy = cfg.contains("scale_y") ? cfg["scale_y"].get<double>() : 0.016;
                cfg["scalar_x"] = sx;
                cfg["scalar_y"] = -sy;
                cfg["width"] = clampProjectionSize((b.max_lon - b.min_lon) / sx, "width");
                cfg["height"] = clampProjectionSize((b.max_lat - b.min_lat) / sy, "height");
                return;
            }

            if (p.type != ::proj::ProjType_Stereographic)
                return;

            // The grid over the bounds, which the extent below is measured on.
            std::vector<Pos> grid;
            for (int i = 0; i <= TUNING_STEPS; i++)
                for (int j = 0; j <= TUNING_STEPS; j++)
                    grid.push_back({b.min_lon + (b.max_lon - b.min_lon) * i / TUNING_STEPS, b.min_lat + (b.max_lat - b.min_lat) * j / TUNING_STEPS});
            // Centred on the mean of the bounds' four corners as unit vectors. That mean points
            // to the far side of bounds wider than half the circle, and at half the circle the
            // corners' horizontal parts cancel and leave a pole: those are centred on the mean
            // of the whole grid instead.
            const double span = b.max_lon - b.min_lon;
            const Pos corners[4] = {{b.max_lon, b.max_lat}, {b.min_lon, b.min_lat}, {b.min_lon, b.max_lat}, {b.max_lon, b.min_lat}};
            const std::vector<Pos> averaged = span < 180 ? std::vector<Pos>(corners, corners + 4) : grid;
            double mx = 0, my = 0, mz = 0;
            for (const Pos &c : averaged)
            {
                const double lat = c.lat * 0.017453292519943295, lon = c.lon * 0.017453292519943295;
                mx += std::cos(lat) * std::cos(lon) / averaged.size();
                my += std::cos(lat) * std::sin(lon) / averaged.size();
                mz += std::sin(lat) / averaged.size();
            }
            // Bounds all the way round (about a pole, or across the antimeridian) have their
            // middle at the pole on their side: their corners lie on one meridian, which put the
            // centre on it and made the map a one pixel wide sliver along it.
            const bool all_round = span >= 360;
            const double across = std::sqrt(mx * mx + my * my);
            cfg["lon0"] = all_round ? 0.5 * (b.min_lon + b.max_lon) : std::atan2(my, mx) * 57.29577951308232;
            cfg["lat0"] = all_round ? (b.min_lat + b.max_lat >= 0 ? 90.0 : -90.0) : std::atan2(mz, across) * 57.29577951308232;
            cfg["offset_x"] = 0.0;
            cfg["offset_y"] = 0.0;
            cfg["scalar_x"] = 1.0;
            cfg["scalar_y"] = 1.0;
            // The editor's centre form would override every key written here.
            cfg.erase("center_lon");
            cfg.erase("center_lat");
            cfg.erase("scale");

            ::proj::projection_t centred;
            ::proj::from_json(cfg, centred);
            if (::proj::projection_setup(&centred))
                return;
            // The extent along each axis: the farthest of the grid's points from the centre in x
            // and in y, so the map fits the bounds on both axes instead of circumscribing them
            // with a square.
            // Points near the one opposite the centre are left out: the map would have to reach
            // to infinity for it, and bounds holding it (the whole Earth) were refused as if a
            // larger scale could make their map.
            const double lat0 = cfg["lat0"].get<double>() * 0.017453292519943295, lon0 = cfg["lon0"].get<double>() * 0.017453292519943295;
            auto beyond_reach = [&](const Pos &c) {
                const double lat = c.lat * 0.017453292519943295, lon = c.lon * 0.017453292519943295;
                return std::sin(lat0) * std::sin(lat) + std::cos(lat0) * std::cos(lat) * std::cos(lon - lon0) < FARTHEST_SHOWN_COS;
            };
            double ex = 0, ey = 0;
            for (const Pos &c : grid)
            {
                double x, y;
                if (beyond_reach(c))
                    continue;
                if (!::proj::projection_perform_fwd(&centred, c.lon, c.lat, &x, &y) && std::isfinite(x) && std::isfinite(y))
                    ex = std::max(ex, std::fabs(x)), ey = std::max(ey, std::fabs(y));
            }
            ::proj::projection_free(&centred);
            if (!(ex > 0) || !(ey > 0))
                return;
            if (sized)
            {
                const double w = cfg["width"].get<double>(), h = cfg["height"].get<double>();
                const double scalar_x = 2 * ex / w, scalar_y = -2 * ey / h;
                cfg["scalar_x"] = scalar_x;
                cfg["scalar_y"] = scalar_y;
                cfg["offset_x"] = -0.5 * w * scalar_x;
                cfg["offset_y"] = 0.5 * h * (-scalar_y);
                return;
            }
            const double sx = cfg.contains("scale_x") ? cfg["scale_x"].get<double>() : 2400;
            const double sy = cfg.contains("scale_y") ? cfg["scale_y"].get<double>() : 2400;
            // Whole pixels rounded up: a size cut short would clip the extent's far points.
            const int width = clampProjectionSize(std::ceil(2 * ex / sx), "width"), height = clampProjectionSize(std::ceil(2 * ey / sy), "height");
            cfg["scalar_x"] = sx;
            cfg["scalar_y"] = -sy;
            cfg["width"] = width;
            cfg["height"] = height;
            // Centred like the sized form: with the offsets at 0 the centre would sit on
            // pixel (0, 0) and the map show a quarter of the bounds.
            cfg["offset_x"] = -0.5 * width * sx;
            cfg["offset_y"] = 0.5 * height * sy;
        }
    } // namespace handlers
} // namespace corvane
