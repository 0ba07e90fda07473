/*
 * Converts between longitude/latitude and integer pixels on a grid spanning a box of degrees. init
 * must run first, since it derives the spans and offsets that forward and reverse share; both of
 * these only read them.
 */
#include "projection/equirectangular_projection.h"

#include <cmath>

namespace corvane
{
    namespace projection
    {
        // Offsets are distances from latitude 90 and longitude -180. A box from (-10, 60) to (30,
        // 40) gets spans of 40 and 20, offset_lon 170 and offset_lat 30.
        void EquirectangularProjection::init(int width, int height, float tl_lon, float tl_lat, float br_lon, float br_lat)
        {
            image_width = width;
            image_height = height;
            top_left_lon = tl_lon;
            top_left_lat = tl_lat;
            bottom_right_lon = br_lon;
            bottom_right_lat = br_lat;
            covered_lat = std::fabs(top_left_lat - bottom_right_lat);
            covered_lon = std::fabs(top_left_lon - bottom_right_lon);
            offset_lat = std::fabs(top_left_lat - 90);
            offset_lon = std::fabs(top_left_lon + 180);
        }

        void EquirectangularProjection::forward(float lon, float lat, int &x, int &y, bool allow_outside) const
        {
            const bool outside_box = lat > top_left_lat || lat < bottom_right_lat || lon < top_left_lon || lon > bottom_right_lon;
            if (outside_box && !allow_outside)
            {
                x = y = -1;
                return;
            }
            // With that box on 400 x 200 pixels, longitude 0, latitude 50 gives x = 10 / 40 * 400
            // = 100 and y = 10 / 20 * 200 = 100.
            const float fy = (180 - (lat + 90) - offset_lat) / covered_lat * image_height;
            const float fx = (lon + 180 - offset_lon) / covered_lon * image_width;
            // A position far outside (or not a number) has no pixel an int can hold.
            if (!(std::fabs(fx) < 2e9f) || !(std::fabs(fy) < 2e9f))
            {
                x = y = -1;
                return;
            }
            x = (int)fx;
            y = (int)fy;
            // The right and bottom edges pass the box test but land on image_width or
            // image_height, one past the grid.
            if (!allow_outside && (x < 0 || x >= image_width || y < 0 || y >= image_height))
                x = y = -1;
        }

        void EquirectangularProjection::reverse(int x, int y, float &lon, float &lat) const
        {
            if (x < 0 || x >= image_width || y < 0 || y >= image_height)
            {
                lon = lat = -1;
                return;
            }
            lat = 180 - (90 + ((float)y / image_height * covered_lat + offset_lat));
            lon = (float)x / image_width * covered_lon + offset_lon - 180;
            // Single-precision rounding can push an edge pixel just past the box.
            if (lat > top_left_lat || lat < bottom_right_lat || lon < top_left_lon || lon > bottom_right_lon)
                lon = lat = -1;
        }
    } // namespace projection
} // namespace corvane
