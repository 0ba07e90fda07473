#pragma once

// Reprojection of an image that carries a projection description ("proj_cfg") into a target
// map projection. A standard map projection is resampled pixel by pixel; a raytraced image
// (or one whose description is no standard projection) is first warped by thin-plate
// splines into an equirectangular crop, which is then resampled.

#include "image/image.h"

#include <nlohmann/json.hpp>

namespace corvane
{
    namespace projection
    {
        struct ReprojectionOperation
        {
            image::Image *source_image = nullptr; // not owned; must carry pixels and a proj_cfg
            int output_width = 0;
            int output_height = 0;
            nlohmann::json target_projection;
            // Skips drawing a source that needs the warp: the result stays transparent.
            bool skip_gcp_warp = false;
        };

        // A new 16-bit RGBA image of the output size in the target projection, transparent
        // where nothing maps; its proj_cfg is the target's description. `progress` (may be
        // null) receives 0 to 1 (the warp's own progress first). Throws for a source without
        // pixels or without proj_cfg, for an output too large to allocate and for a target
        // that cannot be set up ("Invalid target projection <description>: <why>").
        image::Image reproject(ReprojectionOperation &op, float *progress = nullptr);

        // reproject() of `image` into `target` (which holds "width" and "height"). Also writes
        // the image's real size into its own proj_cfg.
        image::Image reprojectImage(image::Image &image, nlohmann::json target, float *progress = nullptr);
    } // namespace projection
} // namespace corvane
