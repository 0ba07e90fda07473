#include "widgets/constellation.h"

#include "libs/implot/implot.h"
#include "pipeline/modules/module_ui.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace corvane
{
    namespace widgets
    {
        SymbolHistory::SymbolHistory(float scale_i, float scale_q, int display_size)
            : display_size(display_size), rng(0, 0, 2), scale_i(scale_i), scale_q(scale_q)
        {
            std::fill(samples, samples + HISTORY, complex_t(0, 0));
        }

        int SymbolHistory::shiftIn(int count)
        {
            if (count <= 0)
                return 0;
            if (count >= HISTORY)
                return HISTORY;
            std::memmove(samples + count, samples, (size_t)(HISTORY - count) * sizeof(complex_t));
            return count;
        }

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

        void SymbolHistory::pushFloatAndGaussian(const float *values, int count)
        {
            std::lock_guard<std::mutex> lock(mtx);
            int n = shiftIn(count);
            for (int i = 0; i < n; i++)
                samples[i] = complex_t(values[i], rng.gasdev());
        }

        void SymbolHistory::pushSofttAndGaussian(const signed char *values, float scale, int count)
        {
            std::lock_guard<std::mutex> lock(mtx);
            int n = shiftIn(count);
            for (int i = 0; i < n; i++)
                samples[i] = complex_t(values[i] / scale, rng.gasdev());
        }

        void ConstellationViewer::draw()
        {
            const float s = pipeline::module_ui::ui_scale();
            const float side = display_size * s, h = (float)(display_size / 2) * s;
            const float radius = display_size / 200.0f * 2.0f * s;
            ImDrawList *dl = ImGui::GetWindowDrawList();
            const ImVec2 p = ImGui::GetCursorScreenPos();
            // The theme's constellation colours are the frame background and the plot lines.
            const ImU32 background = ImGui::GetColorU32(ImGuiCol_FrameBg), point = ImGui::GetColorU32(ImGuiCol_PlotLines);

            std::lock_guard<std::mutex> lock(mtx);
            dl->AddRectFilled(p, ImVec2(p.x + side, p.y + side), background);
            dl->PushClipRect(p, ImVec2(p.x + side, p.y + side), false);
            for (const complex_t &c : samples)
                dl->AddCircleFilled(ImVec2(p.x + c.real * h * scale_i + h, p.y + c.imag * h * scale_q + h), radius, point);
            dl->PopClipRect();
            ImGui::Dummy(ImVec2(side + 3, side + 3));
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
                ImPlot::PlotHistogram("Real", i_values, HISTORY, 200, 1.0, ImPlotRange(-2, 2), ImPlotHistogramFlags_Density);
                ImPlot::PlotHistogram("Imag", q_values, HISTORY, 200, 1.0, ImPlotRange(-2, 2), ImPlotHistogramFlags_Density);
                ImPlot::EndPlot();
            }
        }
    } // namespace widgets
} // namespace corvane
