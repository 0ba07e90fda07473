#pragma once

// An image's projection: maps the pixels of an image onto the Earth from the image's
// projection description ("proj_cfg": "type", "width", "height", the type's own keys and
// optional "transform"/"transform2" channel transforms).
//
// Only the standard types "equirec" (offsets and scalars in degrees) and "geos" (the view of a
// geostationary satellite on WGS-84, "altitude" in metres, "sweep_x") are handled so far;
// descriptions of other types do not set up, so callers treat those images as unprojected.

#include "common/geodetic/geodetic.h"
#include "image/channel_transform.h"

#include <nlohmann/json.hpp>

namespace corvane
{
    namespace projection
    {
        class Projection
        {
        public:
            Projection() = default;

            // Keeps a copy of the description and sets it up; false when it cannot be used.
            // A "width" or "height" that is not a number throws the JSON library's type error.
            bool from_json(const nlohmann::json &cfg);

            // Sets the projection up from the stored description. Throws corvane_exception_t
            // "Image width must be present!" / "Image height must be present!" without a size;
            // false for a type that cannot be set up.
            bool init(bool compute_forward, bool inverse_only);

            // Pixel (x, y) to a position in degrees: false when the pixel lies on the Earth,
            // true when it does not or the projection has no inverse (throwing
            // "Invalid inverse projection type! <type>" instead when throw_on_invalid is set).
            bool inverse(double x, double y, geodetic::geodetic_coords_t &position, double *timestamp, bool throw_on_invalid);

        private:
            enum Kind
            {
                KIND_NONE,
                KIND_EQUIREC,
                KIND_GEOS,
            };

            nlohmann::json cfg;
            int width = -1, height = -1;
            Kind kind = KIND_NONE;
            ChannelTransform transform, transform2;
            bool has_transform2 = false;
            double proj_timestamp = -1;

            // Pixel grid: projected coordinates of pixel (0, 0) and units per pixel.
            double offset_x = 0, offset_y = 0, scalar_x = 1, scalar_y = 1, lon0 = 0;
            // Geostationary view, in units of the equatorial radius.
            double height_ratio = 0, sat_radius = 0, radius_term = 0;
            bool sweep_x = false;
        };
    } // namespace projection
} // namespace corvane
