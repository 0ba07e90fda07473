#include "projection/raytrace/common/satellite_raytracer_sattrack.h"

#include "core/exception.h"

namespace corvane
{
    namespace projection
    {
        SatelliteRaytracerSatTrack::SatelliteRaytracerSatTrack(nlohmann::json description) : SatelliteRaytracer(std::move(description))
        {
            // A usable ephemeris wins over a TLE; one state alone gives no motion and counts
            // as absent.
            if (cfg.is_object() && cfg.contains("ephemeris") && cfg["ephemeris"].is_array() && cfg["ephemeris"].size() > 1)
            {
                sat_tracker = std::make_shared<SatelliteTracker>(cfg["ephemeris"]);
                return;
            }
            if (cfg.is_object() && cfg.contains("tle") && cfg["tle"].is_object())
            {
                TLE tle;
                tle.norad = -1;
                from_json(cfg["tle"], tle);
                if (tle.norad != -1)
                {
                    sat_tracker = std::make_shared<SatelliteTracker>(tle);
                    return;
                }
            }
            throw TESSARY_ERROR("No TLE or ephemeris provided!");
        }
    } // namespace projection
} // namespace corvane
