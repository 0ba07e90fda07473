// Web Mercator (EPSG:3857): the spherical Mercator formula applied to geodetic latitude,
// on a sphere of the ellipsoid's equatorial radius.

#include "projection/proj/proj_types.h"

#include <cmath>

namespace proj
{
    bool projection_webmerc_setup(projection_t *proj) { return detail::allocate_params<projection_webmerc_t>(proj) == nullptr; }

    bool projection_webmerc_fwd(const projection_t *proj, double lon, double lat, double *x, double *y)
    {
        *x = proj->k0 * lon;
        *y = proj->k0 * std::asinh(std::tan(lat));
        return false;
    }

    bool projection_webmerc_inv(const projection_t *proj, double x, double y, double *lon, double *lat)
    {
        *lat = std::atan(std::sinh(y / proj->k0));
        *lon = x / proj->k0;
        return false;
    }
} // namespace proj
