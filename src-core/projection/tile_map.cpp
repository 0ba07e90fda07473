/*
 * Turns two corner positions and a zoom level into one cropped web Mercator image. downloadTileMap
 * converts the corners to fractional tile numbers, widens them to whole tiles, fills a canvas tile
 * by tile from the disk cache or the server, and crops it back to the requested area. A tile that
 * cannot be had is logged and skipped, while bad arguments throw before the canvas is allocated or
 * a tile is fetched.
 */
#include "projection/tile_map.h"

#include "core/exception.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "image/io/image_io.h"
#include "image/meta.h"
#include "utils/result_file.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace tile_map
{
    namespace
    {
        using corvane::image::Image;
        namespace fs = std::filesystem;

        constexpr double DEG_TO_RAD = 0.017453292519943295;
        constexpr double PI = 3.141592653589793;
        constexpr double EARTH_RADIUS = 6378137;
        constexpr int TILE_SIZE = 256;
        // Beyond this latitude web Mercator grows without bound.
        constexpr double MAX_LATITUDE = 85.0511287798066;

        // The field must be present, since replace throws std::out_of_range at npos;
        // downloadTileMap checks the template first. Only the first occurrence is filled in.
        void replace_first(std::string &text, const std::string &field, long long value)
        {
            text.replace(text.find(field), field.size(), std::to_string(value));
        }

        // A stable name for a URL template's cache folder (the template may hold a key, so it
        // is not written out).
        std::string template_folder(const std::string &url_template)
        {
            // Xor and multiply per byte, with the 64-bit product left to wrap. Changing a constant
            // renames the folders, so tiles already on disk would not be found.
            uint64_t h = 1469598103934665603ull;
            for (unsigned char c : url_template)
                h = (h ^ c) * 1099511628211ull;
            char name[17];
            std::snprintf(name, sizeof(name), "%016llx", (unsigned long long)h);
            return name;
        }

        bool read_cached(const fs::path &path, int max_days, std::string &body)
        {
            std::error_code ec;
            const auto written = fs::last_write_time(path, ec);
            // A missing file sets ec and counts as a miss. The age runs from the last write, so
            // reading a tile does not renew it.
            if (ec || fs::file_time_type::clock::now() - written > std::chrono::hours(24) * max_days)
                return false;
            // A file in the cache may be anything: one longer than any tile is downloaded again.
            return corvane::image::read_image_file(path.string(), body).empty();
        }

        // Written under a partial name and renamed, so a reader never sees half a tile.
        void write_cached(const fs::path &path, const std::string &body)
        {
            // The code is not looked at: without the folder, opening the file fails and is logged
            // below. A failed store does not stop the map.
            std::error_code ec;
            fs::create_directories(path.parent_path(), ec);
            corvane::PartialFile file;
            if (!file.open(path.string()) || !file.write(body.data(), body.size()) || !file.commitReplacing(path.string()))
                logger->warn("Could not store tile cache file %s: %s", path.c_str(), file.error().c_str());
        }

        // What one tile may take to decode: a tile is 256 x 256 pixels (512 x 512 from servers
        // of doubled resolution, 1 MiB as 8-bit RGBA), and 64 MiB leaves room for any tile a
        // server sends while a few bytes standing for a picture of gigabytes are refused.
        constexpr size_t TILE_DECODE_BYTES = size_t(64) << 20;

        // The tile as 8-bit RGB; empty when the body is no image we can use, with why when it
        // is a PNG or JPEG image that could not be decoded (the reason of its decoder).
        Image decode_tile(const std::string &body, std::string &why_not)
        {
            Image tile;
            const std::string format = corvane::image::image_format((const uint8_t *)body.data(), body.size());
            if (format != "PNG" && format != "JPEG")
                return tile;
            corvane::image::DecodeBudget budget(TILE_DECODE_BYTES, "a map tile may take");
            if (corvane::image::DecodeResult decoded = corvane::image::decode_img(tile, (const uint8_t *)body.data(), body.size()); !decoded)
            {
                why_not = decoded.format + ": " + decoded.error;
                return Image();
            }
            // The depth has to be reduced first, because the two-channel case rebuilds the image
            // as 8-bit samples. Its one-channel result then takes the next branch to RGB.
            if (tile.depth() != 8)
                tile = tile.to8bits();
            if (tile.channels() == 2) // grey and alpha: the grey plane
                tile = Image(tile.sample_buffer(), 8, tile.width(), tile.height(), 1);
            if (tile.channels() == 1 || tile.channels() == 4)
                tile.to_rgb();
            if (tile.channels() != 3)
                return Image();
            return tile;
        }
    } // namespace

    // asinh(tan(latitude)) runs from PI at the northern Mercator limit to -PI at the southern, so
    // y grows southwards from 0 to n. At zoom 1, n is 2 and latitude 0, longitude 0 gives (1, 1),
    // the corner where the four tiles meet.
    std::pair<double, double> deg2num(double latitude, double longitude, int zoom)
    {
        const double n = std::pow(2.0, zoom);
        const double x = (longitude + 180.0) / 360.0 * n;
        const double y = (1.0 - std::asinh(std::tan(latitude * DEG_TO_RAD)) / PI) * n / 2.0;
        return {x, y};
    }

    // Longitude scales linearly, so 180 degrees is about 20037508 metres. The logarithm runs away
    // at the poles, so downloadTileMap holds the latitude first.
    std::pair<double, double> from4326_to3857(double latitude, double longitude)
    {
        const double x = longitude * DEG_TO_RAD * EARTH_RADIUS;
        const double y = std::log(std::tan((latitude / 2.0 + 45.0) * DEG_TO_RAD)) * EARTH_RADIUS;
        return {x, y};
    }

    std::string default_tile_cache_dir()
    {
        const char *home = std::getenv("HOME");
        if (home == nullptr || *home == '\0')
            return "";
        return std::string(home) + "/.config/tessary/tile_cache";
    }

    Image downloadTileMap(std::string url_template, double latitude1, double longitude1, double latitude2, double longitude2, int zoom)
    {
        TileMapOptions options;
        options.cache_dir = default_tile_cache_dir();
        return downloadTileMap(url_template, latitude1, longitude1, latitude2, longitude2, zoom, options);
    }

    Image downloadTileMap(std::string url_template, double latitude1, double longitude1, double latitude2, double longitude2, int zoom,
                          const TileMapOptions &options)
    {
        for (const char *field : {"{z}", "{x}", "{y}"})
            if (url_template.find(field) == std::string::npos)
                throw TESSARY_ERROR(std::string("Tile URL template has no ") + field + ": " + corvane::redact_url_for_log(url_template));
        if (zoom < 0 || zoom > 30)
            throw TESSARY_ERROR("Tile zoom must lie between 0 and 30, not " + std::to_string(zoom));
        // std::clamp passes a NaN through, and casting that to a tile number further down would be
        // undefined.
        for (double v : {latitude1, longitude1, latitude2, longitude2})
            if (!std::isfinite(v))
                throw TESSARY_ERROR("Tile map corners must be finite positions");

        auto hold_latitude = [](double lat) { return std::clamp(lat, -MAX_LATITUDE, MAX_LATITUDE); };
        auto hold_longitude = [](double lon) { return std::clamp(lon, -180.0, 180.0); };
        // The held values replace the arguments because the metre corners at the end must describe
        // the same area as the pixels. Longitudes 170 and -170 are sorted below and mean the 340
        // degrees through 0.
        latitude1 = hold_latitude(latitude1), latitude2 = hold_latitude(latitude2);
        longitude1 = hold_longitude(longitude1), longitude2 = hold_longitude(longitude2);

        const auto [x1, y1] = deg2num(latitude1, longitude1, zoom);
        const auto [x2, y2] = deg2num(latitude2, longitude2, zoom);
        const double tiles_per_side = std::pow(2.0, zoom);
        // Rounding can put a corner on the latitude limit just outside the grid, and floor would
        // turn a tiny negative into tile -1.
        auto hold_tile = [&](double v) { return std::clamp(v, 0.0, tiles_per_side); };
        const double x_min = hold_tile(std::min(x1, x2)), x_max = hold_tile(std::max(x1, x2));
        const double y_min = hold_tile(std::min(y1, y2)), y_max = hold_tile(std::max(y1, y2));
        // The end index is exclusive: x from 3.2 to 5.0 gives tiles 3 and 4, two columns, and a
        // maximum exactly on a tile edge does not pull in the next tile.
        const long long tile_x0 = (long long)std::floor(x_min), tile_x1 = (long long)std::ceil(x_max);
        const long long tile_y0 = (long long)std::floor(y_min), tile_y1 = (long long)std::ceil(y_max);
        const long long columns = tile_x1 - tile_x0, rows = tile_y1 - tile_y0;
        logger->trace("Tile map will be of size %dx%d (%f, %f => %f, %f)", (int)columns, (int)rows, x_min, y_min, x_max, y_max);

        const long long crop_width = (long long)std::round((x_max - x_min) * TILE_SIZE);
        const long long crop_height = (long long)std::round((y_max - y_min) * TILE_SIZE);
        // A single point inside a tile still spans one column and one row, but its crop rounds to
        // 0 pixels and is refused here.
        if (columns <= 0 || rows <= 0 || crop_width <= 0 || crop_height <= 0)
            throw TESSARY_ERROR("Tile map area is empty at zoom " + std::to_string(zoom));
        // Checked before the canvas is allocated and pixel sizes are narrowed to int. The default
        // of 1024 tiles comes to 192 MiB.
        if (columns * rows > options.max_tiles)
            throw TESSARY_ERROR("Tile map needs " + std::to_string(columns) + "x" + std::to_string(rows) + " tiles, more than the " +
                                std::to_string(options.max_tiles) + " allowed: choose a smaller area or zoom");

        Image map(8, (size_t)(columns * TILE_SIZE), (size_t)(rows * TILE_SIZE), 3);
        const fs::path cache = options.cache_dir.empty() ? fs::path() : fs::path(options.cache_dir) / template_folder(url_template);
        long long done = 0;
        for (long long x = tile_x0; x < tile_x1; x++)
        {
            // done advances in the loop header, so a tile skipped with continue still counts
            // towards the progress.
            for (long long y = tile_y0; y < tile_y1; y++, done++)
            {
                if (options.progress != nullptr)
                    *options.progress = (float)done / (float)(columns * rows);
                std::string url = url_template;
                replace_first(url, "{z}", zoom);
                replace_first(url, "{x}", x);
                replace_first(url, "{y}", y);
                const std::string shown = corvane::redact_url_for_log(url);

                // The name has no extension, since decode_tile tells the format from the bytes. An
                // empty path turns off both reading and writing.
                const fs::path cached = cache.empty() ? fs::path() : cache / std::to_string(zoom) / std::to_string(x) / std::to_string(y);
                std::string body, why_not;
                Image tile;
                if (!cached.empty() && read_cached(cached, options.cache_days, body))
                    tile = decode_tile(body, why_not);
                // True on a cache miss and also when the cached bytes did not decode; a good
                // download then replaces that file.
                if (tile.size() == 0)
                {
                    logger->debug("Downloading tile from: %s", shown.c_str());
                    bool fetched = false;
                    for (int attempt = 0; attempt < std::max(options.attempts, 1) && tile.size() == 0; attempt++)
                    {
                        body.clear();
                        why_not.clear();
                        if (corvane::perform_http_request(url, body, "", nullptr, corvane::download_bounds::MAP_TILE))
                            continue;
                        fetched = true;
                        tile = decode_tile(body, why_not);
                    }
                    if (tile.size() == 0)
                    {
                        if (!fetched)
                            logger->error("Failed to download tile from: %s", shown.c_str());
                        else if (!why_not.empty())
                            logger->error("Tile from %s cannot be decoded: %s", shown.c_str(), why_not.c_str());
                        else
                            logger->error("Tile from %s is not a PNG or JPEG image: %s", shown.c_str(), corvane::body_preview_for_log(body).c_str());
                        continue;
                    }
                    // Only freshly downloaded bytes that decoded get here. A tile read from the
                    // cache is not written back, so its age keeps running.
                    if (!cached.empty())
                        write_cached(cached, body);
                }
                map.draw_image(0, tile, (int)((x - tile_x0) * TILE_SIZE), (int)((y - tile_y0) * TILE_SIZE));
            }
        }
        if (options.progress != nullptr)
            *options.progress = 1.0f;

        // The canvas starts at a whole tile, so the fraction of the minimum is cut off. With x
        // from 3.2 to 5.0, left is round(0.2 * 256) = 51, the crop width round(1.8 * 256) = 461,
        // and right 512.
        const int left = (int)std::round((x_min - std::floor(x_min)) * TILE_SIZE);
        const int top = (int)std::round((y_min - std::floor(y_min)) * TILE_SIZE);
        const int right = (int)(left + crop_width), bottom = (int)(top + crop_height);
        map.crop(left, top, right, bottom);

        const auto [mx1, my1] = from4326_to3857(latitude1, longitude1);
        const auto [mx2, my2] = from4326_to3857(latitude2, longitude2);
        // The offsets are the top left corner: smallest easting, largest northing. scalar_y is
        // negative because rows run south while northing grows north. The divisors are the cropped
        // sizes, so this has to follow the crop.
        nlohmann::json proj_cfg = {
            {"type", "webmerc"},
            {"offset_x", std::min(mx1, mx2)},
            {"offset_y", std::max(my1, my2)},
            {"scalar_x", std::abs((int)(mx2 - mx1)) / (double)map.width()},
            {"scalar_y", -std::abs((int)(my2 - my1)) / (double)map.height()},
        };
        corvane::image::set_metadata_proj_cfg(map, proj_cfg);
        return map;
    }
} // namespace tile_map
