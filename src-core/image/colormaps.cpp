/*
 * Reads a colour map from JSON into floats and samples it into a palette by linear interpolation
 * between neighbouring colours. A map whose loading stopped early keeps a colour count of 0, which
 * the palette step turns into opaque black.
 */
#include "image/colormaps.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

namespace colormaps
{
    Map loadMap(std::string path)
    {
        Map map;
        nlohmann::json j;
        {
            std::ifstream file(path);
            file >> j; // one JSON value; anything after it is ignored
        }

        std::vector<std::string> colours;
        try
        {
            map.name = j.at("name").get<std::string>();
            map.author = j.at("author").get<std::string>();
            colours = j.at("map").get<std::vector<std::string>>();
        }
        catch (const nlohmann::json::exception &)
        {
            return map;
        }

        std::shared_ptr<float[]> rgb(new float[colours.size() * 3]);
        for (size_t i = 0; i < colours.size(); i++)
        {
            // Two hex digits per channel follow the skipped first character, so "#FF8000" gives
            // 255, 128, 0.
            const std::string &c = colours[i];
            rgb[i * 3 + 0] = (float)std::stoi(c.substr(1, 2), nullptr, 16);
            rgb[i * 3 + 1] = (float)std::stoi(c.substr(3, 2), nullptr, 16);
            rgb[i * 3 + 2] = (float)std::stoi(c.substr(5, 2), nullptr, 16);
        }
        map.map = rgb;
        map.colour_count = (int)colours.size();
        return map;
    }

    std::vector<uint32_t> generatePalette(Map map, int size)
    {
        std::vector<uint32_t> palette(size);
        const int c = map.colour_count;
        if (c <= 0 || map.map == nullptr)
        {
            std::fill(palette.begin(), palette.end(), 0xFF000000u);
            return palette;
        }
        for (int j = 0; j < size; j++)
        {
            // Position on the colour scale. With 2 colours and size 4, p runs 0, 0.5, 1, 1.5: the
            // second entry is an even mix of both colours. The last p would need colour 2, so
            // right is held to colour 1 and the entry is that colour unmixed.
            const float p = (float)j / (float)size * (float)c;
            const int left = std::min((int)std::floor(p), c - 1);
            const int right = std::min((int)std::ceil(p), c - 1);
            const float f = p - (float)left;
            uint32_t rgb[3];
            for (int k = 0; k < 3; k++)
            {
                float v = (float)(map.map[left * 3 + k] * (1.0 - f) + map.map[right * 3 + k] * f);
                // A sign in the file ("#-1...") is accepted by the number reader: hold it to a byte.
                rgb[k] = (uint32_t)std::clamp((int)v, 0, 255);
            }
            palette[j] = 0xFF000000u | rgb[2] << 16 | rgb[1] << 8 | rgb[0];
        }
        return palette;
    }
} // namespace colormaps
