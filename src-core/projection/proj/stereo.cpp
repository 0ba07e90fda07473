// Ellipsoidal stereographic projection in its polar, oblique and equatorial aspects, with
// the scale factor k0 at the origin. The oblique and equatorial aspects go through the
// conformal latitude; the inverse iterates the conformal-to-geodetic latitude.

#include "projection/proj/proj_types.h"

#include <cmath>

namespace proj
{
    namespace
    {
        // Radians when the aspect is chosen in setup, where it is well under a millimetre on the
        // ground, and also the convergence limit for the latitude step in the inverse. Changing it
        // affects both.
        constexpr double EPS10 = 1e-10;
        constexpr double EPS15 = 1e-15;
        constexpr int MAX_ITERATIONS = 8;

    } // namespace

    bool projection_stereo_setup(projection_t *proj)
    {
        // A record whose es is zero is refused, so the ellipsoid constants must be in place before
        // this runs.
        if (proj->es == 0)
            return true;
        // The block starts zero-filled. The polar aspects leave sin_x1 and cos_x1 at zero and must
        // therefore not read them.
        projection_stereo_t *s = detail::allocate_params<projection_stereo_t>(proj);
        if (s == nullptr)
            return true;

        const double phi0 = proj->lat0, e = proj->e, k0 = proj->k0;
        if (std::fabs(std::fabs(phi0) - M_PI_2) < EPS10)
        {
            s->mode = phi0 < 0 ? STEREO_SOUTH_POLE : STEREO_NORTH_POLE;
            s->akm1 = 2.0 * k0 / std::sqrt(std::pow(1.0 + e, 1.0 + e) * std::pow(1.0 - e, 1.0 - e));
        }
        else
        {
            // Near the equator the forward conversion can use shorter formulas, because sin_x1 is
            // then practically 0 and cos_x1 practically 1.
            s->mode = std::fabs(phi0) > EPS10 ? STEREO_OBLIQUE : STEREO_EQUATORIAL;
            const double t = e * std::sin(phi0);
            const double x1 = 2.0 * std::atan(std::tan(0.5 * (M_PI_2 + phi0)) * std::pow((1.0 - t) / (1.0 + t), 0.5 * e)) - M_PI_2;
            // This holds the radius of the parallel through lat0, times 2 k0. The forward
            // conversion divides it by cos_x1, which gives the radius of the conformal sphere that
            // fits the ellipsoid at the origin.
            s->akm1 = 2.0 * k0 * std::cos(phi0) / std::sqrt(1.0 - t * t);
            s->sin_x1 = std::sin(x1);
            s->cos_x1 = std::cos(x1);
        }
        return false;
    }

    bool projection_stereo_fwd(const projection_t *proj, double lon, double lat, double *x, double *y)
    {
        const projection_stereo_t *s = static_cast<const projection_stereo_t *>(proj->params.get());
        const double e = proj->e;
        double coslam = std::cos(lon), sinlam = std::sin(lon);
        double sinphi = std::sin(lat);

        if (s->mode == STEREO_OBLIQUE || s->mode == STEREO_EQUATORIAL)
        {
            // Sine and cosine of the conformal latitude X = 2 atan(t) - pi/2 straight from
            // t = tan(pi/4 + phi/2) ((1 - e sin phi) / (1 + e sin phi))^(e/2).
            const double t = (1.0 + sinphi) / std::cos(lat) * std::pow((1.0 - e * sinphi) / (1.0 + e * sinphi), 0.5 * e);
            const double t2 = t * t;
            // Next to the north pole cos(lat) can be small enough for t * t to overflow, and
            // infinity over infinity would give NaN. The limits 1 and 0 are used instead. On the
            // equator t is 1, which gives sine 0 and cosine 1.
            const double sin_x = std::isinf(t2) ? 1.0 : (t2 - 1.0) / (t2 + 1.0);
            const double cos_x = std::isinf(t2) ? 0.0 : 2.0 * t / (t2 + 1.0);
            if (s->mode == STEREO_OBLIQUE)
            {
                // The bracket is 1 plus the cosine of the angular distance from the origin on the
                // conformal sphere. It is 2 at the origin and reaches 0 at the antipode, which has
                // no image.
                const double denom = s->cos_x1 * (1.0 + s->sin_x1 * sin_x + s->cos_x1 * cos_x * coslam);
                if (denom == 0)
                    return true;
                const double A = s->akm1 / denom;
                *y = A * (s->cos_x1 * sin_x - s->sin_x1 * cos_x * coslam);
                *x = A * cos_x * sinlam;
            }
            else
            {
                const double denom = 1.0 + cos_x * coslam;
                if (denom == 0)
                {
                    *y = HUGE_VAL;
                    *x = 0;
                }
                else
                {
                    // With lat0 = 0 and k0 = 1, akm1 is 2, so a point on the equator 90 degrees
                    // east has denom 1 and lands at x = 2, y = 0.
                    const double A = s->akm1 / denom;
                    *y = A * sin_x;
                    *x = A * cos_x * sinlam;
                }
            }
            return false;
        }

        // Polar aspects; the south pole is the north pole seen upside down.
        double phi = lat;
        // All three values have to change sign together: phi and sinphi mirror the point into the
        // northern formulas, and coslam turns y over, so that y ends up as +rho cos(lon) here and
        // -rho cos(lon) in the north.
        if (s->mode == STEREO_SOUTH_POLE)
        {
            phi = -phi;
            coslam = -coslam;
            sinphi = -sinphi;
        }
        double rho;
        // cos(M_PI_2) is not exactly zero in floating point, so the pole is given its radius of 0
        // directly.
        if (std::fabs(phi - M_PI_2) < EPS15)
            rho = 0;
        else
        {
            const double cosphi = std::cos(phi);
            // Both quotients equal tan(pi/4 - phi/2). The choice by sign avoids subtracting nearly
            // equal numbers: 1 - sinphi loses digits near the north pole, 1 + sinphi near the
            // south pole. At phi = 0 the factor is 1 and rho equals akm1.
            const double t = std::exp(e * std::atanh(e * sinphi)) * (sinphi > 0 ? cosphi / (1.0 + sinphi) : (1.0 - sinphi) / cosphi);
            rho = s->akm1 * t;
        }
        *x = rho * sinlam;
        *y = -rho * coslam;
        return false;
    }

