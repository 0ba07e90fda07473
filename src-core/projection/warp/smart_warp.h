#pragma once

// Warps a whole satellite image into one crop of a whole-world equirectangular grid: the
// output is kept within a memory budget by shrinking the grid, the image is cut into bands
// of about 3000 km of ground track (and again where the GCP rows jump), each segment gets a
// spline of its own (fitted in parallel, centred on its own longitude or rotated near a pole),
// and the segments are warped one by one and pasted into the common output.

#include "projection/warp/warp.h"

#include <memory>
#include <vector>

namespace corvane
{
    namespace warp
    {
        struct SegmentConfig
        {
            int y_start = 0; // first source row
            int y_end = 0;   // last source row, exclusive
            int shift_lon = 0;
            int shift_lat = 0;
            std::vector<projection::GCP> gcps; // y relative to y_start
            std::shared_ptr<projection::VizGeorefSpline2D> tps;
        };

        // `progress`, when not null, receives the fraction of segments done. Throws for an
        // operation that cannot be warped (no pixels, no GCP, a grid of no size).
        WarpResult performSmartWarp(WarpOperation op, float *progress = nullptr);

        void ensureMemoryLimit(WarpCropSettings &crop, WarpOperation &op, int channels, unsigned long max_bytes);
        std::vector<projection::GCP> filter_gcps_position(std::vector<projection::GCP> gcps, double max_distance_km);
        int calculateSegmentNumberToSplitInto(WarpOperation &op, double &median_km);
        std::vector<SegmentConfig> prepareSegmentsAndSplitCuts(double segments, WarpOperation &op, double median_km);
        void updateGCPOverlap(WarpOperation &op, SegmentConfig &segment, bool extend_up, bool extend_down);
    } // namespace warp
} // namespace corvane
