#pragma once

// An image's projection: maps the pixels of an image onto the Earth from the image's
// projection description ("proj_cfg": "type", "width", "height", the type's own keys and
// optional "transform"/"transform2" channel transforms).
//
// Only the standard map projections of the projection library ("equirec", "stereo", "utm",
// "geos", "tpers", "webmerc") are handled so far; descriptions of other types do not set
// up, so callers treat those images as unprojected.

#include "common/geodetic/geodetic.h"
#include "image/channel_transform.h"
#include "projection/proj/proj.h"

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
            // A position to pixel (x, y): false on success, true when the position is not on the
            // image's map or the projection has no forward mapping (throwing
            // "Invalid forward projection type! <type>" instead when throw_on_invalid is set).
            bool forward(geodetic::geodetic_coords_t position, double &x, double &y, bool throw_on_invalid);

        private:
            nlohmann::json cfg;
            int width = -1, height = -1;
            bool standard = false;
            ChannelTransform transform, transform2;
            bool has_transform2 = false;
            double proj_timestamp = -1;
            proj::projection_t standard_proj;

            std::string type_name() const;
        };
    } // namespace projection
} // namespace corvane
