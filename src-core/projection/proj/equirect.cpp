// Equirectangular (plate carree): projected units are degrees of longitude and latitude,
// with no standard parallel.

#include "projection/proj/proj_types.h"

namespace proj
{
    namespace
    {
        constexpr double DEG_TO_RAD = 0.017453292519943295;
        constexpr double RAD_TO_DEG = 57.29577951308232;
    } // namespace

    bool projection_equirect_setup(projection_t *proj) { return detail::allocate_params<projection_equirect_t>(proj) == nullptr; }

    bool projection_equirect_fwd(const projection_t *, double lon, double lat, double *x, double *y)
    {
        *x = lon * RAD_TO_DEG;
        *y = lat * RAD_TO_DEG;
        return false;
    }

    bool projection_equirect_inv(const projection_t *, double x, double y, double *lon, double *lat)
    {
        *lon = x * DEG_TO_RAD;
        *lat = y * DEG_TO_RAD;
        return false;
    }
} // namespace proj
