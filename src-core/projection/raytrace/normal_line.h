#pragma once

// Raytracers of instruments that scan one line across the track per timestamp: the column
// sets the pointing angle across the scan, the line's time places the satellite on its orbit.

#include "projection/raytrace/common/satellite_raytracer_sattrack.h"

#include <vector>

namespace corvane
{
    namespace projection
    {
        // The scan settings both normal-line raytracers read, in the order they are read.
        struct LineScanSettings
        {
            std::vector<double> timestamps; // "timestamps", one per line (-1: no time)
            int image_width = 0;            // "image_width", pixels per line
            float scan_angle = 0;           // "scan_angle", degrees across the whole line
            double timestamp_offset = 0;    // seconds added before the orbit is queried
            bool invert_scan = false;
            bool rotate_yaw = false; // scan in yaw instead of roll
            float roll_offset = 0, pitch_offset = 0, yaw_offset = 0;
            float yaw_offset_asc = 0, yaw_offset_des = 0; // yaw on ascending / descending lines when rotating yaw

            void read(nlohmann::json &cfg);
            // Line index of y (its time written to `timestamp` when not null), or -1 when y
            // is outside the list or the line has no time.
            long line_of(double y, double *timestamp) const;
            // The column's signed fraction of the scan: -0.5 at the left edge.
            double scan_fraction(double x) const { return (x - 0.5 * image_width) / image_width; }
        };

        // Traces from the orbit's state vectors ("normal_single_line").
        class NormalLineRaytracer : public SatelliteRaytracerSatTrack
        {
        public:
            LineScanSettings scan;
            std::vector<predict_position> sat_positions; // per timestamp
            std::vector<bool> sat_ascendings;            // per timestamp: latitude increasing

            explicit NormalLineRaytracer(nlohmann::json cfg);
            bool get_position(double x, double y, geodetic::geodetic_coords_t &pos, double *timestamp) override;
        };

        // The sub-satellite point and the ground-track heading of each line, traced along
        // the geocentric nadir turned by the attitude: the orbit-direction-free position of
        // the older descriptions. Shared by the three "_old" raytracers.
        struct GroundTrack
        {
            std::vector<geodetic::geodetic_coords_t> sat_positions; // degrees
            std::vector<double> sat_directions;                     // heading, degrees clockwise from north
            std::vector<bool> sat_ascendings;

            // One entry per timestamp, each queried at timestamp + offset. Entries without a
            // time are left at zero, entries outside the orbit's span are not numbers: their
            // lines never trace.
            void compute(const SatelliteRaytracerSatTrack &source, const std::vector<double> &timestamps, double offset);
        };

        // "normal_single_line_old": the same scan as NormalLineRaytracer on the ground track.
        class NormalLineRaytracerOld : public SatelliteRaytracerSatTrack
        {
        public:
            LineScanSettings scan;
            GroundTrack track;

            explicit NormalLineRaytracerOld(nlohmann::json cfg);
            bool get_position(double x, double y, geodetic::geodetic_coords_t &pos, double *timestamp) override;
        };

        // Whether a time marks a line that has one (-1 and non-numbers do not).
        inline bool has_time(double t) { return t != -1 && t == t && t - t == 0; }
        // Ground position of the geocentric nadir of a ground-track entry turned by the
        // attitude, written in degrees; true when the ray misses the Earth.
        bool trace_ground_track(const geodetic::geodetic_coords_t &satellite, const geodetic::euler_coords_t &attitude,
                                geodetic::geodetic_coords_t &pos);
    } // namespace projection
} // namespace corvane
