#pragma once

// The six projection types one by one: their state records and their set-up, forward and
// inverse functions. projection_setup / projection_perform_* are the usual entry points;
// these take longitude and latitude in radians (the longitude already reduced by lon0)
// and work in the type's own units: degrees for the equirectangular type, the unit
// ellipsoid (or unit sphere) for the others. Each returns true on failure.

#include "projection/proj/proj.h"

#include <cmath>
#include <cstdlib>

namespace proj
{
    struct projection_equirect_t
    {
        char placeholder;
    };

    struct projection_webmerc_t
    {
        char placeholder;
    };

    enum stereo_mode_t : int
    {
        STEREO_SOUTH_POLE = 0,
        STEREO_NORTH_POLE = 1,
        STEREO_OBLIQUE = 2,
        STEREO_EQUATORIAL = 3,
    };

    struct projection_stereo_t
    {
        int mode;
        double sin_x1, cos_x1; // sine and cosine of the conformal latitude of lat0
        double akm1;           // scale term
    };

    // Poder/Engsager exact transverse Mercator: Gauss-Krueger series of order 6 in the third
    // flattening. Entry k of each array (0-based) multiplies sin(2(k+1) * argument).
    struct projection_tmerc_t
    {
        int algorithm;         // always the exact series
        double norm_meridian;  // Qn: k0 times the normalised meridian quadrant
        double origin_northing; // Zb
        double gauss_to_geo[6];
        double geo_to_gauss[6];
        double utm_to_gauss[6];
        double gauss_to_utm[6];
        void *spare; // released with the record
    };

    struct projection_geos_t
    {
        double height;
        double polar_ratio;        // b / a
        double polar_ratio_sq;     // (b / a)^2
        double inv_polar_ratio_sq; // (a / b)^2
        double sat_radius;         // distance of the satellite from the centre, in a
        double height_ratio;       // height / a
        double radius_term;        // sat_radius^2 - 1
        bool flip_axis;            // sweep axis x
    };

    enum tpers_mode_t : int
    {
        TPERS_NORTH_POLE = 0,
        TPERS_SOUTH_POLE = 1,
        TPERS_EQUATORIAL = 2,
        TPERS_OBLIQUE = 3,
    };

    struct projection_tpers_t
    {
        double height;
        double sin_lat0, cos_lat0;
        double p;                // 1 + height / a
        double rp;               // 1 / p
        double height_ratio;     // height / a
        double pfact;            // (p + 1) / height_ratio
        double inv_height_ratio; // 1 / height_ratio
        double cos_azimuth, sin_azimuth;
        double sin_tilt, cos_tilt;
        int mode;
        bool tilted;
    };

    bool projection_equirect_setup(projection_t *proj);
    bool projection_equirect_fwd(const projection_t *proj, double lon, double lat, double *x, double *y);
    bool projection_equirect_inv(const projection_t *proj, double x, double y, double *lon, double *lat);

    bool projection_stereo_setup(projection_t *proj);
    bool projection_stereo_fwd(const projection_t *proj, double lon, double lat, double *x, double *y);
    bool projection_stereo_inv(const projection_t *proj, double x, double y, double *lon, double *lat);

    // Writes zone, lat0, lon0 (the zone's central meridian), k0 0.9996, x0 and y0 into the record.
    bool projection_tmerc_setup(projection_t *proj, int zone, bool south);
    bool projection_tmerc_fwd(const projection_t *proj, double lon, double lat, double *x, double *y);
    bool projection_tmerc_inv(const projection_t *proj, double x, double y, double *lon, double *lat);
    void projection_tmerc_free(void *params);

    bool projection_geos_setup(projection_t *proj, double altitude, bool sweep_x);
    bool projection_geos_fwd(const projection_t *proj, double lon, double lat, double *x, double *y);
    bool projection_geos_inv(const projection_t *proj, double x, double y, double *lon, double *lat);

    // Sets the record's es to 0: the perspective is computed on the sphere of radius a.
    bool projection_tpers_setup(projection_t *proj, double altitude, double tilt_rad, double azimuth_rad);
    bool projection_tpers_fwd(const projection_t *proj, double lon, double lat, double *x, double *y);
    bool projection_tpers_inv(const projection_t *proj, double x, double y, double *lon, double *lat);

    bool projection_webmerc_setup(projection_t *proj);
    bool projection_webmerc_fwd(const projection_t *proj, double lon, double lat, double *x, double *y);
    bool projection_webmerc_inv(const projection_t *proj, double x, double y, double *lon, double *lat);

    namespace detail
    {
        // sqrt(a^2 + b^2) for values of the size of a unit sphere: nothing to overflow, so
        // without the scaling that makes std::hypot cost more than the rest of a conversion.
        inline double length(double a, double b) { return std::sqrt(a * a + b * b); }

        // A zero-filled state record of type T owned by the record's params, released by
        // release (plain free when null). Null when the allocation fails.
        template <typename T>
        T *allocate_params(projection_t *proj, void (*release)(void *) = nullptr)
        {
            void *block = std::calloc(1, sizeof(T));
            if (block == nullptr)
                return nullptr;
            proj->params = std::shared_ptr<void>(block, release != nullptr ? release : std::free);
            return static_cast<T *>(block);
        }
    } // namespace detail
} // namespace proj
