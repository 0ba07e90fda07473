/*
 * Converts between degrees and pixels for the supported projections, and reads and writes their
 * descriptions as JSON. A record is filled first, by from_json or by hand, then projection_setup
 * derives the parameters of its type, and after that the two perform functions can run. They
 * handle the steps common to the types, namely degrees and radians, the central longitude, the
 * scale of the ellipsoid and the pixel grid, and leave the formulas to the function picked by type
 * code. Functions that return bool report failure as true.
 */
#include "projection/proj/proj.h"
#include "projection/proj/proj_types.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace proj
{
    namespace
    {
        constexpr double DEG_TO_RAD = 0.017453292519943295;
        constexpr double RAD_TO_DEG = 57.29577951308232;

        // WGS 84, as stored (not recomputed from a and f).
        constexpr double WGS84_A = 6378137;
        constexpr double WGS84_E = 0.0818191908426216;
        constexpr double WGS84_ES = 0.006694379990141334;
        // This is already the third flattening, (a - b) / (a + b), so setup code must not derive
        // it again from the eccentricity.
        constexpr double WGS84_N = 0.0016792203863837088; // third flattening
        constexpr double WGS84_ONE_ES = 0.9933056200098587;
        constexpr double WGS84_RONE_ES = 1.0067394967422765;

        // Indexed by type code in the same order as CONVERSIONS; a new type needs an entry at the
        // same position in both. Slot 0 is no projection, and the loops and range checks below
        // stay clear of its null.
        const char *const TYPE_NAMES[] = {nullptr, "equirec", "stereo", "utm", "geos", "tpers", "webmerc"};

        // Forward and inverse of each type, by type code.
        using convert_t = bool (*)(const projection_t *, double, double, double *, double *);
        struct TypeConversions
        {
            convert_t forward, inverse;
        };
        constexpr TypeConversions CONVERSIONS[] = {
            {nullptr, nullptr},
            {projection_equirect_fwd, projection_equirect_inv},
            {projection_stereo_fwd, projection_stereo_inv},
            {projection_tmerc_fwd, projection_tmerc_inv},
            {projection_geos_fwd, projection_geos_inv},
            {projection_tpers_fwd, projection_tpers_inv},
            {projection_webmerc_fwd, projection_webmerc_inv},
        };

        // Types other than equirectangular work on the unit ellipsoid or sphere.
        bool in_units_of_a(uint32_t type) { return type != ProjType_Equirectangular; }

        // Longitude into [-pi, pi]. Huge values are folded first, so a crafted description
        // cannot make the loops run for ages; the loops then keep the exact boundary rule.
        double reduce_longitude(double lambda)
        {
            // fmod leaves less than one turn either way, so one loop step at most remains; up to 8
            // pi the loops need no more than four. For example, 3.5 pi becomes 1.5 pi and then
            // -0.5 pi, while exactly pi or -pi is kept.
            if (std::fabs(lambda) > 8 * M_PI)
                lambda = std::fmod(lambda, 2 * M_PI);
            while (lambda < -M_PI)
                lambda += 2 * M_PI;
            while (lambda > M_PI)
                lambda -= 2 * M_PI;
            return lambda;
        }
    } // namespace

    // Must be run again after a change to the type or its parameters, since conversions use what
    // was derived here. The record's lon0 and lat0 are in radians, but tilt and azimuth are in
    // degrees and are converted on the way in.
    bool projection_setup(projection_t *proj)
    {
        projection_free(proj);
        // The ellipsoid has to be in place before the switch, because the setup functions compute
        // from it; geostationary setup, for one, reads a, es, one_es and rone_es.
        proj->a = WGS84_A;
        proj->e = WGS84_E;
        proj->es = WGS84_ES;
        proj->n = WGS84_N;
        proj->one_es = WGS84_ONE_ES;
        proj->rone_es = WGS84_RONE_ES;

        bool failed = true;
        switch (proj->type)
        {
        case ProjType_Equirectangular:
            failed = projection_equirect_setup(proj);
            break;
        case ProjType_Stereographic:
            failed = projection_stereo_setup(proj);
            break;
        case ProjType_UniversalTransverseMercator:
            failed = projection_tmerc_setup(proj, proj->zone, proj->south);
            break;
        case ProjType_Geostationary:
            failed = projection_geos_setup(proj, proj->altitude, proj->sweep_x);
            break;
        case ProjType_TiltedPerspective:
            failed = projection_tpers_setup(proj, proj->altitude, proj->tilt * DEG_TO_RAD, proj->azimuth * DEG_TO_RAD);
            break;
        case ProjType_WebMercator:
            failed = projection_webmerc_setup(proj);
            break;
        default:
            break;
        }
        // Dropping partial parameters leaves params null, which is how the conversions recognise a
        // record they must refuse.
        if (failed)
            projection_free(proj);
        return failed;
    }

    bool projection_perform_fwd(const projection_t *proj, double lon, double lat, double *x, double *y)
    {
        // A record that was never set up (or whose setup failed) converts nothing.
        if (proj->params == nullptr || proj->type == ProjType_Invalid || proj->type > ProjType_WebMercator)
            return true;
        // The difference is not folded into one turn here, unlike in the inverse. In an
        // equirectangular record with lon0 0, offset_x -180 and scalar_x 0.1, longitude 10 gives
        // (10 + 180) / 0.1 = pixel 1900.
        const double lambda = lon * DEG_TO_RAD - proj->lon0;
        const double phi = lat * DEG_TO_RAD;
        if (CONVERSIONS[proj->type].forward(proj, lambda, phi, x, y))
            return true;
        if (in_units_of_a(proj->type))
        {
            *x *= proj->a;
            *y *= proj->a;
        }
        *x += proj->x0;
        *y += proj->y0;
        *x = (*x - proj->offset_x) / proj->scalar_x;
        *y = (*y - proj->offset_y) / proj->scalar_y;
        return false;
    }

    bool projection_perform_inv(const projection_t *proj, double x, double y, double *lon, double *lat)
    {
        if (proj->params == nullptr || proj->type == ProjType_Invalid || proj->type > ProjType_WebMercator)
            return true;
        // Undoes the forward steps in reverse order: pixel grid first, then false origin, then the
        // scale of the ellipsoid.
        double px = x * proj->scalar_x + proj->offset_x - proj->x0;
        double py = y * proj->scalar_y + proj->offset_y - proj->y0;
        if (in_units_of_a(proj->type))
        {
            px /= proj->a;
            py /= proj->a;
        }
        // Results are collected in locals, so the caller's lon and lat stay untouched on failure.
        double lambda = 0, phi = 0;
        if (CONVERSIONS[proj->type].inverse(proj, px, py, &lambda, &phi))
            return true;
        lambda += proj->lon0;
        // A pixel far outside any sensible map (or scalars from a crafted file) gives an
        // infinite or undefined angle: that is no place on the Earth.
        if (!std::isfinite(lambda) || !std::isfinite(phi))
            return true;
        // Folding has to follow the addition of lon0: with a central longitude of 170 degrees and
        // an angle of 20, the sum 190 becomes -170. The finite check above must come first, as an
        // infinite or undefined angle cannot be folded.
        lambda = reduce_longitude(lambda);
        *lon = lambda * RAD_TO_DEG;
        *lat = phi * RAD_TO_DEG;
        return false;
    }

    // Releases just the derived parameters. The type and the described values remain, so the
    // record can be set up again.
    void projection_free(projection_t *proj) { proj->params.reset(); }

    // Takes radians and counts plain 6-degree zones eastwards from -180, without the widened zones
    // around Norway and Svalbard. For 12 degrees, 192 / 6 = 32 gives zone 33.
    int utm_zone_for_longitude(double lon0)
    {
        if (!std::isfinite(lon0))
            return 1;
        // Wraps longitudes beyond the antimeridian: 190 degrees becomes -170 and falls in zone 2.
        // Exactly 180 is not wrapped; it yields index 60, which the clamp below turns into zone
        // 60.
        if (std::fabs(lon0) >= M_PI + 1e-12)
        {
            lon0 += M_PI;
            lon0 -= 2 * M_PI * std::floor(lon0 / (2 * M_PI));
            lon0 -= M_PI;
        }
        // Boundaries belong to the zone east of them; the small margin keeps rounding from
        // moving an exact multiple of 6 degrees into the zone to its west.
        int index = (int)std::floor((lon0 + M_PI) * 30.0 / M_PI + 1e-9);
        if (index < 0)
            index = 0;
        if (index > 59)
            index = 59;
        return index + 1;
    }

    // Overwrites just the fields the description mentions, so the others keep the values p came
    // with, and an unknown type name leaves p.type as it was. A missing type throws. The record
    // still needs projection_setup afterwards.
    void from_json(const nlohmann::json &in, projection_t &p)
    {
        // The convenience forms are written into a copy as the plain keys, then read back.
        nlohmann::json j = in;
        const std::string type = (j.is_object() && j.contains("type") ? j.at("type") : nlohmann::json()).get<std::string>();
        for (uint32_t t = 1; t <= 6; t++)
            if (type == TYPE_NAMES[t])
                p.type = t;

        auto has = [&](const char *key) { return j.contains(key); };
        auto number = [&](const char *key) { return j.at(key).get<double>(); };
        // Places the projection centre in the middle of the image. With width 1000, height 800 and
        // scale 2000, the offsets are -1000000 and 800000, so pixel (500, 400) lands on projected
        // (0, 0). The vertical scalar is negative because rows run downwards while y grows
        // northwards.
        if ((type == "stereo" || type == "tpers") && has("center_lon") && has("center_lat") && has("scale") && has("width") && has("height"))
        {
            const double scale = number("scale");
            j["lon0"] = number("center_lon");
            j["lat0"] = number("center_lat");
            j["scalar_x"] = scale;
            j["scalar_y"] = -scale;
            j["offset_x"] = -number("width") * 0.5 * scale;
            j["offset_y"] = number("height") * 0.5 * scale;
        }
        // Same centring, except that a given offset_y is added as a shift instead of being
        // replaced. The output of to_json has no scale key, so reading it back does not add the
        // shift twice.
        if (type == "utm" && has("scale") && has("width") && has("height"))
        {
            const double scale = number("scale");
            j["scalar_x"] = scale;
            j["scalar_y"] = -scale;
            j["offset_x"] = -number("width") * 0.5 * scale;
            j["offset_y"] = number("height") * 0.5 * scale + (has("offset_y") ? number("offset_y") : 0.0);
        }

        if (p.type == ProjType_UniversalTransverseMercator)
        {
            if (has("zone"))
                p.zone = j.at("zone").get<int>();
            if (has("south"))
                p.south = j.at("south").get<bool>();
        }
        else if (p.type == ProjType_Geostationary)
        {
            if (has("altitude"))
                p.altitude = number("altitude");
            if (has("sweep_x"))
                p.sweep_x = j.at("sweep_x").get<bool>();
        }
        else if (p.type == ProjType_TiltedPerspective)
        {
            if (has("altitude"))
                p.altitude = number("altitude");
            if (has("tilt"))
                p.tilt = number("tilt");
            if (has("azimuth"))
                p.azimuth = number("azimuth");
        }

        if (has("offset_x"))
            p.offset_x = number("offset_x");
        if (has("offset_y"))
            p.offset_y = number("offset_y");
        if (has("scalar_x"))
            p.scalar_x = number("scalar_x");
        if (has("scalar_y"))
            p.scalar_y = number("scalar_y");
        // Read from the copy after the blocks above, so center_lon and center_lat take effect here
        // and win over a lon0 or lat0 given beside them.
        if (has("lon0"))
            p.lon0 = number("lon0") * DEG_TO_RAD;
        if (has("lat0"))
            p.lat0 = number("lat0") * DEG_TO_RAD;
    }

    // Writes the described values and none of the derived ones. Offsets, scalars and centre angles
    // at their defaults are omitted, so reading the result back restores them only into a record
    // that starts with those defaults.
    void to_json(nlohmann::json &j, const projection_t &p)
    {
        if (p.type >= 1 && p.type <= 6)
            j["type"] = TYPE_NAMES[p.type];
        if (p.type == ProjType_UniversalTransverseMercator)
        {
            j["zone"] = p.zone;
            j["south"] = p.south;
        }
        else if (p.type == ProjType_Geostationary)
        {
            j["altitude"] = p.altitude;
            j["sweep_x"] = p.sweep_x;
        }
        else if (p.type == ProjType_TiltedPerspective)
        {
            j["altitude"] = p.altitude;
            j["tilt"] = p.tilt;
            j["azimuth"] = p.azimuth;
        }
        // A NaN compares unequal to the default, so it is written too.
        if (!(p.offset_x == 0))
            j["offset_x"] = p.offset_x;
        if (!(p.offset_y == 0))
            j["offset_y"] = p.offset_y;
        if (!(p.scalar_x == 1))
            j["scalar_x"] = p.scalar_x;
        if (!(p.scalar_y == 1))
            j["scalar_y"] = p.scalar_y;
        // The angles go back to degrees, mirroring from_json.
        if (!(p.lon0 == 0))
            j["lon0"] = p.lon0 * RAD_TO_DEG;
        if (!(p.lat0 == 0))
            j["lat0"] = p.lat0 * RAD_TO_DEG;
    }
} // namespace proj
