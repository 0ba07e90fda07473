#pragma once

#include "projection/raytrace/satellite_raytracer.h"

#include <vector>

namespace corvane
{
    namespace projection
    {
        // "gcps_timestamps_line": the producer gives ground control points for each image
        // line ("gcp_cnt" and "gcps": [{"x", "y", "lat", "lon"}, ...]), and a pixel's position
        // is interpolated between the points of its line. Each line is moved into a frame of
        // its own (rotated by its mean latitude, shifted by its mean longitude) so that
        // interpolation never runs across the antimeridian. "timestamps" are only passed on.
        class TimestampLineGCPsRaytracer : public SatelliteRaytracer
        {
        public:
            struct GCP
            {
                int x = 0;
                int y = 0;
                double lat = 0; // degrees, in the line's frame after construction
                double lon = 0;
            };

            struct GCPLine
            {
                std::vector<GCP> points; // sorted by x
                double lat_rotation = 0; // degrees
                double lon_shift = 0;    // degrees
            };

            std::vector<double> timestamps;
            std::vector<GCPLine> gcp_lines;

            // Throws "Needs at LEAST 2 GCPS per line!" when a line up to the last one has fewer
            // than two points, and refuses negative lines.
            explicit TimestampLineGCPsRaytracer(nlohmann::json cfg);
            bool get_position(double x, double y, geodetic::geodetic_coords_t &pos, double *timestamp) override;
        };
    } // namespace projection
} // namespace corvane
