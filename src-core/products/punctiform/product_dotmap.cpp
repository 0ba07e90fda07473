/*
 * Turns one channel of point samples into a grey picture on a whole-globe latitude/longitude map.
 * Both drawing functions find the series by channel name, ask the product for each sample's place,
 * map it to a pixel and scale its value to a grey between 0 and 1. One stamps a dot per sample in
 * order, so later dots cover earlier ones; the other indexes the samples in a grid and lets each
 * pixel search around itself. Errors leave by exception, and the projection metadata is attached
 * last, once the image has its final size.
 */
#include "products/punctiform/product_dotmap.h"

#include "core/exception.h"
#include "core/resources.h"
#include "image/io/image_io.h"
#include "image/meta.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>
#include <nlohmann/json.hpp>

namespace corvane
{
    namespace products
    {
        namespace
        {
            // The result is the channel index that get_sample_position expects. With duplicate
            // names the first series wins, and an unknown name throws, so callers use the index
            // unchecked.
            int selectSeries(PunctiformProduct *product, const std::string &channel)
            {
                for (size_t i = 0; i < product->data.size(); i++)
                    if (product->data[i].channel_name == channel)
                        return (int)i;
                throw TESSARY_ERROR("Invalid channel for punctiform product : " + channel);
            }

            // Linear stretch clamped to 0..1: with min 10 and max 20, 15 gives 0.5 and 25 gives 1.
            // A min above max inverts the scale, so with min 20 and max 10 the value 10 gives 1.
            double greyOf(double v, double min, double max)
            {
                // An empty range would divide by zero, so it acts as a threshold: values at or
                // above max become 1, the rest 0.
                if (max == min)
                    return v >= max ? 1.0 : 0.0;
                double g = (v - min) / (max - min);
                return g < 0 ? 0 : (g > 1 ? 1 : g);
            }

            void attachWorldProjection(image::Image &img)
            {
                const double w = (double)img.width(), h = (double)img.height();
                // Pixel 0,0 is tied to longitude -180, latitude 90, and the vertical step is
                // negative because rows run south. A 400 x 200 image gets steps of 0.9 and -0.9
                // degrees.
                image::set_metadata_proj_cfg(img, {{"type", "equirec"},
                                                   {"offset_x", -180.0},
                                                   {"offset_y", 90.0},
                                                   {"scalar_x", 360.0 / w},
                                                   {"scalar_y", -180.0 / h},
                                                   {"width", img.width()},
                                                   {"height", img.height()}});
            }

            geodetic::geodetic_coords_t samplePlace(PunctiformProduct *product, int series, int k)
            {
                geodetic::geodetic_coords_t place = product->get_sample_position(series, k);
                // Places are drawn in degrees, whatever unit they were stored in.
                return place.is_radians ? place.toDegs() : place;
            }
        } // namespace

        void equirectangularPixel(double lat, double lon, int width, int height, int &x, int &y)
        {
            // Longitude 0 falls on column width / 2, and the modulo folds 180 back onto column 0:
            // with width 360, 180 + 180 = 360 becomes 0.
            x = (int)std::trunc(lon / 360.0 * width + (double)(width / 2)) % width;
            // Rows count down from the north pole: with height 180, latitude 90 gives 0, latitude
            // 0 gives 90, and -90 gives 180, one past the end, which the next line pulls back to
            // 179.
            int row = (int)std::trunc(height - (90.0 + lat) / 180.0 * height);
            y = row >= height ? height - 1 : row % height;
        }

        image::Image generate_dotmap_product_image(PunctiformProduct *product, std::string channel, int width, int height, int, bool background, bool,
                                                   double min, double max, float *progress)
        {
            image::Image canvas;
            if (background)
            {
                image::load_jpeg(canvas, resources::getResourcePath("maps/nasa.jpg"));
                // The load call's outcome is judged by the canvas: still empty means no picture
                // was read.
                if (canvas.size() == 0)
                    throw TESSARY_ERROR("Could not load the world map maps/nasa.jpg!");
                if (width != -1 && height != -1)
                    canvas.resize_bilinear(width, height, false);
            }
            else
            {
                // Without a picture there is no size to fall back on, so -1 is refused here.
                if (width < 1 || height < 1)
                    throw TESSARY_ERROR("Invalid map size " + std::to_string(width) + "x" + std::to_string(height) + "!");
                canvas.init(8, width, height, 3);
            }

            int series = selectSeries(product, channel);
            // Taken from the canvas and not from the arguments, which may be -1 when the picture
            // keeps its own size.
            const int w = (int)canvas.width(), h = (int)canvas.height();
            for (size_t k = 0; k < product->data[series].data.size(); k++)
            {
                geodetic::geodetic_coords_t place = samplePlace(product, series, (int)k);
                int x, y;
                equirectangularPixel(place.lat, place.lon, w, h, x, y);
                double g = greyOf(product->data[series].data[k], min, max);
                canvas.draw_circle(x, y, 2, {g, g, g, 1}, true);
            }
            // The dots take no time worth following: the figure only says they are done.
            if (progress != nullptr)
                std::atomic_ref<float>(*progress).store(1, std::memory_order_relaxed);
            attachWorldProjection(canvas);
            return canvas;
        }

