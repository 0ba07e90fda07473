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
            constexpr double WGS84_A_M = geodetic::WGS84_A * 1000.0;
            constexpr double ONE_ES = 1.0 - geodetic::WGS84_E2;
            const double POLAR_RATIO = std::sqrt(ONE_ES);

            int size_key(const nlohmann::json &cfg, const char *key) { return (int)cfg[key].get<double>(); }
        } // namespace

        bool Projection::from_json(const nlohmann::json &description)
        {
            cfg = description;
            width = cfg.is_object() && cfg.contains("width") ? size_key(cfg, "width") : -1;
            height = cfg.is_object() && cfg.contains("height") ? size_key(cfg, "height") : -1;
            kind = KIND_NONE;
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

            kind = KIND_NONE;
            if (!cfg.contains("type") || !cfg["type"].is_string())
                return false;
            const std::string type = cfg["type"].get<std::string>();
            auto number = [&](const char *key, double fallback) { return cfg.contains(key) ? cfg[key].get<double>() : fallback; };
            offset_x = number("offset_x", 0);
            offset_y = number("offset_y", 0);
            scalar_x = number("scalar_x", 1);
            scalar_y = number("scalar_y", 1);
            lon0 = number("lon0", 0) * geodetic::DEG_TO_RAD;
            if (cfg.contains("proj_timestamp"))
                proj_timestamp = cfg["proj_timestamp"].get<double>();

            if (type == "equirec")
                kind = KIND_EQUIREC;
            else if (type == "geos")
            {
                const double altitude = number("altitude", 0);
                sweep_x = cfg.contains("sweep_x") && cfg["sweep_x"].get<bool>();
                height_ratio = altitude / WGS84_A_M;
                if (!(altitude > 0) || !(height_ratio <= 1e10))
                    return false;
                sat_radius = 1 + height_ratio;
                radius_term = sat_radius * sat_radius - 1;
                kind = KIND_GEOS;
            }
            else
            {
                logger->trace("Not a standard projection!");
                return false;
            }
            return true;
        }

        bool Projection::inverse(double x, double y, geodetic::geodetic_coords_t &position, double *timestamp, bool throw_on_invalid)
        {
            if (kind == KIND_NONE)
            {
                if (!throw_on_invalid)
                    return true;
                const std::string type = cfg.is_object() && cfg.contains("type") && cfg["type"].is_string() ? cfg["type"].get<std::string>() : "";
                throw TESSARY_ERROR("Invalid inverse projection type! " + type);
            }
            if (has_transform2)
                transform2.forward(x, y);
            transform.forward(x, y);
            if (timestamp != nullptr)
                *timestamp = proj_timestamp;

            const double px = x * scalar_x + offset_x, py = y * scalar_y + offset_y;
            double lambda, phi;
            if (kind == KIND_EQUIREC)
            {
                lambda = px * geodetic::DEG_TO_RAD;
                phi = py * geodetic::DEG_TO_RAD;
            }
            else
            {
                // The ray from the satellite through the pixel, intersected with the ellipsoid.
                const double gx = px / WGS84_A_M, gy = py / WGS84_A_M;
                double vy, vz;
                if (sweep_x)
                {
                    vz = std::tan(gy / height_ratio);
                    vy = std::tan(gx / height_ratio) * std::hypot(1.0, vz);
                }
                else
                {
                    vy = std::tan(gx / height_ratio);
                    vz = std::tan(gy / height_ratio) * std::hypot(1.0, vy);
                }
                const double a = vy * vy + (vz / POLAR_RATIO) * (vz / POLAR_RATIO) + 1;
                const double det = (2 * sat_radius) * (2 * sat_radius) - 4 * a * radius_term;
                if (!(det >= 0))
                    return true;
                const double k = (2 * sat_radius - std::sqrt(det)) / (2 * a);
                const double vx = sat_radius - k;
                lambda = std::atan2(vy * k, vx);
                phi = std::atan(std::tan(std::atan(vz * k * std::cos(lambda) / vx)) / ONE_ES);
            }
            lambda += lon0;
            while (lambda < -M_PI)
                lambda += 2 * M_PI;
            while (lambda > M_PI)
                lambda -= 2 * M_PI;
            position = geodetic::geodetic_coords_t(phi * geodetic::RAD_TO_DEG, lambda * geodetic::RAD_TO_DEG, 0, false);
            return !std::isfinite(lambda) || !std::isfinite(phi);
        }
    } // namespace projection
} // namespace corvane
