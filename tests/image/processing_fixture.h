/*
 * Parses one JSON file on first use and keeps it for the rest of the run, then turns its pixel
 * arrays into images and images back into arrays. imageFrom and samples both go by the image's
 * flat sample index, so expected and computed lists can be compared element by element.
 */
#pragma once

// The processing references made by tests/data/image/make_processing_references.py, read
// once, and images built from their flat pixel lists.

#include "image/image.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace processing_test
{
    inline const nlohmann::json &references()
    {
        static const nlohmann::json refs = [] {
            std::ifstream in(std::string(TESSARY_TEST_DATA_DIR) + "/image/processing.json");
            return nlohmann::json::parse(in);
        }();
        return refs;
    }

    inline corvane::image::Image imageFrom(const nlohmann::json &pixels, int depth, int width, int height, int channels = 1)
    {
        corvane::image::Image img(depth, width, height, channels);
        std::vector<int> values = pixels.get<std::vector<int>>();
        // The shorter of list and image ends the copy; a wrong length raises no error here.
        for (size_t i = 0; i < values.size() && i < img.size(); i++)
            img.set(i, values[i]);
        return img;
    }

    inline std::vector<int> samples(const corvane::image::Image &img)
    {
        std::vector<int> out(img.size());
        for (size_t i = 0; i < img.size(); i++)
            out[i] = img.get(i);
        return out;
    }
} // namespace processing_test
