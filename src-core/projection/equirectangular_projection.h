#pragma once

namespace corvane
{
    namespace projection
    {
        // An integer-pixel equirectangular grid between a top-left and a bottom-right corner,
        // in single precision (the warp places its segments with it, composites their world
        // maps). Pure: any number of threads may use one grid.
        class EquirectangularProjection
        {
        public:
            int image_height = 0;
            int image_width = 0;
            float top_left_lat = 0;
            float top_left_lon = 0;
            float bottom_right_lat = 0;
            float bottom_right_lon = 0;
            float covered_lat = 0;
            float covered_lon = 0;
            float offset_lat = 0;
            float offset_lon = 0;

            // Note the corner order: longitude before latitude.
            void init(int width, int height, float tl_lon, float tl_lat, float br_lon, float br_lat);
            // The pixel of a position, or (-1, -1) outside the box or the grid. With
            // allow_outside the computed pixel is returned wherever it falls (not clamped).
            void forward(float lon, float lat, int &x, int &y, bool allow_outside = false) const;
            // The position of a pixel, or (-1, -1) outside the grid or the box.
            void reverse(int x, int y, float &lon, float &lat) const;
        };
    } // namespace projection
} // namespace corvane
