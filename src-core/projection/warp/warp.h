#pragma once

// The image warper: bends an image georeferenced by ground control points into a crop of a
// whole-world equirectangular grid. A thin-plate spline fitted on the GCPs maps each output
// position (longitude, latitude) back to a source pixel, sampled bilinearly there. Runs on
// the CPU (OpenMP) or on the shared OpenCL device in single or double precision; when the
// device cannot be used the CPU does the work.

#include "image/image.h"
#include "image/thin_plate_spline.h"
#include "projection/gcp.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace warp
    {
        struct WarpOperation
        {
            image::Image *input_image = nullptr; // read only
            std::vector<projection::GCP> ground_control_points;
            int output_width = 0;  // pixels of the whole-world grid across 360 degrees
            int output_height = 0; // pixels of the grid across 180 degrees
            int output_rgba = 0;   // non-zero: 4 output channels, the fourth alpha
            int shift_lon = 0;     // degrees, applied before the spline (lon_shift)
            int shift_lat = 0;     // polar rotation before the spline: 0, 90 or -90
        };

        // The rectangle of the grid that is produced; edges in degrees recomputed from the
        // integer bounds (x_max and y_max exclusive).
        struct WarpCropSettings
        {
            float lat_min = 0, lat_max = 0, lon_min = 0, lon_max = 0;
            int y_min = 0, y_max = 0, x_min = 0, x_max = 0;
        };

        struct WarpResult
        {
            image::Image output_image; // 16 bits; zero where nothing was drawn
            projection::GCP top_left, top_right, bottom_right, bottom_left;
            // What drew it: "cpu", "opencl_fp32" or "opencl_fp64".
            std::string backend;
        };

        // The GCPs' extent rounded outwards to whole degrees, on the grid of `op`; a polar
        // rotation stretches it to that pole.
        WarpCropSettings choseCropArea(WarpOperation &op);

        // The spline from (shifted longitude, shifted latitude) to source pixel, fitted on the
        // GCPs in the frame of the shifts; duplicates and GCPs that are not numbers skipped.
        std::shared_ptr<projection::VizGeorefSpline2D> initTPSTransform(std::vector<projection::GCP> gcps, int shift_lon, int shift_lat);
        std::shared_ptr<projection::VizGeorefSpline2D> initTPSTransform(WarpOperation &op);

        // Fill `op` (and `tps` when skipping the fit), then update() and warp().
        class ImageWarper
        {
        public:
            WarpCropSettings crop_set;
            std::shared_ptr<projection::VizGeorefSpline2D> tps;
            WarpOperation op;

            // Fits the spline (unless skip_tps) and chooses the crop. Throws when the operation
            // cannot be warped: no source pixels, no usable GCP, or a grid that is not positive.
            void update(bool skip_tps = false);
            // Allocates and draws the result: on the OpenCL device when one is configured
            // (double precision when asked), else, or when the device fails, on the CPU.
            WarpResult warp(bool double_precision = false);

            void warpOnCPU(WarpResult &result);
            // Throw corvane_exception_t on any device failure; warp() then uses the CPU.
            void warpOnGPU_fp64(WarpResult &result);
            void warpOnGPU_fp32(WarpResult &result);

        private:
            void warpOnGPU(WarpResult &result, bool double_precision);
        };

        // Throws unless the operation has source pixels, at least one GCP that is a number,
        // and a grid of at least 1 x 1 pixels that an int crop can index.
        void checkWarpOperation(const WarpOperation &op, const char *what);
    } // namespace warp
} // namespace corvane
