/*
 * Turns an image's JSON description into a pixel-to-Earth mapping and converts points with it.
 * Setup tries the map-projection library first and a satellite raytracer second, and records the
 * outcome in inverse_kind and forward_kind, on which the two conversion methods branch. A
 * raytracer gives only the inverse; its forward side is a spline fitted, on request, to control
 * points taken from a second Projection. While both kinds are KIND_NONE, conversions report
 * failure or throw. Mind the opposite senses: setup returns true on success, a conversion returns
 * false.
 */
#include "projection/projection.h"

#include "core/exception.h"
#include "core/logger.h"
#include "projection/raytrace/gcp_compute.h"
#include "projection/raytrace/satellite_raytracer.h"
#include "projection/tps_helpers.h"

#include <algorithm>
#include <cmath>

namespace corvane
{
    namespace projection
    {
        namespace
        {
            // A size: a number (fractions truncated) or a boolean (0 or 1); any other kind is
            // the JSON library's type error.
            int size_key(const nlohmann::json &cfg, const char *key)
            {
                // The const operator[] must not be used on a missing key, so callers test
                // contains() first.
                const nlohmann::json &v = cfg[key];
                if (v.is_boolean())
                    return v.get<bool>() ? 1 : 0;
                const double d = v.get<double>();
                // Casting a double outside the int range is undefined, so the value is clamped
                // before the cast, and NaN, which clamp would let through, becomes 0. 2048.9 gives
                // 2048 and 1e12 gives 2147483647.
                return std::isnan(d) ? 0 : (int)std::clamp(d, -2147483648.0, 2147483647.0);
            }
        } // namespace

        bool Projection::from_json(const nlohmann::json &description)
        {
            cfg = description;
            width = cfg.is_object() && cfg.contains("width") ? size_key(cfg, "width") : -1;
            height = cfg.is_object() && cfg.contains("height") ? size_key(cfg, "height") : -1;
            // Cleared before init, so that a description that fails leaves neither direction
            // usable instead of the previous one's.
            forward_kind = inverse_kind = KIND_NONE;
            return init(false, false);
        }

        void Projection::to_json(nlohmann::json &out) const
        {
            // The members win over the copied description: a width or height changed after setup
            // is what gets written.
            out = cfg;
            if (height != -1)
                out["height"] = height;
            if (width != -1)
                out["width"] = width;
        }

