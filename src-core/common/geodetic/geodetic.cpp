/*
 * Supplies the WGS84 geometry: geodetic to Cartesian conversion and back, look angles, Vincenty's
 * geodesics in both directions, and the turn of an Earth-fixed state into the inertial frame.
 * Units differ by function, so check them before calling. The Cartesian conversions take radians
 * and km, the look angles take degrees and give the range in metres, and neither consults
 * is_radians. The Vincenty functions convert their points themselves but expect or return azimuths
 * in radians and distances in km.
 */
#include "common/geodetic/geodetic.h"

#include "libs/predict/predict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace geodetic
{
    namespace
    {
        constexpr double PI = 3.14159265358979323846;
        constexpr double TWO_PI = 2 * PI;
        constexpr double A_M = WGS84_A * 1000.0;

        std::string fixed6(double v)
        {
            // snprintf cuts longer text to 63 characters, so a huge value cannot overrun the
            // buffer.
            char buf[64];
            std::snprintf(buf, sizeof(buf), "%f", v);
            return buf;
        }

        // Vincenty's A and B series in u².
        double seriesA(double u2) { return 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2))); }
        double seriesB(double u2) { return u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2))); }

        // The difference between the arc on the auxiliary sphere and the one on the ellipsoid.
        // cos_2sm is the cosine of twice the arc from the equator crossing to the middle of the
        // line. The result is 0 when B or sin_sigma is 0.
        double deltaSigma(double B, double sin_sigma, double cos_sigma, double cos_2sm)
        {
            return B * sin_sigma *
                   (cos_2sm + B / 4 * (cos_sigma * (2 * cos_2sm * cos_2sm - 1) -
                                       B / 6 * cos_2sm * (4 * sin_sigma * sin_sigma - 3) * (4 * cos_2sm * cos_2sm - 3)));
        }
    } // namespace

    // Changes the object itself and returns a copy, so in p.toRads().toDegs() the second call
    // leaves p in radians. The flag makes a repeated call harmless, and the altitude is not
    // touched.
    geodetic_coords_t geodetic_coords_t::toRads()
    {
        if (!is_radians)
        {
            lat *= DEG_TO_RAD;
            lon *= DEG_TO_RAD;
            is_radians = true;
        }
        return *this;
    }

    geodetic_coords_t geodetic_coords_t::toDegs()
    {
        if (is_radians)
        {
            lat *= RAD_TO_DEG;
            lon *= RAD_TO_DEG;
            is_radians = false;
        }
        return *this;
    }

    // Prints degrees whichever unit is stored, without converting the object.
    std::string geodetic_coords_t::str() const
    {
        double k = is_radians ? RAD_TO_DEG : 1.0;
        return "Lat: " + fixed6(lat * k) + ", Lon: " + fixed6(lon * k) + ", Alt: " + fixed6(alt);
    }

    // Follows the same rule as the geodetic version: converts in place, at most once, and returns
    // a copy.
    euler_coords_t euler_coords_t::toRads()
    {
        if (!is_radians)
        {
            roll *= DEG_TO_RAD;
            pitch *= DEG_TO_RAD;
            yaw *= DEG_TO_RAD;
            is_radians = true;
        }
        return *this;
    }

    euler_coords_t euler_coords_t::toDegs()
    {
        if (is_radians)
        {
            roll *= RAD_TO_DEG;
            pitch *= RAD_TO_DEG;
            yaw *= RAD_TO_DEG;
            is_radians = false;
        }
        return *this;
    }

    std::string euler_coords_t::str() const
    {
        double k = is_radians ? RAD_TO_DEG : 1.0;
        return "Roll: " + fixed6(roll * k) + ", Pitch: " + fixed6(pitch * k) + ", Yaw: " + fixed6(yaw * k);
    }

    void lla2xyz(geodetic_coords_t pos, vector &out)
    {
        double s = std::sin(pos.lat);
        // Radius of curvature in the prime vertical, in km. At the equator n equals a, giving x =
        // a at longitude 0; at a pole z becomes n·(1 - e²) = b.
        double n = WGS84_A / std::sqrt(1 - WGS84_E2 * s * s);
        out.x = (n + pos.alt) * std::cos(pos.lat) * std::cos(pos.lon);
        out.y = (n + pos.alt) * std::cos(pos.lat) * std::sin(pos.lon);
        out.z = (n * (1 - WGS84_E2) + pos.alt) * s;
    }

    void xyz2lla(vector pos, geodetic_coords_t &out)
    {
        double p = std::sqrt(pos.x * pos.x + pos.y * pos.y);
        // The parametric latitude theta feeds a single closed-form step for the latitude, so there
        // is no loop. atan2 also copes with p = 0 on the polar axis.
        double theta = std::atan2(pos.z * WGS84_A, p * WGS84_B);
        double lon = std::atan2(pos.y, pos.x);
        double st = std::sin(theta), ct = std::cos(theta);
        double lat = std::atan2(pos.z + WGS84_EP2 * WGS84_B * st * st * st, p - WGS84_E2 * WGS84_A * ct * ct * ct);

        // The altitude is the point's distance from the Earth's centre minus that of the surface
        // point at the same latitude and longitude. This is exact above the equator and the poles
        // and approximate between them.
        vector surface;
        lla2xyz(geodetic_coords_t(lat, lon, 0, true), surface);
        double r = std::sqrt(pos.x * pos.x + pos.y * pos.y + pos.z * pos.z);
        double rs = std::sqrt(surface.x * surface.x + surface.y * surface.y + surface.z * surface.z);

        out = geodetic_coords_t(lat, lon, r - rs, true);
    }

    azel_coords_t calc_azel(geodetic_coords_t observer, geodetic_coords_t target)
    {
        double lat_o = observer.lat * DEG_TO_RAD, lon_o = observer.lon * DEG_TO_RAD;
        double lat_t = target.lat * DEG_TO_RAD, lon_t = target.lon * DEG_TO_RAD;
        double alt_o = observer.alt * 1000, alt_t = target.alt * 1000;

        // Each point on its own prime-vertical radius.
        auto cartesian = [](double lat, double lon, double alt, double &x, double &y, double &z) {
            double s = std::sin(lat);
            double n = A_M / std::sqrt(1 - WGS84_E2 * s * s);
            x = (n + alt) * std::cos(lat) * std::cos(lon);
            y = (n + alt) * std::cos(lat) * std::sin(lon);
            z = (n * (1 - WGS84_E2) + alt) * s;
        };
        double ox, oy, oz, tx, ty, tz;
        cartesian(lat_o, lon_o, alt_o, ox, oy, oz);
        cartesian(lat_t, lon_t, alt_t, tx, ty, tz);
        double dx = tx - ox, dy = ty - oy, dz = tz - oz;

        double sl = std::sin(lat_o), cl = std::cos(lat_o), sn = std::sin(lon_o), cn = std::cos(lon_o);
        // Turns the Earth-fixed difference vector into the observer's local south, east and zenith
        // axes.
        double south = sl * cn * dx + sl * sn * dy - cl * dz;
        double east = -sn * dx + cn * dy;
        double zenith = cl * cn * dx + cl * sn * dy + sl * dz;

        azel_coords_t r;
        r.range = std::sqrt(south * south + east * east + zenith * zenith);
        // Coinciding points have no direction, and the division below would be 0/0; they are
        // reported as straight up.
        if (r.range == 0)
        {
            r.el = 90;
            r.az = 0;
            return r;
        }
        r.el = std::asin(zenith / r.range) * RAD_TO_DEG;
        // Full circle from north (= -south) through east.
        double az = std::atan2(east, -south) * RAD_TO_DEG;
        // atan2 gives -180 to 180, so due west arrives as -90 and becomes 270.
        if (az < 0)
            az += 360;
        // A tiny negative angle plus 360 can round to exactly 360; this keeps the result below it.
        if (az >= 360)
            az -= 360;
        r.az = az;
        return r;
    }

    // Walks the given distance from start along the geodesic. The result is in radians, keeps the
    // start altitude, and its longitude is not wrapped, so a line crossing the date line can end
    // beyond ±π.
    geodetic_coords_t vincentys_forward(geodetic_coords_t start, double azimuth, double distance, double &reverse_azimuth,
                                        double tolerance)
    {
        start.toRads();
        const double f = WGS84_F, b = WGS84_B;
        // Tangent of the reduced latitude, which carries the point onto the auxiliary sphere.
        double tan_u1 = (1 - f) * std::tan(start.lat);
        double cos_u1 = 1 / std::sqrt(1 + tan_u1 * tan_u1);
        double sin_u1 = tan_u1 * cos_u1;
        double sin_a1 = std::sin(azimuth), cos_a1 = std::cos(azimuth);
        double sigma1 = std::atan2(tan_u1, cos_a1);
        // Sine of the geodesic's azimuth where it crosses the equator. It is constant along the
        // line, so the series terms need computing only once.
        double sin_alpha = cos_u1 * sin_a1;
        double cos2_alpha = 1 - sin_alpha * sin_alpha;
        double u2 = cos2_alpha * (WGS84_A * WGS84_A - b * b) / (b * b);
        double A = seriesA(u2), B = seriesB(u2);

        // Distance and b both in km.
        double sigma0 = distance / (b * A);
        double sigma = sigma0, cos_2sm = 0;
        bool settled = false;
        // The series settles within a handful of steps; a bound keeps bad input (NaN, a
        // tolerance below rounding) from looping forever.
        for (int i = 0; i < 200; i++)
        {
            cos_2sm = std::cos(2 * sigma1 + sigma);
            double next = sigma0 + deltaSigma(B, std::sin(sigma), std::cos(sigma), cos_2sm);
            double change = std::fabs(next - sigma);
            sigma = next;
            if (change < tolerance)
            {
                settled = true;
                break;
            }
        }
        // NaN never passes the tolerance test, so bad input ends here after the last round and
        // comes back as NaN.
        if (!settled)
        {
            reverse_azimuth = NAN;
            return geodetic_coords_t(NAN, NAN, start.alt, true);
        }
        // sigma changed after the loop last computed this term, so it is refreshed for the
        // longitude formula.
        cos_2sm = std::cos(2 * sigma1 + sigma);

        double sin_s = std::sin(sigma), cos_s = std::cos(sigma);
        double lat2 = std::atan2(sin_u1 * cos_s + cos_u1 * sin_s * cos_a1,
                                 (1 - f) * std::sqrt(sin_alpha * sin_alpha + std::pow(sin_u1 * sin_s - cos_u1 * cos_s * cos_a1, 2)));
        double lambda = std::atan2(sin_s * sin_a1, cos_u1 * cos_s - sin_u1 * sin_s * cos_a1);
        double C = f / 16 * cos2_alpha * (4 + f * (4 - 3 * cos2_alpha));
        // lambda is the longitude difference on the sphere; the correction turns it into the one
        // on the ellipsoid.
        double L = lambda - (1 - C) * f * sin_alpha * (sigma + C * sin_s * (cos_2sm + C * cos_s * (2 * cos_2sm * cos_2sm - 1)));
        // This is the direction of travel at the end point, between -π and π: a line due north
        // from the equator gives 0. vincentys_inverse adds π to the matching angle and gives π for
        // that line.
        reverse_azimuth = std::atan2(sin_alpha, cos_u1 * cos_s * cos_a1 - sin_u1 * sin_s);
        return geodetic_coords_t(lat2, start.lon + L, start.alt, true);
    }

    // Starts with lambda equal to the plain longitude difference and refines it until its relative
    // change is below tolerance.
    geodesic_t vincentys_inverse(geodetic_coords_t p1, geodetic_coords_t p2, double tolerance)
    {
        p1.toRads();
        p2.toRads();
        const double f = WGS84_F, b = WGS84_B;
        double L = p2.lon - p1.lon;
        double u1 = std::atan((1 - f) * std::tan(p1.lat)), u2 = std::atan((1 - f) * std::tan(p2.lat));
        double sin_u1 = std::sin(u1), cos_u1 = std::cos(u1), sin_u2 = std::sin(u2), cos_u2 = std::cos(u2);
        double lambda = L;

        double sin_sigma = 0, cos_sigma = 0, sigma = 0, A = 0, delta_sigma = 0, sin_l = 0, cos_l = 0;
        for (int iteration = 1;; iteration++)
        {
            sin_l = std::sin(lambda);
            cos_l = std::cos(lambda);
            sin_sigma = std::sqrt(std::pow(cos_u2 * sin_l, 2) + std::pow(cos_u1 * sin_u2 - sin_u1 * cos_u2 * cos_l, 2));
            cos_sigma = sin_u1 * sin_u2 + cos_u1 * cos_u2 * cos_l;
            sigma = std::atan2(sin_sigma, cos_sigma);

            double sin_alpha, cos2_alpha, cos_2sm, B, C;
            // A zero sin_sigma, as for coinciding points, would divide by zero in sin_alpha, so
            // that case uses the values of a meridian line.
            if (sin_sigma * sin_sigma != 0)
            {
                // Rounding can push the ratio just past 1, for which asin would return NaN.
                sin_alpha = std::clamp(cos_u1 * cos_u2 * sin_l / sin_sigma, -1.0, 1.0);
                cos2_alpha = std::pow(std::cos(std::asin(sin_alpha)), 2);
                double uu = WGS84_EP2 * cos2_alpha;
                A = seriesA(uu);
                B = seriesB(uu);
                C = f / 16 * cos2_alpha * (4 + f * (4 - 3 * cos2_alpha));
                // The guard covers a line along the equator, where cos2_alpha vanishes. B and C
                // vanish with it, so the value chosen carries no weight.
                cos_2sm = cos2_alpha == 0 ? 0 : cos_sigma - 2 * sin_u1 * sin_u2 / cos2_alpha;
            }
            else
            {
                sin_alpha = 0;
                cos2_alpha = 1;
                A = seriesA(WGS84_EP2);
                B = seriesB(WGS84_EP2);
                C = f / 16 * (4 + f);
                cos_2sm = cos_sigma - 2 * sin_u1 * sin_u2;
            }

            double lambda_new = L + (1 - C) * f * sin_alpha *
                                        (sigma + C * sin_sigma * (cos_2sm + C * cos_sigma * (2 * cos_2sm * cos_2sm - 1)));

            bool converged = false;
            // delta_sigma is first computed in round three, so both exits from the loop have it
            // ready for the distance.
            if (iteration >= 3)
            {
                delta_sigma = deltaSigma(B, sin_sigma, cos_sigma, cos_2sm);
                converged = std::fabs((lambda_new - lambda) / lambda_new) < tolerance;
            }

            // Points of equal longitude end here: lambda_new is 0, the relative change is 0/0, and
            // convergence is never reported. Their azimuths follow from the latitudes, π when
            // heading south and 0 when heading north. Equal latitudes leave the azimuths as
            // geodesic_t initialises them.
            if (!converged && iteration >= 20)
            {
                geodesic_t g;
                g.distance = A * b * (sigma - delta_sigma);
                if (p1.lat > p2.lat)
                {
                    g.azimuth = PI;
                    g.reverse_azimuth = 0;
                }
                else if (p1.lat < p2.lat)
                {
                    g.azimuth = 0;
                    g.reverse_azimuth = PI;
                }
                return g;
            }
            // Stored before leaving the loop, so the azimuths below use the settled value.
            lambda = lambda_new;
            if (converged)
                break;
        }

        sin_l = std::sin(lambda);
        cos_l = std::cos(lambda);
        geodesic_t g;
        g.distance = A * b * (sigma - delta_sigma);
        g.azimuth = std::atan2(cos_u2 * sin_l, cos_u1 * sin_u2 - sin_u1 * cos_u2 * cos_l);
        if (g.azimuth < 0)
            g.azimuth += TWO_PI;
        // Adding π turns the heading at p2 into the direction back to p1, which is then wrapped
        // into 0 to 2π. Eastward along the equator, azimuth is π/2 and reverse_azimuth 3π/2.
        g.reverse_azimuth = std::atan2(cos_u1 * sin_l, cos_u1 * sin_u2 * cos_l - sin_u1 * cos_u2) + PI;
        if (g.reverse_azimuth >= TWO_PI)
            g.reverse_azimuth -= TWO_PI;
        else if (g.reverse_azimuth < 0)
            g.reverse_azimuth += TWO_PI;
        return g;
    }
} // namespace geodetic

