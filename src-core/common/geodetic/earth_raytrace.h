#pragma once

#include "common/geodetic/geodetic.h"

namespace geodetic
{
    // Ground point seen by an instrument on a satellite. position (km) and velocity (km/s)
    // are the satellite's inertial state at the orbit kit's time (days since 1979-12-31
    // 00:00 UTC); pointing turns the geodetic nadir: yaw about nadir, then roll about the
    // along-track direction, then pitch about the cross-track axis. On success writes the
    // point in degrees (longitude in (-180, 180]) and returns false; returns true when the
    // ray misses the Earth.
    bool raytrace_to_earth(double time, const double *position, const double *velocity, euler_coords_t pointing,
                           geodetic_coords_t &out);

    // Same for a satellite given by its geodetic position, looking along the geocentric
    // nadir turned by the attitude. Writes the point in radians.
    bool raytrace_to_earth_old(geodetic_coords_t position, euler_coords_t pointing, geodetic_coords_t &out);
} // namespace geodetic
