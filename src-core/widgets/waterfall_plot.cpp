#include "widgets/waterfall_plot.h"
#include "core/logger.h"
#include "core/resources.h"
#include "widgets/imgui_compat.h"
#include "widgets/fft_plot.h"
#include "widgets/texture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace corvane
{
    namespace widgets
    {
        std::vector<uint32_t> defaultWaterfallPalette(int size)
        {
            try
            {
                return colormaps::generatePalette(colormaps::loadMap(resources::getResourcePath("waterfall/classic.json")), size);
            }
            catch (std::exception &e)
            {
                logger->error("Could not load the waterfall colour map: %s", e.what());
                std::vector<uint32_t> grey((size_t)std::max(0, size));
                for (int i = 0; i < size; i++)
                {
                    const uint32_t g = (uint32_t)(i * 255 / std::max(1, size - 1));
                    grey[i] = 0xFF000000u | g << 16 | g << 8 | g;
                }
                return grey;
            }
        }

        void followSpectrumRange(FFTPlot &spectrum, WaterfallPlot &waterfall)
        {
            if (spectrum.scale_min > spectrum.scale_max)
            {
                spectrum.scale_min = waterfall.scale_min;
                spectrum.scale_max = waterfall.scale_max;
            }
            else
            {
                waterfall.scale_min = spectrum.scale_min;
                waterfall.scale_max = spectrum.scale_max;
            }
        }

        WaterfallPlot::WaterfallPlot(int fft_size, int max_lines) : fft_size(std::max(1, fft_size)), max_size(this->fft_size), max_lines(std::max(1, max_lines)) {}

        bool WaterfallPlot::set_size(int size)
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (size < 1 || size > max_size)
                return false;
            fft_size = size;
            return true;
        }

        int WaterfallPlot::get_size()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return fft_size;
        }

        WaterfallPlot::~WaterfallPlot()
        {
            if (texture_id != 0)
                queueImageTextureDelete(texture_id);
            std::free(raster);
        }

        void WaterfallPlot::set_rate(int fft_rate, int waterfall_rate)
        {
            std::lock_guard<std::mutex> lock(mutex);
            counter = 0;
            decimation = fft_rate / std::max(1, waterfall_rate);
            if (decimation <= 0)
                decimation = 1;
        }

        void WaterfallPlot::set_palette(colormaps::Map map, bool lock)
        {
            std::unique_lock<std::mutex> guard(mutex, std::defer_lock);
            if (lock)
                guard.lock();
            palette = colormaps::generatePalette(map, palette_size);
        }

        void WaterfallPlot::push_fft(float *values)
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Nothing to draw into before the first draw, or after memory ran out.
            if (texture_id == 0 || raster == nullptr || (int)palette.size() != palette_size)
                return;

            // The first spectrum after set_rate, then every decimation-th, becomes a line.
            const bool take = counter == 0;
            counter++;
            if (counter >= std::max(1, decimation))
                counter = 0;
            if (!take)
                return;

            if (lines > 1)
                std::memmove(raster + width, raster, (size_t)width * (lines - 1) * sizeof(uint32_t));

            const float lo = scale_min, hi = scale_max;
            const float range = std::fabs(hi - lo);
            const bool flat = !(range > 0) || !std::isfinite(range);
            for (int x = 0; x < width; x++)
            {
                const float value = binGroupPeak(values, fft_size, x, width);

                int index;
                if (flat)
                    index = value >= hi ? palette_size - 1 : 0;
                else
                {
                    const float scaled = (value - lo) / range * (float)palette_size;
                    if (!(scaled >= 0)) // below the range, minus infinity, NaN
                        index = 0;
                    else if (scaled >= (float)palette_size)
                        index = palette_size - 1;
                    else
                        index = (int)scaled;
                }
                raster[x] = palette[index];
            }
            new_data = true;
        }

        bool WaterfallPlot::buffer_alloc(size_t bytes)
        {
            const size_t old_bytes = (size_t)alloc_width * alloc_lines * sizeof(uint32_t);
            void *grown = bytes > 0 ? std::realloc(raster, bytes) : nullptr;
            if (grown == nullptr)
            {
                logger->error("Cannot allocate memory for waterfall");
                std::free(raster);
                raster = nullptr;
                alloc_width = alloc_lines = 0;
                return false;
            }
            raster = (uint32_t *)grown;
            if (bytes > old_bytes)
                std::memset((uint8_t *)raster + old_bytes, 0, bytes - old_bytes);
            alloc_width = width;
            alloc_lines = lines;
            return true;
        }

        void WaterfallPlot::draw(ImVec2 size, bool resize)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (texture_id == 0 || resize)
                {
                    // At least one pixel each way: a zero-sized raster has nothing to show
                    // and would leave nothing to draw into.
                    width = std::max(1, (int)std::min(size.x, (float)fft_size));
                    lines = std::max(1, (int)std::min(size.y, (float)max_lines));
                }
                if (texture_id == 0)
                {
                    texture_id = makeImageTexture();
                    new_data = buffer_alloc((size_t)width * lines * sizeof(uint32_t));
                    if ((int)palette.size() != palette_size)
                        palette = defaultWaterfallPalette(palette_size);
                }
                if (resize && (width != alloc_width || lines != alloc_lines))
                {
                    if (width != alloc_width)
                    {
                        std::free(raster);
                        raster = nullptr;
                        alloc_width = alloc_lines = 0;
                    }
                    new_data = buffer_alloc((size_t)width * lines * sizeof(uint32_t));
                }
                if (new_data && raster != nullptr)
                {
                    updateImageTexture(texture_id, raster, width, lines);
                    new_data = false;
                }
            }
            ImGui::Image(imgui_compat::toTextureID(texture_id), size);
        }

        int WaterfallPlot::getWidth()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return width;
        }

        int WaterfallPlot::getLines()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return lines;
        }

        std::vector<uint32_t> WaterfallPlot::getRaster()
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (raster == nullptr)
                return {};
            return std::vector<uint32_t>(raster, raster + (size_t)alloc_width * alloc_lines);
        }
    } // namespace widgets
} // namespace corvane
