#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "common/geodetic/geodetic.h"
#include "db/elements/tle.h"
#include "libs/predict/predict.h"

class LinearInterpolator;

namespace corvane
{
    // Position of one satellite at any time, from a two-line element set (SGP4/SDP4) or
    // from an ephemeris of timestamped inertial states (interpolated linearly in time).
    // Each query overwrites the tracker's last position: query one tracker from one thread.
    class SatelliteTracker
    {
    private:
        predict_orbital_elements_t *elements = nullptr;
        predict_position position{};
        std::unique_ptr<LinearInterpolator> x_interp, y_interp, z_interp, vx_interp, vy_interp, vz_interp;

    public:
        // Throws corvane_exception_t when the element lines cannot be read.
        SatelliteTracker(TLE tle);
        // An array (or object) of points {"timestamp", "x", "y", "z", "vx", "vy", "vz"}:
        // UNIX seconds, km and km/s in the inertial frame of the orbit kit. Type errors of
        // the JSON library pass through; fewer than two points throw corvane_exception_t.
        SatelliteTracker(nlohmann::json ephemeris);
        ~SatelliteTracker();

        SatelliteTracker(const SatelliteTracker &) = delete;
        SatelliteTracker &operator=(const SatelliteTracker &) = delete;

        // Sub-satellite point at `utc` (UNIX seconds): latitude and longitude in degrees
        // (longitude 0 to 360 east), altitude in km.
        geodetic::geodetic_coords_t get_sat_position_at(double utc);
        // The whole position record for `utc`. From an ephemeris only the time, position
        // and velocity are updated.
        predict_position get_sat_position_at_raw(double utc);
    };
} // namespace corvane
