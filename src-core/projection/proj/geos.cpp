// The view of a geostationary satellite above the equator at lon0: pixel coordinates are
// scan angles (times the height) of the instrument, on the ellipsoid. sweep_x names the
// axis the instrument sweeps first.

#include "projection/proj/proj_types.h"

#include <cmath>

namespace proj
{
    bool projection_geos_setup(projection_t *proj, double altitude, bool sweep_x)
    {
        if (!(altitude > 0))
            return true;
        const double height_ratio = altitude / proj->a;
        if (!(height_ratio > 0) || height_ratio > 1e10)
            return true;
        // The spherical case is not supported.
        if (proj->es == 0)
            return true;
        projection_geos_t *g = detail::allocate_params<projection_geos_t>(proj);
        if (g == nullptr)
            return true;
        g->height = altitude;
        g->height_ratio = height_ratio;
        g->sat_radius = 1.0 + height_ratio;
        g->radius_term = g->sat_radius * g->sat_radius - 1.0;
        g->flip_axis = sweep_x;
        g->polar_ratio = std::sqrt(proj->one_es);
        g->polar_ratio_sq = proj->one_es;
        g->inv_polar_ratio_sq = proj->rone_es;
        return false;
    }

    bool projection_geos_fwd(const projection_t *proj, double lon, double lat, double *x, double *y)
    {
        const projection_geos_t *g = static_cast<const projection_geos_t *>(proj->params.get());

        // The point on the ellipsoid, from its geocentric latitude phi_c, in units of a:
        // tan phi_c = (b/a)^2 tan lat, its sine and cosine taken without the angle.
        const double sin_lat = std::sin(lat), cos_lat = std::cos(lat);
        const double inv_norm = 1.0 / detail::length(cos_lat, g->polar_ratio_sq * sin_lat);
        const double cos_phi_c = cos_lat * inv_norm, sin_phi_c = g->polar_ratio_sq * sin_lat * inv_norm;
        const double r = g->polar_ratio / detail::length(g->polar_ratio * cos_phi_c, sin_phi_c);
        const double vx = r * std::cos(lon) * cos_phi_c;
        const double vy = r * std::sin(lon) * cos_phi_c;
        const double vz = r * sin_phi_c;

        // Seen from the satellite or hidden behind the limb?
        if ((g->sat_radius - vx) * vx - vy * vy - vz * vz * g->inv_polar_ratio_sq < 0)
            return true;

        const double tmp = g->sat_radius - vx;
        if (g->flip_axis)
        {
            *x = g->height_ratio * std::atan(vy / detail::length(vz, tmp));
            *y = g->height_ratio * std::atan(vz / tmp);
        }
        else
        {
            *x = g->height_ratio * std::atan(vy / tmp);
            *y = g->height_ratio * std::atan(vz / detail::length(vy, tmp));
        }
        return false;
    }

    bool projection_geos_inv(const projection_t *proj, double x, double y, double *lon, double *lat)
    {
        const projection_geos_t *g = static_cast<const projection_geos_t *>(proj->params.get());

        // The direction of the line of sight, with vx = -1 towards the Earth.
        double vy, vz;
        if (g->flip_axis)
        {
            vz = std::tan(y / g->height_ratio);
            vy = std::tan(x / g->height_ratio) * detail::length(1.0, vz);
        }
        else
        {
            vy = std::tan(x / g->height_ratio);
            vz = std::tan(y / g->height_ratio) * detail::length(1.0, vy);
        }

        // Its first intersection with the ellipsoid.
        const double a = vy * vy + (vz / g->polar_ratio) * (vz / g->polar_ratio) + 1.0;
        const double det = (2 * g->sat_radius) * (2 * g->sat_radius) - 4 * a * g->radius_term;
        if (det < 0)
            return true;
        const double k = (2 * g->sat_radius - std::sqrt(det)) / (2 * a);
        const double vx = g->sat_radius - k;
        vy *= k;
        vz *= k;

        *lon = std::atan2(vy, vx);
        // Geocentric to geodetic latitude: tan lat = (a/b)^2 vz / |(vx, vy)|.
        *lat = std::atan(g->inv_polar_ratio_sq * vz / detail::length(vx, vy));
        return false;
    }
} // namespace proj
