#pragma once

// The automatic mode of the projection view: the geographic bounds of each image layer, and
// the target map projection rewritten to cover them.

#include "image/image.h"

#include <nlohmann/json.hpp>

namespace corvane
{
    namespace handlers
    {
        // Degrees; a default value is not valid.
        struct ProjBounds
        {
            double min_lon = 0, max_lon = 0, min_lat = 0, max_lat = 0;
            bool valid = false;
        };

        struct Pos
        {
            double lon = 0, lat = 0;
        };

        // The bounds of an image layer from its proj_cfg (taken with the image's real size):
        // a standard map projection is sampled along the image's edges (a pole inside the
        // image reaches to it), a raytraced one over its ground control points (at least 3
        // needed). Latitudes get a degree of margin, longitudes one more; a layer across the
        // antimeridian spans all longitudes. Not valid without a description or on any error
        // ("Could not get Bounds! ..." at info level). The image is not changed.
        ProjBounds determineProjectionBounds(const image::Image &image);

        // Rewrites an equirectangular or stereographic target description to cover the
        // bounds: at its "width" x "height" when it has both, else at the scale asked for
        // ("scale_x"/"scale_y", degrees per pixel for equirectangular (0.016), metres for
        // stereographic (2400)). Other types are left alone. Throws the projection reader's
        // errors.
        void tryAutoTuneProjection(ProjBounds b, nlohmann::json &cfg);

        // A computed image size in pixels, at least 1 (warns when v is below 1); throws the
        // reason, worded to follow "Error projecting ", when v is more than an image side holds
        // or is not a number.
        int clampProjectionSize(double v, const char *name);
    } // namespace handlers
} // namespace corvane