        image::Image generate_fillmap_product_image(PunctiformProduct *product, std::string channel, int width, int height, double min, double max,
                                                    float *progress)
        {
            if (width > 400 || height > 400)
                throw TESSARY_ERROR("Can't use with/height over 400. This is NOT optimized!");
            if (width < 1 || height < 1)
                throw TESSARY_ERROR("Invalid map size " + std::to_string(width) + "x" + std::to_string(height) + "!");

            int series = selectSeries(product, channel);
            const size_t count = product->data[series].data.size();
            if (count > (size_t)INT32_MAX) // the grid holds a sample's index in 32 bits
                throw TESSARY_ERROR("Too many samples in channel " + channel + " for a fill map: " + std::to_string(count) + "!");

            // A pixel takes the nearest point less than 5 pixels away, the earliest of equally
            // near ones. Points are placed once in a grid of the map widened by that reach,
            // each cell keeping the earliest point that lands on it; a pixel then looks only
            // at the cells within reach, nearest first.
            constexpr int REACH = 4; // integer offsets closer than 5 pixels
            // The margin of 4 on each side keeps every lookup of the pixel loop inside the grid
            // without bounds checks: a 400 x 400 map gets 408 x 408 cells.
            const int grid_width = width + 2 * REACH, grid_height = height + 2 * REACH;
            constexpr int32_t NO_POINT = -1;
            std::vector<int32_t> earliest((size_t)grid_width * grid_height, NO_POINT);
            std::vector<double> greys(count);
            for (size_t k = 0; k < count; k++)
            {
                geodetic::geodetic_coords_t place = samplePlace(product, series, (int)k);
                int x, y;
                equirectangularPixel(place.lat, place.lon, width, height, x, y);
                // Stored before the range test so that greys stays indexed by sample number even
                // when a point is skipped.
                greys[k] = greyOf(product->data[series].data[k], min, max);
                // Further out than the reach, a point is nobody's nearest within it.
                if (x < -REACH || x >= width + REACH || y < -REACH || y >= height + REACH)
                    continue;
                int32_t &cell = earliest[(size_t)(y + REACH) * grid_width + (x + REACH)];
                // Samples come in rising order, so the first one to claim a cell has the smallest
                // index.
                if (cell == NO_POINT)
                    cell = (int32_t)k;
            }

            // The offsets within reach, grouped by distance, nearest first.
            struct Offset
            {
                int dx, dy, squared;
            };
            std::vector<Offset> offsets;
            // Offset (4, 2) has square 20 and stays, while (4, 3) has 25 and is dropped; 69
            // offsets remain, which bounds the work per pixel whatever the number of samples.
            for (int dy = -REACH; dy <= REACH; dy++)
                for (int dx = -REACH; dx <= REACH; dx++)
                    if (dx * dx + dy * dy < 25)
                        offsets.push_back({dx, dy, dx * dx + dy * dy});
            std::sort(offsets.begin(), offsets.end(), [](const Offset &a, const Offset &b) { return a.squared < b.squared; });

            image::Image img(8, width, height, 3);
            for (int x = 0; x < width; x++)
            {
                for (int y = 0; y < height; y++)
                {
                    int32_t nearest = NO_POINT;
                    // Only the inner loop advances o, one whole distance group at a time, and the
                    // search ends after the first group that holds a point. Leaving a group at its
                    // first hit would let the sort order decide ties.
                    for (size_t o = 0; o < offsets.size() && nearest == NO_POINT;)
                    {
                        // Every offset at this distance: the earliest point among them wins.
                        const int squared = offsets[o].squared;
                        for (; o < offsets.size() && offsets[o].squared == squared; o++)
                        {
                            const int32_t k = earliest[(size_t)(y + REACH + offsets[o].dy) * grid_width + (x + REACH + offsets[o].dx)];
                            if (k != NO_POINT && (nearest == NO_POINT || k < nearest))
                                nearest = k;
                        }
                    }
                    if (nearest != NO_POINT)
                        img.draw_pixel(x, y, {greys[nearest], greys[nearest], greys[nearest], 1});
                }
                // Counted once the column is drawn: the last one shows 100 %.
                if (progress != nullptr)
                    std::atomic_ref<float>(*progress).store((float)(x + 1) / (float)width, std::memory_order_relaxed);
            }
            attachWorldProjection(img);
            return img;
        }
    } // namespace products
} // namespace corvane
