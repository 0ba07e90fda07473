/*
 * Draws a demo window whose line and scatter share one x array, filled on the first call that
 * finds the window open and kept for later frames.
 */
#include "libs/implot/implot.h"

#include <cmath>
#include <vector>

namespace ImPlot
{
    void ShowDemoWindow(bool *p_open)
    {
        ImGui::SetNextWindowSize(ImVec2(600, 500), ImGuiCond_FirstUseEver);
        if (!ImGui::Begin("ImPlot Demo", p_open))
        {
            // Dear ImGui needs End after every Begin, even one that returned false.
            ImGui::End();
            return;
        }
        static std::vector<float> xs, sine, cosine;
        // Fills once: x runs from 0 to 9.98 in steps of 0.02.
        if (xs.empty())
            for (int i = 0; i < 500; i++)
            {
                xs.push_back(i * 0.02f);
                sine.push_back(std::sin(xs.back() * 2.0f));
                cosine.push_back(0.5f * std::cos(xs.back() * 5.0f));
            }
        ImGui::TextUnformatted("Drag to pan, scroll to zoom, double-click to fit.");
        if (BeginPlot("Lines##demo", ImVec2(-1, 200)))
        {
            PlotLine("sin(2x)", xs.data(), sine.data(), (int)xs.size());
            PlotScatter("cos(5x) / 2", xs.data(), cosine.data(), (int)xs.size());
            EndPlot();
        }
        ImGui::End();
    }
} // namespace ImPlot
