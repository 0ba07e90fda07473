/*
 * Finds the ground point a satellite instrument looks at by cutting its line of sight with the
 * WGS84 ellipsoid. Both entry points place the satellite in km, turn the attitude angles into a
 * look direction and share one quadratic intersection. The first works in the inertial frame and
 * needs the velocity, so its angles refer to the flight track; the second works in Earth-fixed
 * axes from a position alone, so its angles refer to north and west.
 */
#include "common/geodetic/earth_raytrace.h"

#include "libs/predict/predict.h"

#include <cmath>

namespace geodetic
{
    namespace
    {
        struct vec3
        {
            double x, y, z;
            vec3 operator+(const vec3 &o) const { return {x + o.x, y + o.y, z + o.z}; }
            vec3 operator-(const vec3 &o) const { return {x - o.x, y - o.y, z - o.z}; }
            vec3 operator*(double k) const { return {x * k, y * k, z * k}; }
            double dot(const vec3 &o) const { return x * o.x + y * o.y + z * o.z; }
            vec3 cross(const vec3 &o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
            double norm() const { return std::sqrt(dot(*this)); }
        };

        // v turned about axis k by theta, right-handed.
        vec3 rotate(const vec3 &v, const vec3 &k, double theta)
        {
            // Only the part of v across k turns; the part along k is added back unchanged.
            // Dividing by pn and wn cancels the lengths, so k need not be a unit vector: v =
            // (1,0,0), k = (0,0,2) and 90° give w = (0,2,0) and the result (0,1,0).
            vec3 parallel = k * (v.dot(k) / k.dot(k));
            vec3 perpendicular = v - parallel;
            vec3 w = k.cross(perpendicular);
            double pn = perpendicular.norm(), wn = w.norm();
            if (pn == 0 || wn == 0) // v along the axis: nothing to turn
                return v;
            return (perpendicular * (std::cos(theta) / pn) + w * (std::sin(theta) / wn)) * pn + parallel;
        }

        // Nearest forward intersection of origin + t·dir with the ellipsoid; false on a miss
        // (also for NaN input).
        bool intersectEllipsoid(const vec3 &origin, const vec3 &dir, vec3 &hit)
        {
            const double a2 = WGS84_A * WGS84_A, b2 = WGS84_B * WGS84_B;
            // Coefficients of qa·t² + qb·t + qc = 0, from putting the ray into (x² + y²)/a² +
            // z²/b² = 1. From (2a,0,0) along (-a,0,0) they are 1, -4 and 3, so t = 1 and the hit
            // is (a,0,0).
            double qa = (dir.x * dir.x + dir.y * dir.y) / a2 + dir.z * dir.z / b2;
            double qb = 2 * ((origin.x * dir.x + origin.y * dir.y) / a2 + origin.z * dir.z / b2);
            double qc = (origin.x * origin.x + origin.y * origin.y) / a2 + origin.z * origin.z / b2 - 1;
            double disc = qb * qb - 4 * qa * qc;
            // The negated comparisons matter: a comparison with NaN is false, so NaN takes the
            // failure branch.
            if (!(disc >= 0) || !(qa > 0))
                return false;
            double t = (-qb - std::sqrt(disc)) / (2 * qa);
            if (!(t >= 0))
                return false;
            hit = origin + dir * t;
            return true;
        }
    } // namespace

    bool raytrace_to_earth(double time, const double *position, const double *velocity, euler_coords_t pointing,
                           geodetic_coords_t &out)
    {
        pointing.toRads();
        const vec3 sat{position[0], position[1], position[2]};
        const vec3 vel{velocity[0], velocity[1], velocity[2]};

        geodetic_t below;
        Calculate_LatLonAlt(time, position, &below);
        // Height zero moves the point down to the ellipsoid, so nadir follows the local vertical
        // instead of aiming at the Earth's centre.
        below.alt = 0;
        double ground[3], ground_vel[3];
        Calculate_User_PosVel(time + PREDICT_JULIAN_OFFSET, &below, ground, ground_vel);

        vec3 nadir = vec3{ground[0], ground[1], ground[2]} - sat;
        vec3 along = rotate(vel, nadir, pointing.yaw);
        // Taken before the roll, so rolling does not tilt the pitch axis. Positive roll swings the
        // view left of the track and positive pitch swings it forward.
        vec3 cross_axis = rotate(along, nadir, M_PI / 2);
        vec3 rolled = rotate(nadir, along, pointing.roll);
        vec3 dir = rotate(rolled, cross_axis, pointing.pitch);

        vec3 hit;
        if (!intersectEllipsoid(sat, dir, hit))
            return true;

        double hit_pos[3] = {hit.x, hit.y, hit.z};
        geodetic_t g;
        Calculate_LatLonAlt(time, hit_pos, &g);
        out.is_radians = false;
        out.lat = g.lat * RAD_TO_DEG;
        out.lon = g.lon * RAD_TO_DEG;
        if (out.lon > 180)
            out.lon -= 360;
        out.alt = g.alt; // already km
        return std::isnan(out.lat) || std::isnan(out.lon);
    }

    bool raytrace_to_earth_old(geodetic_coords_t position, euler_coords_t pointing, geodetic_coords_t &out)
    {
        position.toRads();
        pointing.toRads();
        const double r = pointing.roll, p = pointing.pitch, y = pointing.yaw;
        const vec3 look{std::sin(y) * std::sin(r) - std::cos(y) * std::sin(p) * std::cos(r),
                        std::sin(y) * std::sin(p) * std::cos(r) + std::cos(y) * std::sin(r), std::cos(p) * std::cos(r)};

        vector xyz;
        lla2xyz(position, xyz);
        const vec3 sat{xyz.x, xyz.y, xyz.z};

        vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
        if (sat.dot(sat) >= 2.220446049250313e-16)
        {
            // Z points to the Earth's centre, X west and Y north: above latitude 0, longitude 0
            // they are (-1,0,0), (0,-1,0) and (0,0,1). Zero angles make look (0,0,1), which is
            // straight down Z.
            Z = sat * (-1 / sat.norm());
            X = vec3{0, 0, 1}.cross(Z);
            // Above a pole the cross product can vanish; the test avoids dividing by zero.
            if (X.norm() > 0)
                X = X * (1 / X.norm());
            Y = Z.cross(X);
            if (Y.norm() > 0)
                Y = Y * (1 / Y.norm());
        }
        vec3 dir = X * look.x + Y * look.y + Z * look.z;

        vec3 hit;
        if (!intersectEllipsoid(sat, dir, hit))
            return true;

        geodetic_coords_t ground;
        xyz2lla({hit.x, hit.y, hit.z}, ground);
        out = geodetic_coords_t(ground.lat, ground.lon, 0, true);
        return false;
    }
} // namespace geodetic
