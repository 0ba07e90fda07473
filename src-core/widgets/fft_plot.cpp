#include "widgets/fft_plot.h"

#include "core/resources.h"
#include "image/text.h"
#include "utils/units.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane
{
    namespace widgets
    {
        namespace
        {
            std::string levelText(float level) { return std::to_string((long long)level) + " dB"; }

            std::string frequencyText(double frequency) { return format_notated<double>(frequency, "", -1, true); }

            // The dB grid lines from one step above the bottom upwards: calls line(y, text)
            // for each. Nothing when the height or the division count leaves no step.
            // Lines are counted rather than stepped by a running sum: the sum's rounding could
            // land the top line a hair above the frame, and it went missing with its label.
            template <typename Line>
            void gridLines(float scale_min, float scale_max, float divisions, float top, float height, Line line)
            {
                const float step = (scale_max - scale_min) / divisions;
                const float ystep = height / divisions;
                if (!(ystep > 0) || !std::isfinite(ystep) || !std::isfinite(step))
                    return;
                const float bottom = top + height;
                for (long long i = 1;; i++)
                {
                    const float y = bottom - (float)((double)ystep * i);
                    if (y < top - ystep * 1e-3f)
                        break;
                    line(std::max(y, top), levelText(scale_min + (float)((double)step * i)));
                }
            }
        } // namespace

        FFTPlot::FFTPlot(float *spectrum, int spectrum_size, float scale_min, float scale_max, float scale_divisions)
            : spectrum(spectrum), spectrum_size(spectrum_size), scale_min(scale_min), scale_max(scale_max), scale_divisions(scale_divisions)
        {
        }

        float FFTPlot::normalisedHeight(float db) const
        {
            const float inv = scale_max == scale_min ? 0.0f : 1.0f / (scale_max - scale_min);
            return 1.0f - std::clamp((db - scale_min) * inv, 0.0f, 1.0f);
        }

        float binGroupPeak(const float *values, int size, int group, int groups)
        {
            float best = -std::numeric_limits<float>::infinity();
            if (values == nullptr || size <= 0 || groups <= 0)
                return best;
            const double per_group = (double)size / groups;
            float p = (float)(group * per_group);
            if (p >= size)
                p = (float)(size - 1);
            for (int k = 0; (double)p + k < (double)p + per_group; k++)
            {
                const size_t index = (size_t)std::floor(p + k);
                if (index >= (size_t)size)
                    break; // rounding at the last group must not step past the values
                if (values[index] > best)
                    best = values[index];
            }
            return best;
        }

        float FFTPlot::columnMaximum(int column, int columns) const { return binGroupPeak(spectrum, spectrum_size, column, columns); }

        void FFTPlot::draw(ImVec2 size)
        {
            std::lock_guard<std::mutex> lock(mtx);
            const ImVec2 P = ImGui::GetCursorScreenPos();
            const float W = size.x, H = size.y, s = ui_scale;
            const int M = (int)W;
            const ImGuiStyle &style = ImGui::GetStyle();
            const float pad = style.FramePadding.y;
            const float bottom = P.y + H;
            ImDrawList *dl = ImGui::GetWindowDrawList();

            ImGui::RenderFrame(P, ImVec2(P.x + W, P.y + H), (ImU32)style::theme.plot_bg, true, style.FrameRounding);

            const ImU32 graduations = (ImU32)style::theme.fft_graduations;
            std::vector<std::pair<float, std::string>> scale_labels; // bottom to top
            gridLines(scale_min, scale_max, scale_divisions, P.y, H, [&](float y, const std::string &text) {
                dl->AddLine(ImVec2(P.x, y), ImVec2(P.x + W, y), graduations, 1);
                scale_labels.push_back({y, text});
            });

            const ImU32 lines = ImGui::GetColorU32(ImGuiCol_PlotLines);
            const float y_axis = bottom - pad - 8 * s;
            const bool freq_axis = show_freq_scale && bandwidth != 0 && center_frequency != 0;
            if (freq_axis)
            {
                dl->AddLine(ImVec2(P.x, y_axis), ImVec2(P.x + W - 1, y_axis), lines, 3 * s);
                // A label on every tick only where they fit side by side, as large text in a
                // narrow plot does not; the centre one always. The texts change with the
                // tuning alone: made once for it, not at every frame. Entry 10 is the centre's
                // second frequency.
                const AxisKey axis{center_frequency, bandwidth, secondary_frequency, ImGui::GetFontSize()};
                if (!(axis == axis_key) || axis_labels.size() != 11)
                {
                    axis_labels.assign(11, "");
                    axis_widths.assign(11, 0.0f);
                    for (int k = 1; k < 10; k++)
                        axis_labels[k] = frequencyText(center_frequency + (k / 10.0) * bandwidth - bandwidth / 2);
                    if (secondary_frequency != -1)
                        axis_labels[10] = "(" + frequencyText(secondary_frequency) + ")";
                    for (int k = 1; k < 11; k++)
                        axis_widths[k] = ImGui::CalcTextSize(axis_labels[k].c_str()).x;
                    axis_key = axis;
                }
                const std::vector<std::string> &labels = axis_labels;
                const std::vector<float> &widths = axis_widths;
                const float widest = *std::max_element(widths.begin() + 1, widths.begin() + 10);
                int every = 1;
                while (every < 5 && (float)M / 10 * every < widest + 8 * s)
                    every++;
                for (int k = 1; k < 10; k++)
                {
                    const float x = P.x + (float)M * k / 10;
                    dl->AddLine(ImVec2(x, y_axis), ImVec2(x, y_axis - 10 * s), lines, 3);
                    if ((k - 5) % every != 0)
                        continue;
                    dl->AddText(ImVec2(x - widths[k] / 2, y_axis - 30 * s), k == 5 ? (ImU32)style::theme.green : lines, labels[k].c_str());
                    if (k == 5 && secondary_frequency != -1)
                        dl->AddText(ImVec2(x - widths[10] / 2, y_axis - 16 * s), (ImU32)style::theme.red, labels[10].c_str());
                }
            }

            if (bandwidth != 0 && center_frequency != 0)
            {
                const ImU32 red = (ImU32)style::theme.red;
                const ImVec2 mouse = ImGui::GetIO().MousePos;
                for (const Marker &marker : markers)
                {
                    const float x = P.x + (float)((marker.frequency - center_frequency + bandwidth / 2) / bandwidth) * M;
                    const float y0 = y_axis;
                    dl->AddLine(ImVec2(x, y0), ImVec2(x, y0 - 10 * s), red, 3);
                    dl->AddLine(ImVec2(x, y0 - 10 * s), ImVec2(x - 5 * s, y0 - 20 * s), red, 3);
                    dl->AddLine(ImVec2(x, y0 - 10 * s), ImVec2(x + 5 * s, y0 - 20 * s), red, 3);
                    const float dx = mouse.x - x, dy = mouse.y - y0, near = 40 * s;
                    // Not through a window, popup or list drawn over the plot.
                    if (std::sqrt(dx * dx + dy * dy) < near && ImGuiUtils_IsRectHovered(ImVec2(x - near, y0 - near), ImVec2(x + near, y0 + near), false))
                    {
                        const float width = ImGui::CalcTextSize(marker.name.c_str()).x;
                        dl->AddText(ImVec2(x - width / 2, y0 - 45 * s), red, marker.name.c_str());
                    }
                }
            }

            if (spectrum != nullptr && spectrum_size > 0 && M > 0)
            {
                // Frames come faster than spectra at low FFT rates: the bins are read only for
                // a new spectrum, width or range.
                const TraceKey key{spectrum_version, spectrum, spectrum_size, M, scale_min, scale_max};
                if (spectrum_version == 0 || !(key == trace_key) || trace.size() != (size_t)M + 1)
                {
                    trace.resize((size_t)M + 1);
                    trace[0] = normalisedHeight(spectrum[0]);
                    for (int i = 0; i < M; i++)
                        trace[i + 1] = normalisedHeight(columnMaximum(i, M));
                    trace_key = key;
                }
                const float band = H - 2 * pad, top = P.y + pad;
                for (int i = 0; i < M; i++)
                {
                    const float t = (float)i / M;
                    dl->AddLine(ImVec2(P.x + t * (W - 1), top + trace[i] * band), ImVec2(P.x + (t + 1.0f / M) * (W - 1), top + trace[i + 1] * band), lines, 1);
                }
            }

            // The dB labels last, so the trace never hides one; from the top down, the top
            // one always shown. Each goes under its line, or over it where under would run
            // into the frequency labels; one that would cover the label above it is left out
            // (its line stays), which thins them out at large text sizes instead of piling
            // them up.
            const float text_h = ImGui::GetTextLineHeight();
            const float labels_end = freq_axis ? y_axis - 30 * s : bottom;
            float taken_to = P.y; // the bottom of the label drawn last
            for (auto it = scale_labels.rbegin(); it != scale_labels.rend(); ++it)
            {
                const float y = it->first;
                float at = y + 2;
                if (at + text_h > labels_end)
                    at = y - 2 - text_h;
                // A pixel of slack: at the usual sizes two labels exactly meet between lines.
                if (at < taken_to - 1.0f || at + text_h > labels_end)
                    continue;
                dl->AddText(ImVec2(P.x, at), graduations, it->second.c_str());
                taken_to = at + text_h;
            }

            ImGui::Dummy(size);
        }

        image::Image FFTPlot::drawImg(int width, int height)
        {
            std::lock_guard<std::mutex> lock(mtx);
            if (width <= 0 || height <= 0)
                return image::Image(8, 0, 0, 3);
            image::Image img(8, width, height, 3);
            image::TextDrawer text;
            text.init_font(resources::getResourcePath("fonts/font.ttf"));

            const std::vector<double> trace = {0, 237.0 / 255.0, 1}, marker_colour = {1, 0, 0}, grid = {0.4, 0.4, 0.4};

            gridLines(scale_min, scale_max, scale_divisions, 0, (float)height, [&](float y, const std::string &label) {
                img.draw_line(0, (int)y, width - 1, (int)y, grid);
                if (text.font_ready())
                    text.draw_text(img, 0, (int)(y + 2), grid, 10, label);
            });

            if (bandwidth != 0 && center_frequency != 0)
            {
                for (const Marker &marker : markers)
                {
                    const double x = ((marker.frequency - center_frequency + bandwidth / 2) / bandwidth) * width;
                    const int X = (int)x;
                    const double y0 = height - 8 * ui_scale;
                    img.draw_line(X, (int)y0, X, (int)(y0 - 10), marker_colour);
                    img.draw_line(X, (int)(y0 - 10), (int)(x - 5), (int)(y0 - 20), marker_colour);
                    img.draw_line(X, (int)(y0 - 10), (int)(x + 5), (int)(y0 - 20), marker_colour);
                }
            }

            if (spectrum != nullptr && spectrum_size > 0)
            {
                float y_prev = normalisedHeight(spectrum[0]);
                for (int i = 0; i < width; i++)
                {
                    const float t = (float)i / width;
                    const float y_cur = normalisedHeight(columnMaximum(i, width));
                    img.draw_line((int)(t * width), (int)(y_prev * height), (int)((t + 1.0f / width) * width), (int)(y_cur * height), trace);
                    y_prev = y_cur;
                }
            }
            return img;
        }
    } // namespace widgets
} // namespace corvane
