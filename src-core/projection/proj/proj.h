#pragma once

// The program's own map projections on the WGS 84 ellipsoid: geographic longitude and
// latitude (degrees) to the pixels of a map image and back, for six kinds of map.
//
// A projection is one plain record: value-initialise it, fill it (by hand or from its JSON
// description with from_json), prepare it once with projection_setup, then convert any
// number of points with projection_perform_fwd / projection_perform_inv. A prepared record
// is only read by the conversions, so several threads may share one; a record changed after
// setup needs setup again.
//
// Every function that can fail returns true on failure and false on success.
//
// Pixel mapping: the projected coordinates (degrees for the equirectangular type, metres
// for all others, false easting and northing included) of pixel (px, py) are
//   x = px * scalar_x + offset_x,   y = py * scalar_y + offset_y
// so offset_x/offset_y place pixel (0, 0) and a north-up image has a negative scalar_y.

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace proj
{
    enum projection_type_t : uint32_t
    {
        ProjType_Invalid = 0,
        ProjType_Equirectangular = 1,
        ProjType_Stereographic = 2,
        ProjType_UniversalTransverseMercator = 3,
        ProjType_Geostationary = 4,
        ProjType_TiltedPerspective = 5,
        ProjType_WebMercator = 6,
    };

    struct projection_t
    {
        uint32_t type = ProjType_Invalid;
        int32_t zone = -1;     // UTM zone 1..60; -1: setup derives it from lon0
        bool south = false;    // UTM: southern hemisphere (false northing 10000000 m)
        bool sweep_x = false;  // geostationary: the scan's sweep axis is x
        double altitude = 0;   // geostationary and perspective: height above the surface, m
        double tilt = 0;       // tilted perspective, degrees
        double azimuth = 0;    // tilted perspective, degrees

        // The per-type state made by setup (empty before), released with its own function.
        std::shared_ptr<void> params;

        double offset_x = 0, offset_y = 0; // projected coordinates of pixel (0, 0)
        double scalar_x = 1, scalar_y = 1; // projected units per pixel
        double lon0 = 0, lat0 = 0;         // central longitude and latitude of origin, radians
        double k0 = 1;                     // scale factor
        double x0 = 0, y0 = 0;             // false easting and northing, m

        // Ellipsoid constants, written by setup.
        double a = 0, e = 0, es = 0, n = 0, one_es = 0, rone_es = 0;
    };

    // Releases any earlier state, stores the WGS 84 constants and runs the type's setup.
    // True for type 0, an unknown type, or parameters the type cannot use (the state is
    // then empty).
    bool projection_setup(projection_t *proj);
    // Longitude and latitude in degrees to pixel coordinates; true when the point cannot be
    // mapped (outside the projection's domain, or not visible). Longitudes are not reduced.
    bool projection_perform_fwd(const projection_t *proj, double lon, double lat, double *x, double *y);
    // Pixel coordinates to longitude (in [-180, 180]) and latitude in degrees; true when the
    // pixel maps to no place on the Earth.
    bool projection_perform_inv(const projection_t *proj, double x, double y, double *lon, double *lat);
    // Releases the per-type state; the record can be set up again.
    void projection_free(projection_t *proj);

    // The zone whose central meridian lies nearest to lon0 (radians), 1..60.
    int utm_zone_for_longitude(double lon0);

    // JSON description: "type" ("equirec", "stereo", "utm", "geos", "tpers", "webmerc",
    // required, a string), "offset_x", "offset_y", "scalar_x", "scalar_y", "lon0", "lat0"
    // (degrees), and per type "zone", "south" (utm), "altitude", "sweep_x" (geos),
    // "altitude", "tilt", "azimuth" (tpers). Keys that are absent leave the field as it was;
    // an unknown type name leaves the type. Convenience forms: "stereo" and "tpers" with all
    // of "center_lon", "center_lat", "scale", "width", "height" centre a square-pixel image
    // on that point; "utm" with "scale", "width", "height" centres the image on easting 0
    // and northing "offset_y". Throws the JSON library's type errors for keys of the wrong
    // kind and for a missing or non-string "type".
    void from_json(const nlohmann::json &j, projection_t &proj);
    // Writes "type", the type's own keys and the generic keys that differ from their
    // defaults into j; other keys of j stay.
    void to_json(nlohmann::json &j, const projection_t &proj);
} // namespace proj
