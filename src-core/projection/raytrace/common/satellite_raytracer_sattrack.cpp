/*
 * Builds the tracker from which the satellite's place is taken and, for a TLE, the time window
 * that orbit_covers tests. The constructor either sets sat_tracker or throws, so a constructed
 * object starts out with a tracker.
 */
#include "projection/raytrace/common/satellite_raytracer_sattrack.h"

#include "core/exception.h"
#include "projection/raytrace/description_numbers.h"

namespace corvane
{
    namespace projection
    {
        namespace
        {
            // 20 years of 365.25 days in seconds: 631152000.
            constexpr double TLE_SPAN = 20 * 365.25 * 86400;
        }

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
                // -1 marks a missing NORAD number; if it is still there after the parsing, control
                // falls through to the throw.
                tle.norad = -1;
                if (cfg["tle"].contains("norad"))
                    description_int(cfg["tle"]["norad"], "norad");
                from_json(cfg["tle"], tle);
                if (tle.norad != -1)
                {
                    sat_tracker = std::make_shared<SatelliteTracker>(tle);
                    // These elements serve only to read the epoch and are freed here. If the two
                    // lines do not parse, the window stays infinite.
                    predict_orbital_elements_t *elements = predict_parse_tle(tle.line1.c_str(), tle.line2.c_str());
                    if (elements != nullptr)
                    {
                        const double epoch = (double)predict_from_julian(elements->epoch);
                        orbit_from = epoch - TLE_SPAN;
                        orbit_to = epoch + TLE_SPAN;
                        predict_destroy_orbital_elements(elements);
                    }
                    return;
                }
            }
            throw TESSARY_ERROR("No TLE or ephemeris provided!");
        }
    } // namespace projection
} // namespace corvane
