#pragma once

// GeoTIFF tags: the standard map projection of a TIFF image, between an open libtiff handle
// and a proj::projection_t. Only projections GeoTIFF names by a code are carried:
// equirectangular (geographic WGS 84), UTM zones, web Mercator and stereographic. Both
// directions log what they do at trace level.

#include "projection/proj/proj.h"

typedef struct tiff TIFF;

namespace corvane
{
    namespace geotiff
    {
        // Resets the record and fills it from the file's tags; true when a supported
        // projection was found together with a tie point and a pixel scale. The record is
        // not set up.
        bool try_read_geotiff(proj::projection_t *projection, TIFF *tif);
        // Sets the GeoTIFF tags on a TIFF being written, before its image data. True on
        // failure (no projection, or one GeoTIFF cannot name), false when the tags were set.
        bool try_write_geotiff(TIFF *tif, proj::projection_t *projection);
    } // namespace geotiff
} // namespace corvane
