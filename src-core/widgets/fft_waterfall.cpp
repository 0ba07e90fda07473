/*
 * Draws a spectrum, its frequency axis and a scrolling waterfall in one panel, and turns mouse
 * drags into new VFO frequencies, bandwidths or a new split. Each frame, draw places the parts
 * from fft_height_ratio and paints them top to bottom. Spectra arrive by two paths: the trace
 * reads fft_buffer under fft_mutex, while push_waterfall_fft colours one row of waterfall_image
 * under waterfall_mutex. That row reaches the texture at the next draw_waterfall, which also
 * creates the texture and sizes the image, so a draw has to come before the first useful push.
 */
#include "widgets/fft_waterfall.h"

#include "core/logger.h"
#include "core/resources.h"
#include "utils/units.h"
#include "widgets/fft_plot.h"
#include "widgets/imgui_compat.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"
#include "widgets/texture.h"
#include "widgets/waterfall_plot.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace corvane
{
    namespace widgets
    {
        FFTWaterfallWidget::~FFTWaterfallWidget()
        {
            // 0 means that no draw got as far as making the texture, so there is nothing to
            // delete.
            if (waterfall_texture != 0)
                queueImageTextureDelete(waterfall_texture);
        }

        // Linear map from the visible span to the plot's width. With a centre of 100 MHz and a
        // span of 6 MHz the left edge is 97 MHz, so 98.5 MHz on a plot 600 wide lies 150 pixels
        // from x0. Frequencies outside the span give positions outside the plot; nothing is
        // clamped.
        double FFTWaterfallWidget::frequencyToX(double frequency, float x0, float w) const
        {
            const double left = center_frequency - frequency_span / 2;
            return x0 + (frequency - left) / frequency_span * w;
        }

        void FFTWaterfallWidget::draw(ImVec2 size, bool show_waterfall)
        {
            // Cut to whole pixels: 25 at a ui_scale of 1.25.
            const float freq_h = (int)(20 * ui_scale);
            const ImVec2 pos = ImGui::GetCursorScreenPos();
            // Taken before the drag and the limits below change the ratio, so a new split shows
            // from the next frame. Without a waterfall the spectrum gets all the height but the
            // strip's.
            const float fft_h = show_waterfall ? size.y * fft_height_ratio : size.y - freq_h;

            draw_fft(pos, ImVec2(size.x, fft_h));
            draw_freq(ImVec2(pos.x, pos.y + fft_h), ImVec2(size.x, freq_h));

            if (interactive)
            {
                const ImVec2 mouse = ImGui::GetIO().MousePos;
                if (ImGuiUtils_IsRectHovered(ImVec2(pos.x, pos.y + fft_h), ImVec2(pos.x + size.x, pos.y + fft_h + freq_h)))
                {
                    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
                    // Puts the middle of the strip under the pointer. In a panel 400 high with a
                    // strip of 20, a pointer 210 below the top gives (210 - 10) / 400 = 0.5: the
                    // spectrum ends at 200 and the strip spans 200 to 220.
                    if (ImGui::IsMouseDown(ImGuiMouseButton_Left))
                        fft_height_ratio = (mouse.y - pos.y - freq_h * 0.5) / size.y;
                }
            }

            // The ratio shrinks by 1% at a time until spectrum, strip and one line fit: at height
            // 400 with a strip of 20 it must end below 379 / 400 = 0.9475.
            if (show_waterfall)
            {
                // The waterfall keeps at least one line; a panel too short for that has no
                // ratio that fits and takes the smallest one.
                if (size.y - freq_h - 1 <= 0)
                    fft_height_ratio = 0.01;
                else
                    while (size.y * fft_height_ratio + freq_h + 1 >= size.y && fft_height_ratio > 0)
                        fft_height_ratio *= 0.99;
                // Dragging near the panel's top can make the ratio zero or negative. The negated
                // test catches NaN as well.
                if (!(fft_height_ratio > 0))
                    fft_height_ratio = 0.01;
                // fft_h still comes from the ratio at the start of the frame, so the height left
                // here may be below one line; draw_waterfall then returns without drawing.
                draw_waterfall(ImVec2(pos.x, pos.y + fft_h + freq_h), ImVec2(size.x, size.y - fft_h - freq_h));
            }

            // An item over the whole panel, so a press on it drags a VFO or the split and never
            // the window around it.
            ImGui::SetCursorScreenPos(pos);
            // InvisibleButton asserts on a zero size, so an empty panel reserves its space with
            // Dummy.
            if (size.x > 0 && size.y > 0)
                ImGui::InvisibleButton("##fft_waterfall", size);
            else
                ImGui::Dummy(size);
        }

        void FFTWaterfallWidget::draw_fft(ImVec2 pos, ImVec2 size)
        {
            // Held to the end of the method, so the owner can't swap the buffer or its size while
            // the trace is read. The VFO callbacks run under it too.
            std::lock_guard<std::mutex> lock(fft_mutex);
            const float x = pos.x, y = pos.y, w = size.x, h = size.y, bottom = y + h;
            if (!(w >= 1) || !(h > 0))
                return; // no area to plot into (the grid step would be 0)
            ImDrawList *dl = ImGui::GetWindowDrawList();
            // An empty dB range gives a factor of 0, which lays the trace flat along the bottom
            // instead of dividing by zero.
            const float k = fft_max == fft_min ? 0.0f : 1.0f / (fft_max - fft_min);

            ImGui::RenderFrame(ImVec2(x, y), ImVec2(x + w, bottom), ImGui::GetColorU32(ImVec4(0, 0, 0, 1)), true, ImGui::GetStyle().FrameRounding);

            // dB grid, one to two text heights between lines.
            float step_px = h / scale_divisions;
            float step_db = (fft_max - fft_min) / scale_divisions;
            const float font = ImGui::GetFontSize();
            // A zero or negative number of divisions must not get past this test: an infinite step
            // would keep the halving loop below running forever, and a negative one would move the
            // grid lines away from their end.
            if (step_px > 0 && std::isfinite(step_px) && std::isfinite(step_db) && font > 0)
            {
                float ratio = step_px / font;
                // Lines closer than one text height get a smaller font, so that the labels don't
                // overlap.
                if (ratio < 1)
                    ImGui::SetWindowFontScale(step_px / font);
                // Halves pixels and dB together, so the labels stay true to their lines. With a
                // height of 300, 10 divisions, a range of -200 to 200 and a 13 pixel font, a step
                // of 30 pixels and 40 dB becomes 15 pixels and 20 dB.
                while (ratio >= 2)
                {
                    ratio /= 2;
                    step_px /= 2;
                    step_db /= 2;
                }
                const ImU32 graduations = (ImU32)style::theme.fft_graduations;
                float value = fft_min;
                // Starts one step above the bottom, so the first label is fft_min plus a step. The
                // spare pixel at the top keeps the last line when repeated subtraction has rounded
                // it slightly past the edge.
                for (float line_y = bottom - step_px; line_y >= y - 1; line_y -= step_px)
                {
                    dl->AddLine(ImVec2(x, line_y), ImVec2(x + w, line_y), graduations, 1);
                    value += step_db;
                    // The cast drops the fraction towards zero: -12.5 reads as -12 dB.
                    const std::string label = std::to_string((long long)value) + " dB";
                    dl->AddText(ImVec2(x, line_y + 2), graduations, label.c_str());
                }
                // The font scale belongs to the window and would otherwise carry over to the axis
                // labels and whatever is drawn next.
                ImGui::SetWindowFontScale(1);
            }

            // The trace: one point per pixel column, the peak of its bins.
            if (fft_buffer != nullptr && fft_size > 0)
            {
                const ImU32 trace = ImGui::GetColorU32(ImVec4(21 / 255.0f, 1.0f, 80 / 255.0f, 1.0f));
                // At least 1, as a width below 1 has already returned.
                const int n = (int)w;
                auto heightOf = [&](float level) {
                    float norm = (level - fft_min) * k;
                    if (!(norm >= 0)) // below the range, or NaN
                        norm = 0;
                    if (norm > 1)
                        norm = 1;
                    return bottom - h * norm;
                };
                // The line needs a starting point on the left edge, for which bin 0 serves; the
                // loop then adds a point at each column's right edge, the last exactly at x + w
                // even when w is fractional.
                ImVec2 previous(x, heightOf(fft_buffer[0]));
                for (int i = 0; i < n; i++)
                {
                    const ImVec2 next(x + (float)(i + 1) / n * w, heightOf(binGroupPeak(fft_buffer, fft_size, i, n)));
                    dl->AddLine(previous, next, trace, 1);
                    previous = next;
                }
            }

            // Drawn after the trace so the markers lie over it. The reference matters: dragging
            // writes back into the list.
            for (VFO &vfo : vfos)
                drawVfo(vfo, x, y, w, h);
        }

        // Draws one marker, then handles its drag. A press sets the VFO's own dragging flag and
        // the widget-wide one, which keeps other VFOs from starting a drag until the button is
        // released.
        void FFTWaterfallWidget::drawVfo(VFO &vfo, float x, float y, float w, float h)
        {
            ImDrawList *dl = ImGui::GetWindowDrawList();
            const float bottom = y + h;
            const float xf = (float)frequencyToX(vfo.freq, x, w);
            float xl, xr;
            const ImU32 halo = ImGui::GetColorU32(ImVec4(1, 1, 1, 100 / 255.0f));
            const ImU32 clear = ImGui::GetColorU32(ImVec4(1, 1, 1, 0));
            const bool has_band = vfo.bandwidth != -1;
            if (!has_band)
            {
                // Without a bandwidth the marker is a glow fading out over 2.5% of the plot's
                // width on either side. xl and xr also set the grab zone below.
                xl = xf - 0.025f * w;
                xr = xf + 0.025f * w;
                dl->AddRectFilledMultiColor(ImVec2(xl, y), ImVec2(xf, bottom), clear, halo, halo, clear);
                dl->AddRectFilledMultiColor(ImVec2(xf, y), ImVec2(xr, bottom), halo, clear, clear, halo);
            }
            else
            {
                // A hidden side collapses onto the centre line, so it has neither a fill nor a
                // handle.
                xl = vfo.show_lower ? (float)frequencyToX(vfo.freq - vfo.bandwidth / 2, x, w) : xf;
                xr = vfo.show_upper ? (float)frequencyToX(vfo.freq + vfo.bandwidth / 2, x, w) : xf;
                if (vfo.show_lower)
                    dl->AddRectFilled(ImVec2(xl, y), ImVec2(xf, bottom), halo, 0);
                if (vfo.show_upper)
                    dl->AddRectFilled(ImVec2(xf, y), ImVec2(xr, bottom), halo, 0);
            }
            dl->AddLine(ImVec2(xf, y), ImVec2(xf, bottom), ImGui::GetColorU32(ImVec4(1, 0, 0, 1)), 1);

            if (!interactive)
                return;
            const float s = 5 * ui_scale;
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            const double left = center_frequency - frequency_span / 2;
            // The inverse of frequencyToX for the pointer's position.
            const double f_mouse = (mouse.x - x) / w * frequency_span + left;
            const bool down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
            const bool pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left);

            // Band edges.
            if (has_band && !vfo.freq_dragging && !freq_drag_active)
            {
                // Grabs within s pixels of an edge. Only the frame of the click starts a drag, so
                // a pointer that slides onto the edge with the button already down takes nothing.
                auto handle = [&](float edge) {
                    if (!ImGuiUtils_IsRectHovered(ImVec2(edge - s, y), ImVec2(edge + s, bottom), false))
                        return false;
                    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
                    if (pressed && !band_drag_active)
                    {
                        vfo.band_dragging = true;
                        band_drag_active = true;
                    }
                    return true;
                };
                // The lower edge is asked first; where both handles overlap, one press can't take
                // both.
                if (!(vfo.show_lower && handle(xl)) && vfo.show_upper)
                    handle(xr);
            }
            // Doesn't depend on hovering, so a drag goes on when the pointer leaves the handle or
            // the plot.
            if (vfo.band_dragging)
            {
                if (down)
                {
                    // The band stays centred, so either edge sets the whole width: with the VFO at
                    // 100.5 MHz, a pointer at 100.6 MHz gives 200 kHz. The result is never
                    // negative and so can't become the -1 that stands for no bandwidth.
                    vfo.bandwidth = 2 * std::fabs(vfo.freq - f_mouse);
                    band_callback(vfo);
                    return;
                }
                vfo.band_dragging = false;
                band_drag_active = false;
            }

            // The centre: the band's inside less the handles, at least s either side.
            if (band_drag_active)
                return;
            // With xl 50 pixels left of xf and s = 5, the zone starts 45 pixels left of the
            // centre. For a hidden side or a very narrow band the minimum of s applies, so the VFO
            // can still be grabbed.
            const float zone_l = std::min(xf - s, xl + s), zone_r = std::max(xf + s, xr - s);
            if (ImGuiUtils_IsRectHovered(ImVec2(zone_l, y), ImVec2(zone_r, bottom), false))
            {
                ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                if (pressed && !freq_drag_active)
                {
                    vfo.freq_dragging = true;
                    freq_drag_active = true;
                }
            }
            if (vfo.freq_dragging)
            {
                if (down)
                {
                    // The centre jumps to the pointer, wherever inside the zone it was grabbed.
                    // The callback runs at every frame while the button is held, even if the
                    // pointer rests.
                    vfo.freq = f_mouse;
                    freq_callback(vfo);
                }
                else
                {
                    vfo.freq_dragging = false;
                    freq_drag_active = false;
                }
            }
        }

        void FFTWaterfallWidget::draw_freq(ImVec2 pos, ImVec2 size)
        {
            const float x = pos.x, y = pos.y, w = size.x, h = size.y;
            ImDrawList *dl = ImGui::GetWindowDrawList();
            dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), ImGui::GetColorU32(ImVec4(0, 0, 0, 1)), 0);

            // The strip is black in both themes: the Light theme's dark text vanished on it.
            const ImU32 text_colour = ImGui::GetColorU32(style::textColourOn(ImVec4(0, 0, 0, 1)));
            // The outer labels are aligned inwards, with a space to keep them off the border, so
            // they don't spill out of the strip.
            auto label = [&](double frequency, int placement /* -1 left, 0 centred, 1 right */, float at) {
                const std::string text = placement < 0 ? " " + format_notated<double>(frequency, "Hz", -1, true)
                                                       : format_notated<double>(frequency, "Hz", -1, true) + (placement > 0 ? " " : "");
                const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
                const float tx = placement < 0 ? at : placement > 0 ? at - ts.x : at - ts.x / 2;
                dl->AddText(ImVec2(tx, y + (h - ts.y) / 2), text_colour, text.c_str());
            };
            label(center_frequency - frequency_span / 2, -1, x);
            label(center_frequency - frequency_span / 4, 0, x + w / 4);
            label(center_frequency, 0, x + w / 2);
            label(center_frequency + frequency_span / 4, 0, x + 3 * w / 4);
            label(center_frequency + frequency_span / 2, 1, x + w);

            const ImU32 white = ImGui::GetColorU32(ImVec4(1, 1, 1, 1));
            const ImU32 graduations = (ImU32)style::theme.fft_graduations;
            for (int i = 1; i < 40; i++)
            {
                // Divides the width into fortieths, with a longer tick at each eighth; ticks 10,
                // 20 and 30 stand over the inner labels. They reach up into the spectrum, which is
                // why the strip is drawn after it.
                const float tx = x + (float)i / 40 * w;
                const bool major = i % 5 == 0;
                dl->AddLine(ImVec2(tx, y), ImVec2(tx, y - (major ? 8 : 4)), major ? white : graduations, 1);
            }
        }

        void FFTWaterfallWidget::set_waterfall_rate(int fft_rate, int waterfall_rate)
        {
            std::lock_guard<std::mutex> lock(waterfall_mutex);
            rate_counter = 0;
            // Integer division: 60 spectra a second for 25 lines gives 2, so 30 lines are made.
            // Asking for more lines than there are spectra gives 1, and a rate of 0 or less counts
            // as 1.
            rate_divider = std::max(1, fft_rate / std::max(1, waterfall_rate));
        }

        void FFTWaterfallWidget::set_waterfall_palette(colormaps::Map map, bool lock)
        {
            // std::mutex isn't recursive: locking again in a caller that already holds it would be
            // undefined, hence the deferred lock.
            std::unique_lock<std::mutex> guard(waterfall_mutex, std::defer_lock);
            if (lock)
                guard.lock();
            // The image stores finished colours, so lines already made keep the old palette and
            // only later ones take the new.
            waterfall_palette = colormaps::generatePalette(map, palette_size);
        }

        // Takes no lock itself: draw_waterfall calls it with waterfall_mutex held and image_width
        // and image_lines already set, `pixels` being their product.
        bool FFTWaterfallWidget::waterfall_buffer_alloc(unsigned long pixels)
        {
            if (pixels != 0)
            {
                // At width 800, growing from 300 to 400 lines keeps 240000 pixels and clears
                // 80000; shrinking to 200 lines keeps 160000.
                const size_t kept = std::min<size_t>((size_t)alloc_width * alloc_lines, pixels);
                // The newest lines first, so the rows the new size keeps are the newest.
                if (waterfall_image.size() >= (size_t)alloc_width * alloc_lines)
                    waterfall_ring.unroll(waterfall_image.data());
                waterfall_image.resize(pixels);
                std::fill(waterfall_image.begin() + kept, waterfall_image.end(), 0u);
                alloc_width = image_width;
                alloc_lines = image_lines;
                waterfall_ring.reset(image_width, image_lines);
            }
            return true;
        }

        // For -200 to 200 and 2000 entries, -100 gives 100 / 400 * 2000 = 500, and 200 itself
        // gives 2000, which is clamped to 1999.
        int FFTWaterfallWidget::paletteIndex(float level) const
        {
            const float lo = waterfall_min, hi = waterfall_max;
            const double scaled = (double)(level - lo) / std::fabs(hi - lo) * palette_size;
            // Tested before the cast, since converting NaN or an out-of-range value to int is
            // undefined. Equal limits and infinite levels of either sign end here too and take
            // entry 0.
            if (!std::isfinite(scaled) || scaled < 0)
                return 0;
            if (scaled >= palette_size)
                return palette_size - 1;
            return (int)scaled;
        }

        void FFTWaterfallWidget::push_waterfall_fft(float *values, int count)
        {
            if (values == nullptr || count <= 0)
                return;
            std::lock_guard<std::mutex> lock(waterfall_mutex);
            if (waterfall_texture == 0)
                return; // never drawn: nothing to draw into yet
            // Done before the rate check, so even a spectrum that makes no line updates the size
            // for the next draw. A count above the maximum leaves the size alone, and only the
            // leading values are then read.
            if (count != waterfall_fft_size && count <= waterfall_max_fft_size)
                waterfall_fft_size = count;
            const int take = std::min(count, waterfall_fft_size);

            // With a divider of 2, spectra 0, 2 and 4 make lines. The inner max covers the initial
            // divider of 0, which would be a division by zero.
            const bool make_line = rate_counter % std::max(1, rate_divider) == 0;
            rate_counter++;
            if (!make_line)
                return;
            // Drawn sizes follow the spectrum length only at the next draw: until then the
            // image keeps its width, and an image not yet sized (or too small) takes no line.
            if (image_width <= 0 || image_lines <= 0 || (int)waterfall_palette.size() != palette_size ||
                waterfall_image.size() < (size_t)image_width * image_lines)
                return;

            // The ring picks the row to write, so the older lines needn't be moved in memory.
            uint32_t *line = waterfall_image.data() + (size_t)waterfall_ring.advance() * image_width;
            for (int px = 0; px < image_width; px++)
                line[px] = waterfall_palette[paletteIndex(binGroupPeak(values, take, px, image_width))];
            // Only marks the image: the upload is left to draw_waterfall on the drawing thread.
            image_dirty = true;
        }

        void FFTWaterfallWidget::draw_waterfall(ImVec2 pos, ImVec2 size)
        {
            LineRing uploaded; // the ring as the texture holds it: later lines wait for the next frame
            {
                std::lock_guard<std::mutex> lock(waterfall_mutex);
                // No more columns than bins: 1024 bins in an area 1500 wide make an image of 1024
                // columns, stretched to the area when drawn.
                const int width = (int)std::min(size.x, (float)waterfall_fft_size);
                const int lines = (int)std::min(size.y, (float)waterfall_max_lines);
                if (width < 1 || lines < 1)
                    return; // no area: the image keeps its size until there is one
                image_width = width;
                image_lines = lines;

                if (waterfall_texture == 0)
                {
                    waterfall_texture = makeImageTexture();
                    image_dirty = waterfall_buffer_alloc((unsigned long)image_width * image_lines);
                    // A palette of the right size set before the first draw is kept; otherwise the
                    // default fills in, because push_waterfall_fft makes no lines without a
                    // matching one.
                    if ((int)waterfall_palette.size() != palette_size)
                        waterfall_palette = defaultWaterfallPalette(palette_size);
                }
                if (alloc_width != image_width || alloc_lines != image_lines)
                {
                    // Rows are stored back to back, so the old pixels would land in the wrong
                    // columns at another width. A zero allocation makes waterfall_buffer_alloc
                    // keep none of them.
                    if (alloc_width != image_width)
                        alloc_width = alloc_lines = 0; // a new width clears the whole image
                    image_dirty = waterfall_buffer_alloc((unsigned long)image_width * image_lines);
                }
                if (image_dirty)
                {
                    waterfall_ring.upload(waterfall_texture, waterfall_image.data());
                    image_dirty = false;
                }
                // Copied under the lock, so the drawing below can run without it while another
                // thread advances the real ring.
                uploaded = waterfall_ring;
            }
            uploaded.draw(ImGui::GetWindowDrawList(), waterfall_texture, pos, ImVec2(pos.x + size.x, pos.y + size.y));
        }
    } // namespace widgets
} // namespace corvane
