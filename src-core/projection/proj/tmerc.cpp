// Transverse Mercator on the ellipsoid, fixed to the UTM zones: the exact algorithm of
// Poder and Engsager. Geodetic latitude goes to Gaussian (conformal) latitude, the sphere
// is mapped by the spherical transverse Mercator, and the Gauss-Krueger series of order 6 in
// the third flattening n carries the result to the ellipsoid's transverse Mercator
// coordinates. Series are summed with Clenshaw's recurrence; the easting part uses complex
// arguments.

#include "projection/proj/proj_types.h"

#include <cmath>
#include <cstdlib>

namespace proj
{
    namespace
    {
        // Beyond this normalised easting the series no longer converges usefully.
        constexpr double MAX_EASTING = 2.623395162778;

        // Horner evaluation of the polynomial c[0] + c[1] n + ... (highest first below).
        double poly(double n, std::initializer_list<double> coefficients_high_first)
        {
            double sum = 0;
            for (double c : coefficients_high_first)
                sum = sum * n + c;
            return sum;
        }

        // Sum over k = 1..6 of c[k-1] sin(2k phi) given sin 2phi and cos 2phi.
        double clenshaw_real(const double *c, double sin2, double cos2)
        {
            const double two_cos = 2.0 * cos2;
            double b1 = 0, b2 = 0;
            for (int k = 5; k >= 0; k--)
            {
                const double b0 = c[k] + two_cos * b1 - b2;
                b2 = b1;
                b1 = b0;
            }
            return sin2 * b1;
        }

        // Sum over k = 1..6 of c[k-1] sin(2k (xi + i eta)), from sin/cos 2xi and sinh/cosh
        // 2eta; returns the real part in re and the imaginary part in im.
        void clenshaw_complex(const double *c, double sin2xi, double cos2xi, double sinh2eta, double cosh2eta, double *re, double *im)
        {
            // 2 cos(z) with z = 2xi + 2i eta.
            const double r = 2.0 * cos2xi * cosh2eta;
            const double i = -2.0 * sin2xi * sinh2eta;
            double b1r = 0, b1i = 0, b2r = 0, b2i = 0;
            for (int k = 5; k >= 0; k--)
            {
                const double b0r = c[k] + r * b1r - i * b1i - b2r;
                const double b0i = r * b1i + i * b1r - b2i;
                b2r = b1r;
                b2i = b1i;
                b1r = b0r;
                b1i = b0i;
            }
            // times sin(z) = sin 2xi cosh 2eta + i cos 2xi sinh 2eta
            const double sr = sin2xi * cosh2eta, si = cos2xi * sinh2eta;
            *re = b1r * sr - b1i * si;
            *im = b1r * si + b1i * sr;
        }
    } // namespace

    void projection_tmerc_free(void *params)
    {
        if (params == nullptr)
            return;
        std::free(static_cast<projection_tmerc_t *>(params)->spare);
        std::free(params);
    }

