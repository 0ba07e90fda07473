/*
 * Draws live readings as coloured text above a scrolling plot. Each draw call of a viewer appends
 * one sample to a fixed array of 200, so the time the plot spans depends on how often draw is
 * called, not on a clock. The viewers share the shift-in helper and the plot wrapper, which sets
 * the frame colour around a single call.
 */
#include "widgets/value_plots.h"
#include "widgets/style.h"

#include <algorithm>

namespace corvane
{
    namespace widgets
    {
        namespace
        {
            ImVec4 snrColour(float v)
            {
                if (v <= 2)
                    return style::theme.red.Value;
                if (v <= 10)
                    return style::theme.orange.Value;
                return style::theme.green.Value;
            }

            void push(float (&history)[200], float value)
            {
                // Moves the values one place towards the front, dropping the oldest at index 0;
                // the ranges overlap, which std::move allows when the destination starts before
                // the source.
                std::move(history + 1, history + 200, history);
                history[199] = value;
            }
        } // namespace

        void ThemedPlotLines(ImVec4 colour, const char *label, const float *values, int count, int offset, const char *overlay, float scale_min,
                             float scale_max, ImVec2 size)
        {
            ImGui::PushStyleColor(ImGuiCol_FrameBg, colour);
            ImGui::PlotLines(label, values, count, offset, overlay, scale_min, scale_max, size, sizeof(float));
            ImGui::PopStyleColor();
        }

        void SNRPlotViewer::draw(float snr, float peak_snr)
        {
            ImGui::TextUnformatted("SNR (dB) : ");
            ImGui::SameLine();
            ImGui::TextColored(snrColour(snr), "%0.3f", snr);
            ImGui::TextUnformatted("Peak SNR (dB) : ");
            ImGui::SameLine();
            ImGui::TextColored(snrColour(peak_snr), "%0.3f", peak_snr);

            push(history, snr);
            // Divided by the whole length on purpose: the average fills up as a pass begins.
            float sum = 0;
            // Samples below zero or above the peak add nothing yet still count in the divisor: 50
            // samples of 8 among 150 zeros, with a peak of 10, give 400 / 200 = 2, shown red.
            for (float v : history)
                if (v >= 0 && v <= peak_snr)
                    sum += v;
            const float average = sum / 200.0f;
            ImGui::TextUnformatted("Avg SNR (dB) : ");
            ImGui::SameLine();
            ImGui::TextColored(snrColour(average), "%0.3f", average);

            ThemedPlotLines(style::theme.plot_bg.Value, "##snrplot", history, 200, 0, "", 0, 25, ImVec2(200 * ui_scale, 50 * ui_scale));
        }

        void ValuePlotViewer::draw(float value, float scale_max, float scale_min, std::string label)
        {
            ImGui::TextUnformatted(label.c_str());
            ImGui::SameLine();
            const ImVec4 colour = value <= -1 ? style::theme.red.Value : value < 5 ? style::theme.green.Value : style::theme.orange.Value;
            ImGui::TextColored(colour, "%f", value);
            push(history, value);
            // The bounds swap places here: draw takes the maximum first, the plot the minimum.
            ThemedPlotLines(style::theme.plot_bg.Value, "##", history, 200, 0, "", scale_min, scale_max, ImVec2(200 * ui_scale, 50 * ui_scale));
        }
    } // namespace widgets
} // namespace corvane
