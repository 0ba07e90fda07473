#pragma once

#include "projection/raytrace/normal_line.h"

namespace corvane
{
    namespace projection
    {
        // "normal_per_ifov_old": a scan of ifov_y_size lines taken by ifov_count fields of view
        // side by side, each ifov_x_size pixels wide and with its own timestamp; the list
        // holds ifov_count entries per scan, scan after scan.
        class NormalPerIFOVRaytracerOld : public SatelliteRaytracerSatTrack
        {
        public:
            std::vector<double> timestamps;
            int image_width = 0;
            float scan_angle = 0;
            double timestamp_offset = 0;
            bool invert_scan = false; // when false the column is mirrored
            float roll_offset = 0, pitch_offset = 0, yaw_offset = 0;
            int ifov_y_size = 0, ifov_x_size = 0, ifov_count = 0;
            double ifov_x_scan_angle = 0, ifov_y_scan_angle = 0;
            GroundTrack track;

            // Throws when a field-of-view size or count is not positive.
            explicit NormalPerIFOVRaytracerOld(nlohmann::json cfg);
            bool get_position(double x, double y, geodetic::geodetic_coords_t &pos, double *timestamp) override;
        };
    } // namespace projection
} // namespace corvane
