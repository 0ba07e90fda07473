#pragma once

// Colour maps: a named list of colours read from a small JSON file, sampled into palettes of
// opaque display colours (red in the low byte, alpha 255 in the high byte).
//
// File: {"name": "...", "author": "...", "map": ["#RRGGBB", ...]}, colours from the lowest
// level to the highest. The first character of a colour is not looked at.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace colormaps
{
    struct Map
    {
        std::string name;
        std::string author;
        // Three floats per colour (red, green, blue, 0 to 255), shared by every copy.
        std::shared_ptr<float[]> map;
        int colour_count = 0;
    };

    // A file that cannot be read or is not JSON throws the JSON library's parse error; a
    // malformed colour throws std::invalid_argument or std::out_of_range. Missing or mistyped
    // "name", "author" or "map" give a map with what was read before and no colours.
    Map loadMap(std::string path);

    // size colours spread evenly over the map; a map without colours gives opaque black.
    std::vector<uint32_t> generatePalette(Map map, int size);
} // namespace colormaps
