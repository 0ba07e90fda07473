#pragma once

// An image's projection: maps the pixels of an image onto the Earth from the image's
// projection description ("proj_cfg": "type", "width", "height", the type's own keys and
// optional "transform"/"transform2" channel transforms).
//
// A standard map projection of the projection library ("equirec", "stereo", "utm", "geos",
// "tpers", "webmerc") maps both ways. A satellite raytracer (any other type: the built-in
// line-scan and GCP-line raytracers, or one a plugin supplies) maps pixels to the ground;
// on request the way back is fitted as a thin-plate spline on a grid of ground control
// points computed from it.
//
// forward and inverse only read the object: several threads may convert with one
// initialised projection.

#include "common/geodetic/geodetic.h"
#include "image/channel_transform.h"
#include "projection/proj/proj.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace corvane
{
    namespace proj
    {
        class LatLonTpsProjHelper;
    }

    namespace projection
    {
        class SatelliteRaytracer;

        class Projection
        {
        public:
            enum Kind
            {
                KIND_NONE = 0,
                KIND_STANDARD = 1,  // the projection library, both ways
                KIND_RAYTRACER = 2, // inverse only
                KIND_TPS = 3,       // forward only: splines over ground control points
            };

            nlohmann::json cfg;
            int width = -1, height = -1;
            int forward_kind = KIND_NONE, inverse_kind = KIND_NONE;
            std::shared_ptr<SatelliteRaytracer> raytracer;
            ChannelTransform transform;
            ::proj::projection_t standard_proj;
            std::shared_ptr<corvane::proj::LatLonTpsProjHelper> tps_helper;
            double proj_timestamp = -1;
            bool has_transform2 = false;
            ChannelTransform transform2;
            // Why the last init() returned false, in words for the user; empty after a true.
            std::string problem;

            Projection() = default;

            // Keeps a copy of the description and sets it up (inverse only); false when it
            // can be used neither as a map projection nor as a raytracer. A "width" or
            // "height" that is not a number throws the JSON library's type error.
            bool from_json(const nlohmann::json &cfg);
            // The description with the size read from it.
            void to_json(nlohmann::json &out) const;

            // Sets the projection up from the stored description; with compute_forward a
            // raytraced projection also fits its forward splines. Throws corvane_exception_t
            // "Image width must be present!" / "Image height must be present!" without a
            // size; false when the description cannot be used (or, asked for the forward
            // direction, no ground control point could be computed).
            bool init(bool compute_forward, bool second_flag);

            // Pixel (x, y) to a position in degrees (and the line's time when `timestamp` is
            // not null): false on success, true when the pixel shows no place on the Earth
            // or the projection has no inverse (throwing "Invalid inverse projection type!
            // <type>" instead when throw_on_invalid is set).
            bool inverse(double x, double y, geodetic::geodetic_coords_t &position, double *timestamp, bool throw_on_invalid) const;
            // A position to pixel (x, y): false on success, true when the position has no
            // pixel or the projection has no forward mapping (throwing "Invalid forward
            // projection type! <type>" instead when throw_on_invalid is set).
            bool forward(geodetic::geodetic_coords_t position, double &x, double &y, bool throw_on_invalid) const;

        private:
            std::string type_name() const;
        };
    } // namespace projection
} // namespace corvane
