#pragma once

#include "image/thin_plate_spline.h"
#include "projection/raytrace/normal_line.h"

#include <memory>

namespace corvane
{
    namespace projection
    {
        // "manual_single_line_old": roll and pitch per column come from a table of points
        // ("points": {"<column>": [roll, pitch], ...}) interpolated along the line.
        class ManualLineRaytracerOld : public SatelliteRaytracerSatTrack
        {
        public:
            std::vector<double> timestamps;
            int image_width = 0;
            double yaw_offset = 0;
            double timestamp_offset = 0;
            bool yaw_swap = true; // the yaw offset changes sign on ascending lines
            std::shared_ptr<VizGeorefSpline2D> angle_spline;
            GroundTrack track;

            explicit ManualLineRaytracerOld(nlohmann::json cfg);
            bool get_position(double x, double y, geodetic::geodetic_coords_t &pos, double *timestamp) override;
        };
    } // namespace projection
} // namespace corvane