    bool projection_stereo_inv(const projection_t *proj, double x, double y, double *lon, double *lat)
    {
        const projection_stereo_t *s = static_cast<const projection_stereo_t *>(proj->params.get());
        const double e = proj->e;
        const double rho = detail::length(x, y);
        double phi_l, tp, halfpi, halfe;

        if (s->mode == STEREO_OBLIQUE || s->mode == STEREO_EQUATORIAL)
        {
            // tau is the angular distance from the origin on the conformal sphere. For lat0 = 0,
            // k0 = 1 and the point x = 2, y = 0 it is 2 atan2(2, 2), or 90 degrees.
            const double tau = 2.0 * std::atan2(rho * s->cos_x1, s->akm1);
            const double cos_tau = std::cos(tau), sin_tau = std::sin(tau);
            phi_l = std::asin(cos_tau * s->sin_x1 + (rho == 0 ? 0.0 : y * sin_tau * s->cos_x1 / rho));
            tp = std::tan(0.5 * (M_PI_2 + phi_l));
            // From here x and y are only the two arguments of the atan2 that gives the longitude.
            // In the example they become 2 and 0, hence 90 degrees east. phi_l needs the original
            // y, so it is computed first.
            x *= sin_tau;
            y = rho * s->cos_x1 * cos_tau - y * s->sin_x1 * sin_tau;
            halfpi = M_PI_2;
            halfe = 0.5 * e;
        }
        else
        {
            if (s->mode == STEREO_NORTH_POLE)
                y = -y;
            // The negative tp together with the negated halfpi and halfe lets the polar aspects
            // share the loop below. At the pole itself tp is 0 and the first pass already
            // converges to phi = pi/2.
            tp = -rho / s->akm1;
            phi_l = M_PI_2 - 2.0 * std::atan(tp);
            halfpi = -M_PI_2;
            halfe = -0.5 * e;
        }

        // The fixed point phi = 2 atan(tp ((1 + e sin phi) / (1 - e sin phi))^(e/2)) - halfpi,
        // carried in u = tan((phi + halfpi) / 2): sin phi follows from u without a
        // trigonometric call, and the step in phi is 2 du / (1 + u^2) to first order.
        double u_previous = halfpi > 0 ? tp : -tp;
        double sinphi = std::sin(phi_l);
        for (int i = 0; i < MAX_ITERATIONS; i++)
        {
            const double es = e * sinphi;
            const double u = tp * std::pow((1.0 + es) / (1.0 - es), halfe);
            const double u2 = u * u;
            if (std::fabs(u - u_previous) * 2.0 / (1.0 + u2) < EPS10)
            {
                const double phi = 2.0 * std::atan(u) - halfpi;
                *lat = s->mode == STEREO_SOUTH_POLE ? -phi : phi;
                *lon = (x == 0 && y == 0) ? 0.0 : std::atan2(x, y);
                return false;
            }
            u_previous = u;
            // For phi = 2 atan(u) - pi/2 the sine is (u2 - 1) / (u2 + 1); for the polar form with
            // + pi/2 it has the opposite sign.
            sinphi = halfpi > 0 ? 1.0 - 2.0 / (u2 + 1.0) : 2.0 / (u2 + 1.0) - 1.0;
        }
        // No convergence within MAX_ITERATIONS, which is also where NaN input ends, since its
        // comparisons are false. lon and lat are left unwritten.
        return true;
    }
} // namespace proj
