/*
 * Builds one image out of several, either side by side in a grid or on top of each other with
 * averaging or opacity. The two blending functions check depth and channel counts before
 * allocating, work on the overlap that starts at the top left corner, and compute in fractions of
 * full scale before going back to 16 bits. They differ in how coverage counts: the average weights
 * samples by alpha only if all inputs have four channels, while the overlay reads alpha from
 * whichever input has it.
 */
#include "image/composite.h"
#include "core/exception.h"

#include <algorithm>

namespace corvane
{
    namespace image
    {
        Image make_manyimg_composite(int columns, int rows, int count, std::function<Image(int)> producer)
        {
            // Tile 0 is produced here for its size, depth and channel count, even when count is 0.
            // The loop asks for it again when it draws, so producer must be able to deliver tile 0
            // twice.
            Image first = producer(0);
            const int tile_w = (int)first.width(), tile_h = (int)first.height();
            Image result(first.depth(), (size_t)std::max(columns, 0) * first.width(), (size_t)std::max(rows, 0) * first.height(),
                         first.channels());
            // The pixels of the sizing tile are released before the loop, so they do not take up
            // memory while the other tiles are produced.
            first.clear();
            for (int r = 0; r < rows; r++)
                for (int c = 0; c < columns; c++)
                {
                    // Tiles fill the grid row by row. With 3 columns, 2 rows and a count of 5, the
                    // cell at row 1, column 2 has index 5 and ends the work, so it keeps the zeros
                    // the result was created with.
                    const int i = r * columns + c;
                    if (i >= count)
                        return result;
                    result.draw_image(0, producer(i), c * tile_w, r * tile_h);
                }
            return result;
        }

        Image blend_images(std::vector<Image> &images)
        {
            if (images.empty())
                throw TESSARY_ERROR("No images passed!");
            size_t width = images[0].width(), height = images[0].height();
            bool alpha_mode = true;
            for (auto &img : images)
            {
                if (img.depth() != 16)
                    throw TESSARY_ERROR("blend_images must be the same bit depth, and 16");
                // The loops below read as many channels from each image as the first one has, so a
                // shorter image would be read past its last plane.
                if (img.channels() < images[0].channels())
                    throw TESSARY_ERROR("blend_images needs every image to have at least the first one's channels");
                width = std::min(width, img.width());
                height = std::min(height, img.height());
                alpha_mode = alpha_mode && img.channels() == 4;
            }

            const int channels = images[0].channels();
            Image out(16, width, height, channels);
            for (int j = 0; j < channels; j++)
                for (size_t y = 0; y < height; y++)
                    for (size_t x = 0; x < width; x++)
                    {
                        double value = 0;
                        if (alpha_mode && j != 3)
                        {
                            float alpha_sum = 0;
                            double weighted = 0;
                            for (auto &img : images)
                            {
                                double a = img.getf(3, x, y);
                                alpha_sum += a;
                                weighted += img.getf(j, x, y) * a;
                            }
                            // Colour is weighted by alpha: samples 0.8 and 0.2 with alphas 1 and
                            // 0.5 give (0.8 + 0.1) / 1.5 = 0.6. Where all the alphas are 0 the
                            // colour becomes 0 and nothing is divided.
                            value = alpha_sum > 0 ? weighted / alpha_sum : 0;
                        }
                        else if (alpha_mode)
                        {
                            for (auto &img : images)
                                value = std::max(value, img.getf(3, x, y));
                        }
                        else
                        {
                            int n = 0;
                            for (auto &img : images)
                            {
                                double s = img.getf(j, x, y);
                                // Zeros are left out of both the sum and the count, so 0, 0.4 and
                                // 0.6 average to 0.5 and not to a third of their sum.
                                if (s != 0)
                                {
                                    value += s;
                                    n++;
                                }
                            }
                            value = n > 0 ? value / n : 0;
                        }
                        out.set(j, x, y, (int)(value * 65535));
                    }
            return out;
        }

        Image merge_images_opacity(Image &image1, Image &image2, float opacity)
        {
            if (image1.depth() != 16 || image2.depth() != 16)
                throw TESSARY_ERROR("merge_images_opacity must be the same bit depth, and 16");
            const int channels = image1.channels();
            const int colour_channels = channels >= 4 ? 3 : channels;
            if (image2.channels() < colour_channels)
                throw TESSARY_ERROR("merge_images_opacity needs the second image to have the first one's colour channels");

            const size_t width = std::min(image1.width(), image2.width());
            const size_t height = std::min(image1.height(), image2.height());
            Image out(16, width, height, channels);
            const bool alpha1 = channels == 4, alpha2 = image2.channels() == 4;
            // The loop runs over a single signed index so that OpenMP can share out the pixels.
            // With an empty overlap it does not run, which also keeps width 0 out of the division
            // below.
            const int64_t pixels = (int64_t)(width * height);

#pragma omp parallel for schedule(static)
            for (int64_t p = 0; p < pixels; p++)
            {
                const size_t x = p % width, y = p / width;
                const float a1 = alpha1 ? (float)(image1.get(3, x, y) / 65535.0) : 1.0f;
                const float a2 = alpha2 ? (float)(image2.get(3, x, y) / 65535.0 * opacity) : opacity;
                // Coverage of image2 over image1: a1 = 0.5 and a2 = 0.5 give 0.5 * 0.5 + 0.5 =
                // 0.75. The colour sum is divided by this value, hence the test for a > 0 before
                // it.
                const float a = a1 * (1 - a2) + a2;
                for (int c = 0; c < colour_channels; c++)
                {
                    int v = 0;
                    if (a > 0)
                        v = (int)((image1.get(c, x, y) / 65535.0 * a1 * (1 - a2) + image2.get(c, x, y) / 65535.0 * a2) / a * 65535);
                    // Coverage goes into the alpha plane when there is one, else into the colour.
                    if (!alpha1)
                        v = (int)(v * a);
                    out.set(c, x, y, v);
                }
                if (alpha1)
                    out.set(3, x, y, (int)(a * 65535));
            }
            return out;
        }
    } // namespace image
} // namespace corvane
