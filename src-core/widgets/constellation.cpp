/*
 * Keeps recent complex samples in fixed-size stores and draws them as scatter plots or histograms
 * with Dear ImGui and ImPlot. A push moves the older samples back and puts the new batch at the
 * front; a draw then shows the whole store, however little of it has been filled. The
 * SymbolHistory pushes and the draws of ConstellationViewer and HistoViewer hold mtx while they
 * touch samples. drawSoftConstellation stores no samples and plots the caller's buffer straight
 * into a rectangle.
 */
#include "widgets/constellation.h"

#include "libs/implot/implot.h"
#include "widgets/style.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane
{
    namespace widgets
    {
        SymbolHistory::SymbolHistory(float scale_i, float scale_q, int display_size)
            : display_size(display_size), rng(0, 0, 2), scale_i(scale_i), scale_q(scale_q)
        {
            // Draws show every entry from the first frame on, so unfilled ones need a value: zeros
            // appear as a dot in the centre.
            std::fill(samples, samples + HISTORY, complex_t(0, 0));
        }

        namespace
        {
            // Makes room for `count` new values at the front of a store of `capacity`; the
            // number that goes in.
            int shiftIn(complex_t *store, int capacity, int count)
            {
                // The 0 makes the callers' copies and loops do nothing, and keeps a negative count
                // from becoming a huge size_t.
                if (count <= 0)
                    return 0;
                // Such a batch replaces the whole store, so nothing is moved; callers then take
                // only its first `capacity` values.
                if (count >= capacity)
                    return capacity;
                // The ranges may overlap, hence memmove. With capacity 8 and count 3, entries 0 to
                // 4 move to 3 to 7 and the last three are lost.
                std::memmove(store + count, store, (size_t)(capacity - count) * sizeof(complex_t));
                return count;
            }

            void pushInto(complex_t *store, int capacity, const complex_t *values, int count)
            {
                int n = shiftIn(store, capacity, count);
                std::memcpy(store, values, (size_t)n * sizeof(complex_t));
            }

            // The square of the scatter, its clip rectangle and points; the caller closes it
            // with endScatter.
            struct Scatter
            {
                ImDrawList *dl;
                ImVec2 p;
                float side, h, radius, scale_i, scale_q;

                Scatter(int display_size, float scale_i, float scale_q) : scale_i(scale_i), scale_q(scale_q)
                {
                    const float s = ui_scale;
                    side = display_size * s;
                    h = (float)(display_size / 2) * s;
                    radius = display_size / 200.0f * 2.0f * s;
                    dl = ImGui::GetWindowDrawList();
                    p = ImGui::GetCursorScreenPos();
                    dl->AddRectFilled(p, ImVec2(p.x + side, p.y + side), (ImU32)style::theme.widget_bg);
                    dl->PushClipRect(p, ImVec2(p.x + side, p.y + side), false);
                }

                // Maps 0 to the centre: with h = 100 and a scale of 1, a real part of 0.5 lands
                // 150 pixels from the left edge. Screen y grows downwards, so with a positive
                // scale a positive imaginary part lies below the centre.
                void points(const complex_t *values, int count, ImU32 colour)
                {
                    for (int i = 0; i < count; i++)
                        dl->AddCircleFilled(ImVec2(p.x + values[i].real * h * scale_i + h, p.y + values[i].imag * h * scale_q + h), radius, colour);
                }

                // Runs when the drawing method's scope ends. The pop balances the constructor's
                // push, and the Dummy moves the layout past the square, which draw-list calls
                // alone do not do.
                ~Scatter()
                {
                    dl->PopClipRect();
                    ImGui::Dummy(ImVec2(side + 3, side + 3));
                }
            };
        } // namespace

        // The caller must already hold mtx, and must then fill as many front entries as the
        // returned number.
        int SymbolHistory::shiftIn(int count) { return widgets::shiftIn(samples, HISTORY, count); }

        void SymbolHistory::pushComplex(const complex_t *values, int count)
        {
            std::lock_guard<std::mutex> lock(mtx);
            int n = shiftIn(count);
            std::memcpy(samples, values, (size_t)n * sizeof(complex_t));
        }

        void SymbolHistory::pushComplexScaled(const complex_t *values, int count, float scale)
        {
            std::lock_guard<std::mutex> lock(mtx);
            int n = shiftIn(count);
            for (int i = 0; i < n; i++)
                samples[i] = complex_t(values[i].real * scale, values[i].imag * scale);
        }

        // The values become real parts and random numbers the imaginary ones, so one-dimensional
        // symbols spread into clouds instead of lying on a line. The lock covers rng as well.
        void SymbolHistory::pushFloatAndGaussian(const float *values, int count)
        {
            std::lock_guard<std::mutex> lock(mtx);
            int n = shiftIn(count);
            for (int i = 0; i < n; i++)
                samples[i] = complex_t(values[i], rng.gasdev());
        }

        // Divides by scale where pushComplexScaled multiplies: a value of 64 with scale 128 lands
        // at 0.5.
        void SymbolHistory::pushSofttAndGaussian(const signed char *values, float scale, int count)
        {
            std::lock_guard<std::mutex> lock(mtx);
            int n = shiftIn(count);
            for (int i = 0; i < n; i++)
                samples[i] = complex_t(values[i] / scale, rng.gasdev());
        }

        void ConstellationViewer::draw()
        {
            std::lock_guard<std::mutex> lock(mtx);
            Scatter scatter(display_size, scale_i, scale_q);
            scatter.points(samples, HISTORY, (ImU32)style::theme.constellation);
        }

        ConstellationViewerDVBS2::ConstellationViewerDVBS2(float scale_i, float scale_q, int display_size) : scale_i(scale_i), scale_q(scale_q), display_size(display_size)
        {
            std::fill(pl_samples, pl_samples + PL_HISTORY, complex_t(0, 0));
            std::fill(slot_samples, slot_samples + HISTORY, complex_t(0, 0));
            std::fill(pilot_samples, pilot_samples + HISTORY, complex_t(0, 0));
        }

        void ConstellationViewerDVBS2::pushComplexPL(const complex_t *values, int count) { pushInto(pl_samples, PL_HISTORY, values, count); }
        void ConstellationViewerDVBS2::pushComplexSlots(const complex_t *values, int count) { pushInto(slot_samples, HISTORY, values, count); }
        void ConstellationViewerDVBS2::pushComplexPilots(const complex_t *values, int count)
        {
            // Until this is set, draw() leaves the pilot store out; its initial zeros would
            // otherwise show as a red dot in the centre.
            pilots_seen = true;
            pushInto(pilot_samples, HISTORY, values, count);
        }

        void ConstellationViewerDVBS2::draw()
        {
            Scatter scatter(display_size, scale_i, scale_q);
            scatter.points(pl_samples, PL_HISTORY, (ImU32)style::theme.red);
            scatter.points(slot_samples, HISTORY, (ImU32)style::theme.constellation);
            if (pilots_seen)
                scatter.points(pilot_samples, HISTORY, (ImU32)style::theme.red);
        }

        // With values_per_symbol 1, each soft value is a symbol; any larger number reads
        // consecutive pairs, so soft must then hold 2 * count values. Nothing is clipped here, so
        // points can fall outside the rectangle.
        void drawSoftConstellation(ImDrawList *dl, const ImVec2 &min, const ImVec2 &max, const signed char *soft, int count, int values_per_symbol, dsp::Random *rng,
                                   float scale, float radius)
        {
            if (dl == nullptr || soft == nullptr || count <= 0 || values_per_symbol <= 0)
                return;
            // Static, so calls without their own generator continue one sequence instead of
            // repeating the same scatter in each frame.
            static dsp::Random fallback(0, 0, 2);
            dsp::Random &r = rng != nullptr ? *rng : fallback;

            const float hw = (max.x - min.x) * 0.5f, hh = (max.y - min.y) * 0.5f;
            if (hw <= 0 || hh <= 0)
                return;
            const ImVec2 c(min.x + hw, min.y + hh);
            // Pixels per soft step, taken from the shorter half side so both axes share one scale:
            // a 200 by 100 rectangle with scale 1 gives 50 / 127, about 0.39.
            const float d = scale * std::min(hw, hh) / 127.0f;
            const ImU32 colour = (ImU32)style::theme.constellation;

            if (values_per_symbol == 1)
            {
                int m = 0;
                for (int i = 0; i < count; i++)
                    m = std::max(m, std::abs((int)soft[i]));
                // The vertical spread follows the noise of the strong values (Welford).
                float sigma = 6;
                if (m >= 1)
                {
                    double mean = 0, m2 = 0;
                    int k = 0;
                    for (int i = 0; i < count; i++)
                    {
                        const int a = std::abs((int)soft[i]);
                        // Leaves weak values out of the spread: with a peak of 100, a magnitude of
                        // 40 is skipped and 50 counts.
                        if (a <= 0.45 * m)
                            continue;
                        k++;
                        const double before = mean;
                        mean += (a - mean) / k;
                        m2 += (a - mean) * (a - before);
                    }
                    // With fewer than 16 strong values the default sigma of 6 stays.
                    if (k >= 16)
                        sigma = (float)std::sqrt(m2 / k);
                }
                // Holds the spread between 2% and 20% of the half height: for hh = 100 and d =
                // 0.787, a sigma of 6 gives 4.7 pixels, while a sigma of 1 is raised to 2.
                const float jitter = 0.02f * hh > sigma * d ? 0.02f * hh : std::min(0.2f * hh, sigma * d);
                for (int i = 0; i < count; i++)
                {
                    if (soft[i] == 0)
                        continue;
                    const float u = r.ran1();
                    const float g = r.gasdev();
                    dl->AddCircleFilled(ImVec2((u + soft[i] - 0.5f) * d + c.x, g * jitter + c.y), radius, colour);
                }
            }
            else
            {
                for (int i = 0; i < count; i++)
                {
                    const signed char vi = soft[2 * i], vq = soft[2 * i + 1];
                    if (vi == 0 && vq == 0)
                        continue;
                    // Offsets both coordinates at random, as equal soft pairs would otherwise all
                    // land on the same grid point.
                    const float u1 = r.ran1(), u2 = r.ran1();
                    dl->AddCircleFilled(ImVec2((u1 + vi - 0.5f) * d + c.x, (vq + u2 - 0.5f) * d + c.y), radius, colour);
                }
            }
        }

        void HistoViewer::draw()
        {
            // Copied under the lock, plotted from the copy.
            double i_values[HISTORY], q_values[HISTORY];
            {
                std::lock_guard<std::mutex> lock(mtx);
                for (int k = 0; k < HISTORY; k++)
                {
                    i_values[k] = samples[k].real;
                    q_values[k] = samples[k].imag;
                }
            }
            const ImPlotFlags flags = ImPlotFlags_NoTitle | ImPlotFlags_NoLegend | ImPlotFlags_NoMouseText | ImPlotFlags_NoInputs | ImPlotFlags_NoBoxSelect | ImPlotFlags_NoFrame;
            if (ImPlot::BeginPlot("##Histogram", ImVec2((float)display_size, (float)display_size), flags))
            {
                ImPlot::SetupAxes(nullptr, nullptr, ImPlotAxisFlags_NoDecorations, ImPlotAxisFlags_NoDecorations);
                ImPlot::SetupAxesLimits(-2, 2, 0, 2, ImPlotCond_Once);
                ImPlot::SetNextFillStyle(IMPLOT_AUTO_COL, 0.5f);
                // 200 bins from -2 to 2 are 0.02 wide, and density divides a bin's share of the
                // samples by that width: 1% of them gives a bar of 0.5, and 4% reaches the axis
                // top of 2.
                ImPlot::PlotHistogram("Real", i_values, HISTORY, 200, 1.0, ImPlotRange(-2, 2), ImPlotHistogramFlags_Density);
                ImPlot::PlotHistogram("Imag", q_values, HISTORY, 200, 1.0, ImPlotRange(-2, 2), ImPlotHistogramFlags_Density);
                ImPlot::EndPlot();
            }
        }
    } // namespace widgets
} // namespace corvane
