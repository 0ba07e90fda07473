#include "products/punctiform/product_dotmap.h"

#include "core/exception.h"
#include "core/resources.h"
#include "image/io/image_io.h"
#include "image/meta.h"

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>

namespace corvane
{
    namespace products
    {
        namespace
        {
            int selectSeries(PunctiformProduct *product, const std::string &channel)
            {
                for (size_t i = 0; i < product->data.size(); i++)
                    if (product->data[i].channel_name == channel)
                        return (int)i;
                throw TESSARY_ERROR("Invalid channel for punctiform product : " + channel);
            }

            double greyOf(double v, double min, double max)
            {
                if (max == min)
                    return v >= max ? 1.0 : 0.0;
                double g = (v - min) / (max - min);
                return g < 0 ? 0 : (g > 1 ? 1 : g);
            }

            void attachWorldProjection(image::Image &img)
            {
                const double w = (double)img.width(), h = (double)img.height();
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
            x = (int)std::trunc(lon / 360.0 * width + (double)(width / 2)) % width;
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
                if (canvas.size() == 0)
                    throw TESSARY_ERROR("Could not load the world map maps/nasa.jpg!");
                if (width != -1 && height != -1)
                    canvas.resize_bilinear(width, height, false);
            }
            else
            {
                if (width < 1 || height < 1)
                    throw TESSARY_ERROR("Invalid map size " + std::to_string(width) + "x" + std::to_string(height) + "!");
                canvas.init(8, width, height, 3);
            }

            int series = selectSeries(product, channel);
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

            struct Point
            {
                int32_t x, y;
                double grey;
            };
            int series = selectSeries(product, channel);
            std::vector<Point> points;
            for (size_t k = 0; k < product->data[series].data.size(); k++)
            {
                geodetic::geodetic_coords_t place = samplePlace(product, series, (int)k);
                Point p;
                equirectangularPixel(place.lat, place.lon, width, height, p.x, p.y);
                p.grey = greyOf(product->data[series].data[k], min, max);
                points.push_back(p);
            }

            image::Image img(8, width, height, 3);
            for (int x = 0; x < width; x++)
            {
                for (int y = 0; y < height; y++)
                {
                    if (points.empty())
                        continue;
                    float best = 1000000;
                    const Point *nearest = nullptr;
                    for (auto &p : points)
                    {
                        float dx = (float)(p.x - x), dy = (float)(p.y - y);
                        float d = std::sqrt(dx * dx + dy * dy);
                        if (d < best)
                            best = d, nearest = &p;
                    }
                    if (nearest != nullptr && best < 5)
                        img.draw_pixel(x, y, {nearest->grey, nearest->grey, nearest->grey, 1});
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
