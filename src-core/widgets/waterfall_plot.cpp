/*
 * Turns spectra into rows of palette colours in a ring buffer and shows that ring through a
 * texture. push_fft writes at most one row per call into the raster; draw, possibly on another
 * thread, sizes the raster, uploads the rows written since and stretches the picture over the
 * requested area. One mutex covers the raster, the ring and the sizes, while the dB bounds are
 * atomics read once per line. A push has no effect until the first draw has made the texture, the
 * raster and, when none was set, the palette.
 */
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
                    // For 2000 colours index 0 gives 0, 1000 gives 127 and 1999 gives 255; the
                    // lower bound of 1 avoids dividing by zero when one colour is asked for.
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

        void LineRing::reset(int width, int lines)
        {
            width_ = std::max(0, width);
            lines_ = std::max(0, lines);
            head = 0;
            pending = 0;
            whole = true;
        }

        int LineRing::advance()
        {
            if (lines_ <= 0)
                return 0;
            // The head walks up the buffer, so older lines follow below it; adding lines_ keeps
            // the remainder from going negative. With 4 lines it goes 0, 3, 2, 1, 0.
            head = (head + lines_ - 1) % lines_;
            pending = std::min(pending + 1, lines_);
            return head;
        }

        void LineRing::unroll(uint32_t *pixels)
        {
            // With 4 lines and the head at 3, rows 3, 0, 1, 2 become 0, 1, 2, 3. The texture still
            // has the old order, so a reset has to follow to send the whole picture.
            if (pixels != nullptr && head > 0 && head < lines_ && width_ > 0)
                std::rotate(pixels, pixels + (size_t)head * width_, pixels + (size_t)lines_ * width_);
            head = 0;
        }

        bool LineRing::upload(unsigned int texture, uint32_t *pixels)
        {
            if (pixels == nullptr || width_ <= 0 || lines_ <= 0 || (!whole && pending == 0))
                return false;
            // The full upload also gives the texture its size, which the row hook relies on, so it
            // comes first after a reset.
            if (whole || !updateImageTextureRows)
                updateImageTexture(texture, pixels, width_, lines_);
            else
            {
                // The rows written lie from the newest on, possibly running past the last row
                // round to the first.
                const int first_run = std::min(pending, lines_ - head);
                // With 5 lines, the head at 3 and 4 rows pending, this sends rows 3 and 4, and the
                // call below sends rows 0 and 1.
                updateImageTextureRows(texture, pixels + (size_t)head * width_, width_, head, first_run);
                if (pending > first_run)
                    updateImageTextureRows(texture, pixels, width_, 0, pending - first_run);
            }
            whole = false;
            pending = 0;
            return true;
        }

        void LineRing::draw(ImDrawList *list, unsigned int texture, ImVec2 min, ImVec2 max) const
        {
            if (lines_ <= 0)
                return;
            // From the newest row to the last, then from the first row to the oldest.
            const ImTextureID id = imgui_compat::toTextureID(texture);
            const float split_v = (float)head / (float)lines_;
            // With 4 lines and the head at 1, split_v is 0.25 and the split lies three quarters
            // down: rows 1 to 3 fill the part above it, row 0 the part below.
            const float split_y = min.y + (max.y - min.y) * (1.0f - split_v);
            list->AddImage(id, min, ImVec2(max.x, split_y), ImVec2(0, split_v), ImVec2(1, 1));
            if (head > 0)
                list->AddImage(id, ImVec2(min.x, split_y), max, ImVec2(0, 0), ImVec2(1, split_v));
        }

        // Members are initialised in the order they are declared, so max_size copies the already
        // clamped fft_size; this-> is needed because the parameter hides the member.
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
            // Whole-number division rounds down: 60 spectra and 25 lines a second give 2, so 30
            // lines are drawn; 10 and 25 give 0, raised to 1 below.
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

            // width matches the raster's row length here: draw changes both within one hold of the
            // mutex.
            uint32_t *line = raster + (size_t)ring.advance() * width;
            const float lo = scale_min, hi = scale_max;
            const float range = std::fabs(hi - lo);
            // Catches equal bounds, NaN and infinity before the division; such a range leaves two
            // colours, the last for values at or above hi and the first for the rest.
            const bool flat = !(range > 0) || !std::isfinite(range);
            for (int x = 0; x < width; x++)
            {
                const float value = binGroupPeak(values, fft_size, x, width);

                int index;
                if (flat)
                    index = value >= hi ? palette_size - 1 : 0;
                else
                {
                    // From -100 to 0 dB a value of -50 gives index 1000, while 0 gives 2000 and is
                    // held to 1999 below.
                    const float scaled = (value - lo) / range * (float)palette_size;
                    if (!(scaled >= 0)) // below the range, minus infinity, NaN
                        index = 0;
                    else if (scaled >= (float)palette_size)
                        index = palette_size - 1;
                    else
                        index = (int)scaled;
                }
                line[x] = palette[index];
            }
            new_data = true;
        }

        bool WaterfallPlot::buffer_alloc(size_t bytes)
        {
            const size_t old_bytes = (size_t)alloc_width * alloc_lines * sizeof(uint32_t);
            // The newest lines first, so the rows the new size keeps are the newest.
            ring.unroll(raster);
            // A failed realloc leaves the old block allocated, so the failure path frees it; a
            // size of 0 is kept away from realloc, whose result would depend on the library.
            void *grown = bytes > 0 ? std::realloc(raster, bytes) : nullptr;
            if (grown == nullptr)
            {
                logger->error("Cannot allocate memory for waterfall");
                std::free(raster);
                raster = nullptr;
                alloc_width = alloc_lines = 0;
                ring.reset(0, 0);
                return false;
            }
            raster = (uint32_t *)grown;
            // Only the added tail is cleared; the rows before it keep their lines, provided the
            // width is the same, which draw ensures by dropping the raster first.
            if (bytes > old_bytes)
                std::memset((uint8_t *)raster + old_bytes, 0, bytes - old_bytes);
            alloc_width = width;
            alloc_lines = lines;
            ring.reset(width, lines);
            return true;
        }

        void WaterfallPlot::draw(ImVec2 size, bool resize)
        {
            LineRing uploaded; // the ring as the texture holds it: later lines wait for the next frame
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
                    // A new raster counts as new data, so the blank picture is uploaded this frame
                    // and the texture gets its size.
                    new_data = buffer_alloc((size_t)width * lines * sizeof(uint32_t));
                    if ((int)palette.size() != palette_size)
                        palette = defaultWaterfallPalette(palette_size);
                }
                if (resize && (width != alloc_width || lines != alloc_lines))
                {
                    // Rows of another width cannot be reused, as each would start at the wrong
                    // offset. With a null raster realloc allocates afresh, and the zeroed sizes
                    // make buffer_alloc clear all of it.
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
                    ring.upload(texture_id, raster);
                    new_data = false;
                }
                uploaded = ring;
            }
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::Dummy(size);
            uploaded.draw(ImGui::GetWindowDrawList(), texture_id, at, ImVec2(at.x + size.x, at.y + size.y));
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
            std::vector<uint32_t> out((size_t)alloc_width * alloc_lines);
            // ring.row turns the age of a line into its row, so the copy is newest first wherever
            // the head stands.
            for (int l = 0; l < alloc_lines; l++)
                std::copy_n(raster + (size_t)ring.row(l) * alloc_width, alloc_width, out.begin() + (size_t)l * alloc_width);
            return out;
        }
    } // namespace widgets
} // namespace corvane
