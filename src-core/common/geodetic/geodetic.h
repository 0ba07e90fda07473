#pragma once

#include <string>

// Positions, attitudes and ellipsoid arithmetic on WGS-84, lengths in kilometres.
namespace geodetic
{
    constexpr double WGS84_A = 6378.137;                     // km
    constexpr double WGS84_F = 0.0033528106647474805;        // 1 / 298.257223563
    constexpr double WGS84_B = 6356.752314245179;            // km, a (1 - f)
    constexpr double WGS84_E2 = 0.006694379990141334;        // first eccentricity squared
    constexpr double WGS84_EP2 = 0.0067394967422764514;      // second eccentricity squared
    constexpr double DEG_TO_RAD = 0.017453292519943295;
    constexpr double RAD_TO_DEG = 57.29577951308232;

    struct geodetic_coords_t
    {
        bool is_radians = false;
        double lat = 0;
        double lon = 0;
        double alt = 0; // km above the ellipsoid

        geodetic_coords_t() = default;
        geodetic_coords_t(double lat, double lon, double alt, bool inrad = false)
            : is_radians(inrad), lat(lat), lon(lon), alt(alt)
        {
        }

        geodetic_coords_t toRads();
        geodetic_coords_t toDegs();
        // "Lat: …, Lon: …, Alt: …", always in degrees.
        std::string str() const;
    };

    struct euler_coords_t
    {
        bool is_radians = false;
        double roll = 0;
        double pitch = 0;
        double yaw = 0;

        euler_coords_t() = default;
        euler_coords_t(double roll, double pitch, double yaw, bool inrad = false)
            : is_radians(inrad), roll(roll), pitch(pitch), yaw(yaw)
        {
        }

        euler_coords_t toRads();
        euler_coords_t toDegs();
        std::string str() const;
    };

    // Earth-centred, Earth-fixed position in km.
    struct vector
    {
        double x = 0;
        double y = 0;
        double z = 0;
    };

    struct azel_coords_t
    {
        double az = 0;    // degrees from north through east, [0, 360)
        double el = 0;    // degrees
        double range = 0; // metres
    };

    struct geodesic_t
    {
        double distance = 0;        // km
        double azimuth = 0;         // rad, [0, 2 pi), at the first point
        double reverse_azimuth = 0; // rad, [0, 2 pi), at the second point towards the first
    };

    // Geodetic (lat, lon read as radians whatever the flag says; alt km) to Cartesian km.
    void lla2xyz(geodetic_coords_t pos, vector &out);
    // Cartesian km to geodetic radians (Bowring, one step); alt is the distance from the
    // centre minus that of the ellipsoid point at the same latitude and longitude.
    void xyz2lla(vector pos, geodetic_coords_t &out);

    // Azimuth, elevation and range of target seen from observer (lat, lon read as degrees).
    azel_coords_t calc_azel(geodetic_coords_t observer, geodetic_coords_t target);

    // Vincenty's direct solution: from start along azimuth (rad) for distance (km). Returns
    // the end point in radians with the start's altitude and writes the azimuth there
    // (rad, [-pi, pi]). Gives NaN coordinates when the series does not settle.
    geodetic_coords_t vincentys_forward(geodetic_coords_t start, double azimuth, double distance, double &reverse_azimuth,
                                        double tolerance = 1e-13);

    // Vincenty's inverse solution between two points.
    geodesic_t vincentys_inverse(geodetic_coords_t p1, geodetic_coords_t p2, double tolerance = 1e-13);
} // namespace geodetic

// An Earth-fixed state (m, m/s) at a UNIX time, in place, to the inertial frame of the
// orbit kit (km, km/s).
void ecef_epehem_to_eci(double timestamp, double &x, double &y, double &z, double &vx, double &vy, double &vz);