    bool projection_tmerc_setup(projection_t *proj, int zone, bool south)
    {
        if (proj->type != ProjType_UniversalTransverseMercator || proj->es == 0)
            return true;
        projection_tmerc_t *t = detail::allocate_params<projection_tmerc_t>(proj, projection_tmerc_free);
        if (t == nullptr)
            return true;

        proj->y0 = south ? 10000000.0 : 0.0;
        proj->x0 = 500000.0;
        int zone_index;
        if (zone == -1)
        {
            zone = utm_zone_for_longitude(proj->lon0);
            zone_index = zone - 1;
        }
        else
            zone_index = zone - 1; // a given zone is used as it is
        proj->zone = zone;
        proj->lat0 = 0;
        proj->k0 = 0.9996;
        proj->lon0 = (zone_index + 0.5) * M_PI / 30.0 - M_PI;

        const double n = proj->n, n2 = n * n;
        t->algorithm = 0;
        t->norm_meridian = proj->k0 / (1.0 + n) * (1.0 + n2 * (0.25 + n2 * (0.015625 + 0.00390625 * n2)));

        // Gaussian to geodetic latitude.
        t->gauss_to_geo[0] = n * poly(n, {-2854.0 / 675, 26.0 / 45, 116.0 / 45, -2.0, -2.0 / 3, 2.0});
        t->gauss_to_geo[1] = n2 * poly(n, {2323.0 / 945, 2704.0 / 315, -227.0 / 45, -8.0 / 5, 7.0 / 3});
        t->gauss_to_geo[2] = n2 * n * poly(n, {73814.0 / 2835, -1262.0 / 105, -136.0 / 35, 56.0 / 15});
        t->gauss_to_geo[3] = n2 * n2 * poly(n, {-399572.0 / 14175, -332.0 / 35, 4279.0 / 630});
        t->gauss_to_geo[4] = n2 * n2 * n * poly(n, {-144838.0 / 6237, 4174.0 / 315});
        t->gauss_to_geo[5] = n2 * n2 * n2 * (601676.0 / 22275);

        // Geodetic to Gaussian latitude.
        t->geo_to_gauss[0] = n * poly(n, {4642.0 / 4725, 32.0 / 45, -82.0 / 45, 4.0 / 3, 2.0 / 3, -2.0});
        t->geo_to_gauss[1] = n2 * poly(n, {-1522.0 / 945, 904.0 / 315, -13.0 / 9, -16.0 / 15, 5.0 / 3});
        t->geo_to_gauss[2] = n2 * n * poly(n, {-12686.0 / 2835, 8.0 / 5, 34.0 / 21, -26.0 / 15});
        t->geo_to_gauss[3] = n2 * n2 * poly(n, {-24832.0 / 14175, -12.0 / 5, 1237.0 / 630});
        t->geo_to_gauss[4] = n2 * n2 * n * poly(n, {109598.0 / 31185, -734.0 / 315});
        t->geo_to_gauss[5] = n2 * n2 * n2 * (444337.0 / 155925);

        // Transverse Mercator to Gaussian coordinates.
        t->utm_to_gauss[0] = n * poly(n, {-96199.0 / 604800, 81.0 / 512, 1.0 / 360, -37.0 / 96, 2.0 / 3, -0.5});
        t->utm_to_gauss[1] = n2 * poly(n, {1118711.0 / 3870720, -46.0 / 105, 437.0 / 1440, -1.0 / 15, -1.0 / 48});
        t->utm_to_gauss[2] = n2 * n * poly(n, {-5569.0 / 90720, 209.0 / 4480, 37.0 / 840, -17.0 / 480});
        t->utm_to_gauss[3] = n2 * n2 * poly(n, {830251.0 / 7257600, 11.0 / 504, -4397.0 / 161280});
        t->utm_to_gauss[4] = n2 * n2 * n * poly(n, {108847.0 / 3991680, -4583.0 / 161280});
        t->utm_to_gauss[5] = n2 * n2 * n2 * (-20648693.0 / 638668800);

        // Gaussian to transverse Mercator coordinates.
        t->gauss_to_utm[0] = n * poly(n, {7891.0 / 37800, -127.0 / 288, 41.0 / 180, 5.0 / 16, -2.0 / 3, 0.5});
        t->gauss_to_utm[1] = n2 * poly(n, {-1983433.0 / 1935360, 281.0 / 630, 557.0 / 1440, -3.0 / 5, 13.0 / 48});
        t->gauss_to_utm[2] = n2 * n * poly(n, {167603.0 / 181440, 15061.0 / 26880, -103.0 / 140, 61.0 / 240});
        t->gauss_to_utm[3] = n2 * n2 * poly(n, {6601661.0 / 7257600, -179.0 / 168, 49561.0 / 161280});
        t->gauss_to_utm[4] = n2 * n2 * n * poly(n, {-3418889.0 / 1995840, 34729.0 / 80640});
        t->gauss_to_utm[5] = n2 * n2 * n2 * (212378941.0 / 319334400);

        // Northing of the latitude of origin: the Gaussian latitude of lat0 carried to the
        // plane (zero here, since UTM puts the origin on the equator).
        const double z = proj->lat0 + clenshaw_real(t->geo_to_gauss, std::sin(2 * proj->lat0), std::cos(2 * proj->lat0));
        t->origin_northing = -t->norm_meridian * (z + clenshaw_real(t->gauss_to_utm, std::sin(2 * z), std::cos(2 * z)));
        return false;
    }

