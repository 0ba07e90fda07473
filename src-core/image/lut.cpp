/*
 * Builds colour tables by laying a few stops out as a one-row image and stretching it to the
 * wanted width.
 */
#include "image/lut.h"
#include "core/exception.h"

#include <limits>

namespace corvane
{
    namespace image
    {
        template <typename T>
        Image create_lut(int channels, int width, int points, std::vector<T> data)
        {
            // Signs are tested before the casts, since -1 x -1 would wrap to 1 and pass the size
            // test.
            if (channels < 0 || points < 0 || data.size() < (size_t)channels * (size_t)points)
                throw TESSARY_ERROR("create_lut needs channels x points values!");
            Image lut(data.data(), sizeof(T) * 8, points, 1, channels);
            lut.resize_bilinear(width, 1, false);
            return lut;
        }

        template <typename T>
        Image LUT_jet()
        {
            const T m = std::numeric_limits<T>::max();
            // Read down the columns for each stop: (0, 0, m) is blue, (m, 0, 0) red.
            std::vector<T> stops = {0, 0, m, m, // red
                                    0, m, m, 0, // green
                                    m, m, 0, 0}; // blue
            return create_lut<T>(3, 256, 4, stops);
        }

        // Other files can link only the sample types instantiated here.
        template Image create_lut<unsigned char>(int, int, int, std::vector<unsigned char>);
        template Image create_lut<unsigned short>(int, int, int, std::vector<unsigned short>);
        template Image LUT_jet<unsigned char>();
        template Image LUT_jet<unsigned short>();
    } // namespace image
} // namespace corvane