        bool Projection::init(bool compute_forward, bool)
        {
            problem.clear();
            if (!cfg.is_object() || !cfg.contains("width"))
                throw TESSARY_ERROR("Image width must be present!");
            width = size_key(cfg, "width");
            if (!cfg.contains("height"))
                throw TESSARY_ERROR("Image height must be present!");
            height = size_key(cfg, "height");

            if (cfg.contains("transform"))
                corvane::from_json(cfg["transform"], transform);
            else
                transform.init_none();
            // Re-reading a description without a second transform drops an earlier one.
            has_transform2 = cfg.contains("transform2");
            if (has_transform2)
                corvane::from_json(cfg["transform2"], transform2);

            // A standard map projection?
            bool standard = false;
            ::proj::projection_t record;
            std::string map_problem;
            try
            {
                ::proj::from_json(cfg, record);
                // Setup works on the member, while record keeps the parsed type, which the failure
                // branch below needs to choose its message.
                standard_proj = record;
                standard = !::proj::projection_setup(&standard_proj);
                if (!standard)
                    map_problem = "its parameters make no " + type_name() + " projection";
            }
            catch (const std::exception &e)
            {
                // Not yet a failure: the text reaches the user only if the raytracer refuses the
                // description as well.
                map_problem = reasonOf(e);
            }
            if (standard)
            {
                forward_kind = inverse_kind = KIND_STANDARD;
                if (cfg.contains("proj_timestamp"))
                    proj_timestamp = cfg["proj_timestamp"].get<double>();
                return true;
            }
            logger->trace("Not a standard projection!");

            // Else a satellite raytracer.
            try
            {
                raytracer = get_satellite_raytracer(cfg);
            }
            catch (const std::exception &e)
            {
                logger->trace("Not a raytraced projection! : %s", e.what());
                if (type_name() == "normal_gcps")
                    logger->critical("GCPs ALONE SUPPORT TBD!");
                // A map projection's name says which of the two it was meant to be.
                if (record.type != ::proj::ProjType_Invalid)
                    problem = map_problem;
                else if (type_name().empty())
                    problem = "the description names no projection \"type\" (" + reasonOf(e) + ")";
                else
                    problem = "\"" + type_name() + "\" is no map projection (" + reasonOf(e) + ")";
                return false;
            }
            // No plugin builds an empty raytracer; were one to, nothing could be traced.
            if (!raytracer)
            {
                problem = "no raytracer for \"" + type_name() + "\"";
                return false;
            }
            // The inverse is ready from here on, and stays so even if the forward fit below fails
            // and init returns false.
            inverse_kind = KIND_RAYTRACER;
            forward_kind = KIND_NONE;
            if (!compute_forward)
                return true;

            logger->critical("Forward on raytrace is imperfect!");
            std::vector<GCP> gcps;
            {
                // from_json sets this helper up with compute_forward false, so the fit does not
                // recurse. It reads the same cfg and so carries the same channel transforms.
                Projection inverse_only;
                inverse_only.from_json(cfg);
                gcps = compute_gcps(inverse_only);
            }
            // A spline over no point would put every position on pixel (0, 0).
            if (gcps.empty())
            {
                problem = "No ground control point could be computed: the projection has no forward direction!";
                logger->error("%s", problem.c_str());
                return false;
            }
            tps_helper = std::make_shared<corvane::proj::LatLonTpsProjHelper>(gcps, true, false);
            forward_kind = KIND_TPS;
            return true;
        }

        std::string Projection::type_name() const
        {
            return cfg.is_object() && cfg.contains("type") && cfg["type"].is_string() ? cfg["type"].get<std::string>() : "";
        }

        bool Projection::inverse(double x, double y, geodetic::geodetic_coords_t &position, double *timestamp, bool throw_on_invalid) const
        {
            if (inverse_kind != KIND_STANDARD && inverse_kind != KIND_RAYTRACER)
            {
                if (!throw_on_invalid)
                    return true;
                throw TESSARY_ERROR("Invalid inverse projection type! " + type_name());
            }
            // x and y are copies, so the caller's values stay as they are. forward undoes the two
            // transforms in the opposite order; change both methods together.
            if (has_transform2)
                transform2.forward(x, y);
            transform.forward(x, y);
            if (inverse_kind == KIND_RAYTRACER)
                return raytracer->get_position(x, y, position, timestamp);

            // lat and lon are written in degrees below, so the position is brought to that form
            // first. The timestamp is stored before the projection runs and is therefore set even
            // for a pixel that yields no position.
            position = position.toDegs();
            if (timestamp != nullptr)
                *timestamp = proj_timestamp;
            double lon, lat;
            if (::proj::projection_perform_inv(&standard_proj, x, y, &lon, &lat))
                return true;
            position.lat = lat;
            position.lon = lon;
            return false;
        }

        bool Projection::forward(geodetic::geodetic_coords_t position, double &x, double &y, bool throw_on_invalid) const
        {
            if (forward_kind == KIND_STANDARD)
            {
                const geodetic::geodetic_coords_t degrees = position.toDegs();
                if (::proj::projection_perform_fwd(&standard_proj, degrees.lon, degrees.lat, &x, &y))
                    return true;
                transform.reverse(x, y);
                if (has_transform2)
                    transform2.reverse(x, y);
                return false;
            }
            if (forward_kind == KIND_TPS)
            {
                // No transform is undone here: the splines were fitted to points of a Projection
                // that already carries the transforms. A result that is not finite counts as no
                // pixel.
                tps_helper->forward(position, x, y);
                return !std::isfinite(x) || !std::isfinite(y);
            }
            if (!throw_on_invalid)
                return true;
            throw TESSARY_ERROR("Invalid forward projection type! " + type_name());
        }
    } // namespace projection
} // namespace corvane
