#include "projection/projection.h"

#include "core/exception.h"
#include "core/logger.h"

#include <cmath>

namespace corvane
{
    namespace projection
    {
        namespace
        {
            int size_key(const nlohmann::json &cfg, const char *key) { return (int)cfg[key].get<double>(); }
        } // namespace

        bool Projection::from_json(const nlohmann::json &description)
        {
            cfg = description;
            width = cfg.is_object() && cfg.contains("width") ? size_key(cfg, "width") : -1;
            height = cfg.is_object() && cfg.contains("height") ? size_key(cfg, "height") : -1;
            standard = false;
            return init(false, false);
        }

        bool Projection::init(bool, bool)
        {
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
            if (cfg.contains("transform2"))
            {
                has_transform2 = true;
                corvane::from_json(cfg["transform2"], transform2);
            }

            // A standard map projection; nothing else can be set up yet.
            standard = false;
            proj::projection_t record;
            try
            {
                proj::from_json(cfg, record);
            }
            catch (const std::exception &)
            {
                logger->trace("Not a standard projection!");
                return false;
            }
            standard_proj = std::move(record);
            if (proj::projection_setup(&standard_proj))
            {
                logger->trace("Not a standard projection!");
                return false;
            }
            standard = true;
            if (cfg.contains("proj_timestamp"))
                proj_timestamp = cfg["proj_timestamp"].get<double>();
            return true;
        }

        std::string Projection::type_name() const { return cfg.is_object() && cfg.contains("type") && cfg["type"].is_string() ? cfg["type"].get<std::string>() : ""; }

        bool Projection::inverse(double x, double y, geodetic::geodetic_coords_t &position, double *timestamp, bool throw_on_invalid)
        {
            if (!standard)
            {
                if (!throw_on_invalid)
                    return true;
                throw TESSARY_ERROR("Invalid inverse projection type! " + type_name());
            }
            if (has_transform2)
                transform2.forward(x, y);
            transform.forward(x, y);
            position = position.toDegs();
            if (timestamp != nullptr)
                *timestamp = proj_timestamp;
            double lon, lat;
            if (proj::projection_perform_inv(&standard_proj, x, y, &lon, &lat))
                return true;
            position.lat = lat;
            position.lon = lon;
            return false;
        }

        bool Projection::forward(geodetic::geodetic_coords_t position, double &x, double &y, bool throw_on_invalid)
        {
            if (!standard)
            {
                if (!throw_on_invalid)
                    return true;
                throw TESSARY_ERROR("Invalid forward projection type! " + type_name());
            }
            const geodetic::geodetic_coords_t degrees = position.toDegs();
            if (proj::projection_perform_fwd(&standard_proj, degrees.lon, degrees.lat, &x, &y))
                return true;
            transform.reverse(x, y);
            if (has_transform2)
                transform2.reverse(x, y);
            return false;
        }
    } // namespace projection
} // namespace corvane