// Converts in place: metres and m/s go in, km and km/s come out.
void ecef_epehem_to_eci(double timestamp, double &x, double &y, double &z, double &vx, double &vy, double &vz)
{
    // The orbit kit's inertial frame is the Earth-fixed one turned by the mean sidereal angle
    // about the polar axis (no precession, nutation or polar motion): the state is turned
    // directly. A detour through geodetic coordinates would add metres of error above the
    // ellipsoid, where the geodetic altitude is only approximate.
    constexpr double EARTH_ROTATION_RAD_S = 7.292115e-5; // the rate the kit gives fixed points
    double theta = predict_gmst(predict_to_julian_double(timestamp) + PREDICT_JULIAN_OFFSET);
    double c = std::cos(theta), s = std::sin(theta);

    // The rotated values go into temporaries because each needs both the old x and the old y (or
    // vx and vy).
    double rx = (c * x - s * y) / 1000, ry = (s * x + c * y) / 1000, rz = z / 1000;
    double wx = (c * vx - s * vy) / 1000, wy = (s * vx + c * vy) / 1000, wz = vz / 1000;
    x = rx;
    y = ry;
    z = rz;
    // Adds the speed of the turning Earth, using the position already rotated and in km. A point
    // at rest on the equator, with rx = 6378.137 and ry = 0, gets vy of about 0.465 km/s. The
    // polar component does not change.
    vx = wx - EARTH_ROTATION_RAD_S * ry;
    vy = wy + EARTH_ROTATION_RAD_S * rx;
    vz = wz;
}
