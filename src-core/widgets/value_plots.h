#pragma once

// History plots of live values (a demodulator's signal-to-noise ratio, any other value) and
// the line plot they draw with, in a colour of the theme.

#include <imgui.h>

#include <string>

namespace corvane
{
    namespace widgets
    {
        // Dear ImGui's line plot on a frame of `colour`.
        void ThemedPlotLines(ImVec4 colour, const char *label, const float *values, int count, int offset, const char *overlay, float scale_min,
                             float scale_max, ImVec2 size);

        // The current, peak and average SNR in dB, coloured by quality (red up to 2, orange up
        // to 10, green above), over a plot of the last 200 values.
        struct SNRPlotViewer
        {
            float history[200] = {}; // oldest first
            void draw(float snr, float peak_snr);
        };

        // A labelled value (red up to -1, green below 5, orange from 5) over a plot of its
        // last 200 values between the two bounds.
        struct ValuePlotViewer
        {
            float history[200] = {};
            void draw(float value, float scale_max, float scale_min, std::string label);
        };
    } // namespace widgets
} // namespace corvane
