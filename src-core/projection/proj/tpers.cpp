// Tilted perspective: the view from a point at a given height above (lon0, lat0), on the
// sphere of radius a, with the camera tilted away from the vertical towards an azimuth.

#include "projection/proj/proj_types.h"

#include <cmath>

namespace proj
{
    namespace
    {
        constexpr double EPS10 = 1e-10;
    } // namespace

    bool projection_tpers_setup(projection_t *proj, double altitude, double tilt_rad, double azimuth_rad)
    {
        const double height_ratio = altitude / proj->a;
        // Written as a negated comparison so that a NaN altitude is rejected along with zero and
        // negative ones. The test precedes the allocation, so a refused altitude leaves params
        // untouched.
        if (!(height_ratio > 0) || height_ratio > 1e10)
            return true;
        projection_tpers_t *t = detail::allocate_params<projection_tpers_t>(proj);
        if (t == nullptr)
            return true;

        t->cos_azimuth = std::cos(azimuth_rad);
        t->sin_azimuth = std::sin(azimuth_rad);
        t->sin_tilt = std::sin(tilt_rad);
        t->cos_tilt = std::cos(tilt_rad);
        t->tilted = true;

        const double phi0 = proj->lat0;
        if (std::fabs(std::fabs(phi0) - M_PI_2) < EPS10)
            t->mode = phi0 < 0 ? TPERS_SOUTH_POLE : TPERS_NORTH_POLE;
        else if (std::fabs(phi0) < EPS10)
            t->mode = TPERS_EQUATORIAL;
        else
        {
            // Only the oblique mode reads sin_lat0 and cos_lat0; in the other modes they stay
            // zero.
            t->mode = TPERS_OBLIQUE;
            t->sin_lat0 = std::sin(phi0);
            t->cos_lat0 = std::cos(phi0);
        }

        t->height = altitude;
        t->height_ratio = height_ratio;
        // Only es is cleared; e and the other constants keep their values. projection_stereo_setup
        // refuses such a record until es is written again.
        proj->es = 0; // spherical
        t->p = 1.0 + height_ratio;
        t->rp = 1.0 / t->p;
        // 1 / sqrt(pfact) is the projected radius of the horizon before tilting. For a height
        // equal to a, p is 2, pfact is 3 and the radius is about 0.577.
        t->pfact = (t->p + 1.0) / height_ratio;
        t->inv_height_ratio = 1.0 / height_ratio;
        return false;
    }

    bool projection_tpers_fwd(const projection_t *proj, double lon, double lat, double *x, double *y)
    {
        const projection_tpers_t *t = static_cast<const projection_tpers_t *>(proj->params.get());
        const double coslam = std::cos(lon), sinlam = std::sin(lon);
        const double sinphi = std::sin(lat), cosphi = std::cos(lat);

        double c;
        // c is the cosine of the angle at the sphere's centre between the point and (lon0, lat0).
        // The horizon lies where c equals 1 / p, so from a height equal to a the view reaches 60
        // degrees.
        switch (t->mode)
        {
        case TPERS_OBLIQUE:
            c = t->sin_lat0 * sinphi + t->cos_lat0 * cosphi * coslam;
            break;
        case TPERS_EQUATORIAL:
            c = cosphi * coslam;
            break;
        case TPERS_SOUTH_POLE:
            c = -sinphi;
            break;
        default:
            c = sinphi;
            break;
        }
        // Behind the horizon seen from the perspective point.
        if (c < t->rp)
            return true;

        // Scale of the central projection onto the plane touching the sphere below the viewpoint.
        // It is 1 at the centre and falls outwards. The divisor stays positive because p exceeds 1
        // and c does not.
        const double s = t->height_ratio / (t->p - c);
        double px = s * cosphi * sinlam, py;
        switch (t->mode)
        {
        case TPERS_OBLIQUE:
            py = s * (t->cos_lat0 * sinphi - t->sin_lat0 * cosphi * coslam);
            break;
        case TPERS_EQUATORIAL:
            py = s * sinphi;
            break;
        case TPERS_SOUTH_POLE:
            py = s * cosphi * coslam;
            break;
        default:
            py = -s * cosphi * coslam;
            break;
        }

        // yt is the component along the azimuth, counted from north towards east: at 90 degrees yt
        // is px. The azimuth therefore turns the image even when the tilt is 0 and b is 1.
        const double yt = py * t->cos_azimuth + px * t->sin_azimuth;
        const double b = 1.0 / (yt * t->sin_tilt * t->inv_height_ratio + t->cos_tilt);
        *x = (px * t->cos_azimuth - py * t->sin_azimuth) * t->cos_tilt * b;
        *y = yt * b;
        return false;
    }

    bool projection_tpers_inv(const projection_t *proj, double x, double y, double *lon, double *lat)
    {
        const projection_tpers_t *t = static_cast<const projection_tpers_t *>(proj->params.get());

        // Undo the tilt.
        const double tq = 1.0 / (t->height_ratio - y * t->sin_tilt);
        const double bm = t->height_ratio * x * tq;
        const double bq = t->height_ratio * y * t->cos_tilt * tq;
        x = bm * t->cos_azimuth + bq * t->sin_azimuth;
        y = bq * t->cos_azimuth - bm * t->sin_azimuth;

        const double rho = detail::length(x, y);
        // The formulas below divide by rho, so the centre is answered directly.
        if (rho <= EPS10)
        {
            *lon = 0;
            *lat = proj->lat0;
            return false;
        }
        // Until it is reassigned, sinz holds the discriminant of the line of sight meeting the
        // sphere. It is 0 on the horizon and negative where the line misses.
        double sinz = 1.0 - rho * rho * t->pfact;
        if (sinz < 0)
            return true;
        // Subtracting the root picks the nearer of the two intersections, the visible one. With p
        // = 2 and rho = 0.577 the root is 0 and sinz is 2 / 2.309 = 0.866, the sine of 60 degrees.
        sinz = (t->p - std::sqrt(sinz)) / (t->height_ratio / rho + rho / t->height_ratio);
        const double cosz = std::sqrt(1.0 - sinz * sinz);

        switch (t->mode)
        {
        case TPERS_OBLIQUE:
            *lat = std::asin(cosz * t->sin_lat0 + y * sinz * t->cos_lat0 / rho);
            // x and y are turned into the sine and cosine of the longitude times one common
            // positive factor, which atan2 ignores. The latitude has to be taken first, as it
            // needs the old y.
            y = (cosz - t->sin_lat0 * std::sin(*lat)) * rho;
            x *= sinz * t->cos_lat0;
            break;
        case TPERS_EQUATORIAL:
            *lat = std::asin(y * sinz / rho);
            y = cosz * rho;
            x *= sinz;
            break;
        case TPERS_NORTH_POLE:
            *lat = std::asin(cosz);
            // The forward conversion gives y the sign of -cos(lon) for the north pole, so it is
            // undone here; the south pole needs no change.
            y = -y;
            break;
        default:
            *lat = -std::asin(cosz);
            break;
        }
        *lon = std::atan2(x, y);
        return false;
    }
} // namespace proj
