#pragma once

// An image's metadata: one JSON value carried with the pixels. Two top-level keys have fixed
// meanings: "proj_cfg" (how the image maps onto the Earth) and "calib_cfg" (how its samples
// are calibrated). Values always cross these functions as copies.

#include "image/image.h"

#include <nlohmann/json_fwd.hpp>

namespace corvane
{
    namespace image
    {
        bool has_metadata(const Image &img);
        void free_metadata(Image &img);
        void set_metadata(Image &img, const nlohmann::json &metadata);
        nlohmann::json get_metadata(const Image &img);

        bool has_metadata_proj_cfg(const Image &img);
        nlohmann::json get_metadata_proj_cfg(const Image &img);
        void set_metadata_proj_cfg(Image &img, const nlohmann::json &proj_cfg);

        bool has_metadata_calib_cfg(const Image &img);
        nlohmann::json get_metadata_calib_cfg(const Image &img);
        void set_metadata_calib_cfg(Image &img, const nlohmann::json &calib_cfg);
    } // namespace image
} // namespace corvane
