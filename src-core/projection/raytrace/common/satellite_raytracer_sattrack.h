#pragma once

#include "db/tracker/satellite_tracker.h"
#include "projection/raytrace/satellite_raytracer.h"

#include <memory>

namespace corvane
{
    namespace projection
    {
        // Base of the raytracers that place the satellite from its orbit: an "ephemeris"
        // array of more than one state, else a "tle" object with a NORAD number. Throws
        // "No TLE or ephemeris provided!" when the description has neither.
        class SatelliteRaytracerSatTrack : public SatelliteRaytracer
        {
        public:
            std::shared_ptr<SatelliteTracker> sat_tracker;

            explicit SatelliteRaytracerSatTrack(nlohmann::json cfg);
        };
    } // namespace projection
} // namespace corvane
