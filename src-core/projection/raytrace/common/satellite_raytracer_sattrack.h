#pragma once

#include "db/tracker/satellite_tracker.h"
#include "projection/raytrace/satellite_raytracer.h"

#include <limits>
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
            // UNIX seconds over which the elements are propagated: twenty years either side of
            // a TLE's epoch (beyond that SGP4 has long stopped meaning anything, and deep-space
            // propagation costs time in proportion); everywhere for an ephemeris.
            double orbit_from = -std::numeric_limits<double>::infinity();
            double orbit_to = std::numeric_limits<double>::infinity();

            explicit SatelliteRaytracerSatTrack(nlohmann::json cfg);

            bool orbit_covers(double t) const { return t >= orbit_from && t <= orbit_to; }
        };
    } // namespace projection
} // namespace corvane