    bool projection_tmerc_fwd(const projection_t *proj, double lon, double lat, double *x, double *y)
    {
        const projection_tmerc_t *t = static_cast<const projection_tmerc_t *>(proj->params.get());

        // Geodetic to Gaussian latitude.
        const double sin_lat = std::sin(lat), cos_lat = std::cos(lat);
        double cn = lat + clenshaw_real(t->geo_to_gauss, 2.0 * sin_lat * cos_lat, 1.0 - 2.0 * sin_lat * sin_lat);

        // Spherical transverse Mercator: Gaussian (lat, lon) to complex (cn, ce).
        const double sin_cn = std::sin(cn), cos_cn = std::cos(cn);
        const double sin_ce = std::sin(lon), cos_ce = std::cos(lon);
        const double cos_cn_cos_ce = cos_cn * cos_ce;
        cn = std::atan2(sin_cn, cos_cn_cos_ce);
        const double inv_denom = 1.0 / detail::length(sin_cn, cos_cn_cos_ce);
        const double tan_ce = sin_ce * cos_cn * inv_denom;
        double ce = std::asinh(tan_ce);

        // Gaussian to ellipsoidal transverse Mercator, with sin/cos 2cn and sinh/cosh 2ce
        // taken from the quantities above instead of new trigonometric calls.
        const double two_inv = 2.0 * inv_denom;
        const double two_inv_sq = two_inv * inv_denom;
        const double sin2cn = sin_cn * (cos_cn_cos_ce * two_inv_sq);
        const double cos2cn = cos_cn_cos_ce * (cos_cn_cos_ce * two_inv_sq) - 1.0;
        const double sinh2ce = tan_ce * two_inv;
        const double cosh2ce = two_inv_sq - 1.0;
        double dcn, dce;
        clenshaw_complex(t->gauss_to_utm, sin2cn, cos2cn, sinh2ce, cosh2ce, &dcn, &dce);
        cn += dcn;
        ce += dce;

        if (!(std::fabs(ce) <= MAX_EASTING))
            return true;
        *y = t->norm_meridian * cn + t->origin_northing;
        *x = t->norm_meridian * ce;
        return false;
    }

    bool projection_tmerc_inv(const projection_t *proj, double x, double y, double *lon, double *lat)
    {
        const projection_tmerc_t *t = static_cast<const projection_tmerc_t *>(proj->params.get());

        double cn = (y - t->origin_northing) / t->norm_meridian;
        double ce = x / t->norm_meridian;
        if (!(std::fabs(ce) <= MAX_EASTING))
            return true;

        // Ellipsoidal transverse Mercator to Gaussian coordinates.
        const double exp2ce = std::exp(2.0 * ce);
        const double sinh2ce = 0.5 * (exp2ce - 1.0 / exp2ce);
        const double cosh2ce = 0.5 * (exp2ce + 1.0 / exp2ce);
        double dcn, dce;
        clenshaw_complex(t->utm_to_gauss, std::sin(2.0 * cn), std::cos(2.0 * cn), sinh2ce, cosh2ce, &dcn, &dce);
        cn += dcn;
        ce += dce;

        // Complex Gaussian coordinates to Gaussian latitude and longitude.
        const double exp_ce = std::exp(ce);
        const double sinh_ce = 0.5 * (exp_ce - 1.0 / exp_ce);
        const double sin_cn = std::sin(cn), cos_cn = std::cos(cn);
        const double lon_out = std::atan2(sinh_ce, cos_cn);
        const double modulus = detail::length(sinh_ce, cos_cn);
        const double gauss_lat = std::atan(sin_cn / modulus); // modulus > 0: no quadrant to find

        // Gaussian to geodetic latitude.
        const double tq = 2.0 * modulus / (sinh_ce * sinh_ce + 1.0);
        const double sin2 = sin_cn * tq;
        const double cos2 = tq * modulus - 1.0;
        *lat = gauss_lat + clenshaw_real(t->gauss_to_geo, sin2, cos2);
        *lon = lon_out;
        return false;
    }
} // namespace proj
