#pragma once

// Slippy-map (XYZ) tiles: tile numbers of a position, web Mercator metres, and a map image
// stitched from the tiles of a server that cover an area. The image carries its web
// Mercator description ("proj_cfg", type "webmerc"), so it is reprojected like any other
// map image.

#include "image/image.h"

#include <string>
#include <utility>

namespace tile_map
{
    // Fractional tile numbers (x, y) of a position at a zoom level.
    std::pair<double, double> deg2num(double latitude, double longitude, int zoom);
    // EPSG:4326 degrees to EPSG:3857 metres (x, y).
    std::pair<double, double> from4326_to3857(double latitude, double longitude);

    struct TileMapOptions
    {
        // Tiles are kept here once fetched and decoded, one folder per URL template; empty
        // for no cache. Cached tiles older than cache_days are fetched again.
        std::string cache_dir;
        int cache_days = 30;
        // Downloads per tile before it is given up (and left black).
        int attempts = 2;
        // Larger areas are refused: each tile is 256 x 256 RGB pixels in memory.
        int max_tiles = 1024;
        // 0 to 1 as the tiles come in; may be null.
        float *progress = nullptr;
    };

    // The cache of downloadTileMap's short form: "/.config/tessary/tile_cache" under HOME,
    // empty without HOME.
    std::string default_tile_cache_dir();

    // An 8-bit RGB image of the area between two positions (any two opposite corners) at a
    // zoom level, from the server's url_template with "{z}", "{x}" and "{y}" in it (for
    // example "https://tile.example.org/{z}/{x}/{y}.png"). Latitudes are held to the web
    // Mercator limit of 85.0511 degrees. A tile that cannot be downloaded or decoded after
    // its attempts stays black and is logged; it is never cached. Throws
    // corvane_exception_t for a template without the three fields, a zoom outside 0..30, an
    // empty area or more tiles than allowed.
    corvane::image::Image downloadTileMap(std::string url_template, double latitude1, double longitude1, double latitude2, double longitude2, int zoom);
    corvane::image::Image downloadTileMap(std::string url_template, double latitude1, double longitude1, double latitude2, double longitude2, int zoom,
                                          const TileMapOptions &options);
} // namespace tile_map
