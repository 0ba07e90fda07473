#include "libs/predict/predict.h"

#include <cmath>

namespace
{
    constexpr double TWO_PI = 6.283185307179586476925287;
    constexpr double DEG_TO_RAD = 0.017453292519943295;
    constexpr double UNIX_SECONDS_AT_DAY_ZERO = 315446400.0; // 1979-12-31 00:00:00 UTC
    constexpr double SECONDS_PER_DAY = 86400.0;

    // WGS-84, the ellipsoid every geodetic position of the system refers to.
    constexpr double WGS84_A_KM = 6378.137;
    constexpr double WGS84_E2 = 0.006694379990141316;
    // Earth's rotation rate, rad/s.
    constexpr double EARTH_ROTATION_RAD_S = 7.292115e-5;

    double wrap_two_pi(double angle)
    {
        double r = std::fmod(angle, TWO_PI);
        if (r < 0.0)
            r += TWO_PI;
        // A tiny negative angle lands exactly on 2 pi after the addition.
        if (r >= TWO_PI)
            r = 0.0;
        return r;
    }
} // namespace

predict_julian_date_t predict_to_julian_double(double unix_seconds)
{
    return (unix_seconds - UNIX_SECONDS_AT_DAY_ZERO) / SECONDS_PER_DAY;
}

predict_julian_date_t predict_to_julian(time_t unix_seconds)
{
    return predict_to_julian_double((double)unix_seconds);
}

time_t predict_from_julian(predict_julian_date_t date)
{
    // A date made from whole seconds can come back a hair below them after the division;
    // the small allowance keeps such round trips exact while still dropping real fractions.
    double seconds = date * SECONDS_PER_DAY + UNIX_SECONDS_AT_DAY_ZERO;
    return (time_t)std::floor(seconds + 1e-5);
}

namespace
{
    // IAU 1982 mean sidereal time, the angle that relates TEME to the Earth-fixed frame,
    // from days since J2000.0 (taken small so the fraction of the day keeps its precision).
    double gmstFromJ2000Days(double days)
    {
        double tut1 = days / 36525.0;
        double seconds = -6.2e-6 * tut1 * tut1 * tut1 + 0.093104 * tut1 * tut1 +
                         (876600.0 * 3600.0 + 8640184.812866) * tut1 + 67310.54841;
        // 240 seconds of time per degree.
        return wrap_two_pi(std::fmod(seconds * DEG_TO_RAD / 240.0, TWO_PI));
    }

    // Days from J2000.0 (JD 2451545.0) to day 0 of the kit's day count.
    constexpr double DAY_COUNT_TO_J2000 = PREDICT_JULIAN_OFFSET - 2451545.0;

    void siteState(double gmst, geodetic_t *geodetic, double obs_pos[3], double obs_vel[3])
    {
        double s = std::sin(geodetic->lat);
        double c = std::cos(geodetic->lat);
        double n = WGS84_A_KM / std::sqrt(1.0 - WGS84_E2 * s * s);
        double theta = wrap_two_pi(gmst + geodetic->lon);
        geodetic->theta = theta;
        double r = (n + geodetic->alt) * c;
        obs_pos[0] = r * std::cos(theta);
        obs_pos[1] = r * std::sin(theta);
        obs_pos[2] = (n * (1.0 - WGS84_E2) + geodetic->alt) * s;
        obs_vel[0] = -EARTH_ROTATION_RAD_S * obs_pos[1];
        obs_vel[1] = EARTH_ROTATION_RAD_S * obs_pos[0];
        obs_vel[2] = 0.0;
    }
} // namespace

double predict_gmst(double jd)
{
    return gmstFromJ2000Days(jd - 2451545.0);
}

void predict_site_state(double time, geodetic_t *geodetic, double obs_pos[3], double obs_vel[3])
{
    siteState(gmstFromJ2000Days(time + DAY_COUNT_TO_J2000), geodetic, obs_pos, obs_vel);
}

void Calculate_LatLonAlt(double time, const double pos[3], geodetic_t *geodetic)
{
    double theta = std::atan2(pos[1], pos[0]);
    geodetic->theta = wrap_two_pi(theta);
    // Through the astronomical Julian date, rounded exactly as callers of
    // Calculate_User_PosVel round it, so a point carried there and back returns unchanged.
    geodetic->lon = wrap_two_pi(theta - predict_gmst(time + PREDICT_JULIAN_OFFSET));

    double p = std::sqrt(pos[0] * pos[0] + pos[1] * pos[1]);
    double z = pos[2];
    double lat = std::atan2(z, p * (1.0 - WGS84_E2));
    for (int i = 0; i < 50; i++)
    {
        double s = std::sin(lat);
        double n = WGS84_A_KM / std::sqrt(1.0 - WGS84_E2 * s * s);
        double next = std::atan2(z + n * WGS84_E2 * s, p);
        double change = std::fabs(next - lat);
        lat = next;
        if (change < 1e-10)
            break;
    }
    double s = std::sin(lat);
    double c = std::cos(lat);
    // h = p cos(lat) + z sin(lat) - a sqrt(1 - e2 sin^2(lat)) holds at every latitude,
    // including the poles where p / cos(lat) breaks down.
    geodetic->lat = lat;
    geodetic->alt = p * c + z * s - WGS84_A_KM * std::sqrt(1.0 - WGS84_E2 * s * s);
}

void Calculate_User_PosVel(double time, geodetic_t *geodetic, double obs_pos[3], double obs_vel[3])
{
    siteState(predict_gmst(time), geodetic, obs_pos, obs_vel);
}
