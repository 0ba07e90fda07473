#pragma once

// GeoTIFF tags for the TIFF codec, and the standard map-projection record they describe.
//
// The map-projection library proper (projection set-up, forward and inverse mappings)
// belongs to the projection code; until it is in the tree this holds the record and its
// JSON form, which is all that crossing a TIFF file needs. Only projections GeoTIFF names
// by a code are carried: equirectangular (geographic WGS 84), UTM, web Mercator and
// stereographic.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

typedef struct tiff TIFF;

namespace proj
{
    // 0 none, 1 equirectangular, 2 stereographic, 3 UTM, 4 geostationary,
    // 5 tilted perspective, 6 web Mercator.
    struct projection_t
    {
        uint32_t type = 0;
        int32_t zone = -1;
        bool south = false;
        bool sweep_x = false;
        double altitude = 0;
        double tilt = 0;
        double azimuth = 0;
        double offset_x = 0, offset_y = 0;
        double scalar_x = 1, scalar_y = 1;
        double lon0 = 0, lat0 = 0; // radians
        double k0 = 1;
        double x0 = 0, y0 = 0;
    };

    void to_json(nlohmann::json &j, const projection_t &projection);
    void from_json(const nlohmann::json &j, projection_t &projection);
} // namespace proj

namespace corvane
{
    namespace geotiff
    {
        // Resets the record and fills it from the file's tags; true when a supported
        // projection with a tie point and a pixel scale was found.
        bool try_read_geotiff(proj::projection_t *projection, TIFF *tif);
        // Sets the GeoTIFF tags on a TIFF being written. True on failure (no usable or no
        // supported projection), false when the tags were set.
        bool try_write_geotiff(TIFF *tif, proj::projection_t *projection);
    } // namespace geotiff
} // namespace corvane
