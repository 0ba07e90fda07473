#pragma once

// A power spectrum from a caller's array of dB values: a framed area with a dB grid, an
// optional frequency axis, frequency markers, and the trace drawn as one line per pixel
// column through the largest value of the bins falling into that column, so a narrow peak
// shows however many bins there are. drawImg renders the same into an RGB image.
//
// The caller owns `spectrum` and writes it from its own processing; the public fields are
// set from the drawing thread. draw and drawImg hold the plot's lock while they run.

#include "image/image.h"

#include <imgui.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace corvane
{
    namespace widgets
    {
        // The largest of the bins that fall into `group` of `groups` equal groups spread over
        // `size` values (a group narrower than a bin repeats that bin): how spectrum traces and
        // waterfalls decimate to one value per pixel, so narrow peaks stay visible.
        // -infinity when there is nothing to read; a NaN never wins.
        float binGroupPeak(const float *values, int size, int group, int groups);

        class FFTPlot
        {
        public:
            struct Marker
            {
                std::string name;
                double frequency; // Hz
            };

            float *spectrum;
            int spectrum_size;
            std::mutex mtx;
            float scale_min; // dB at the bottom
            float scale_max; // dB at the top
            float scale_divisions;
            double bandwidth = 0;         // Hz; 0: no axis and no markers
            double center_frequency = 0;  // Hz; 0: no axis and no markers
            bool show_freq_scale = true;
            double secondary_frequency = -1; // shown under the centre label unless -1
            std::vector<Marker> markers;
            // Raised by the owner, under mtx, with every spectrum it writes: the trace is read
            // from the bins again only when it changed (or the width, size or dB range did), not
            // at every frame. While it stays 0 the bins are read at every frame.
            uint64_t spectrum_version = 0;

            FFTPlot(float *spectrum, int spectrum_size, float scale_min, float scale_max, float scale_divisions);
            FFTPlot(const FFTPlot &) = delete;
            FFTPlot &operator=(const FFTPlot &) = delete;

            // Draws at the cursor and reserves `size` pixels.
            void draw(ImVec2 size);
            // An 8-bit RGB picture of the spectrum: grid with labels, markers and the trace.
            image::Image drawImg(int width, int height);

            // The largest value of the bins falling into `column` of `columns`; -infinity for
            // none. Public for the tests.
            float columnMaximum(int column, int columns) const;
            // 0 at the top of the scale, 1 at its bottom, values beyond it clamped.
            float normalisedHeight(float db) const;

        private:
            // The trace's heights (0 top, 1 bottom) at the left edge and each column's end, and
            // what they were read for.
            struct TraceKey
            {
                uint64_t version = 0;
                const float *spectrum = nullptr;
                int size = 0, columns = 0;
                float scale_min = 0, scale_max = 0;
                bool operator==(const TraceKey &o) const = default;
            };
            TraceKey trace_key;
            std::vector<float> trace;
            // The frequency axis's labels and their widths, for the tuning and text size they
            // were made at.
            struct AxisKey
            {
                double center = 0, bandwidth = 0, secondary = -1;
                float font_size = 0;
                bool operator==(const AxisKey &o) const = default;
            };
            AxisKey axis_key;
            std::vector<std::string> axis_labels;
            std::vector<float> axis_widths;
        };
    } // namespace widgets
} // namespace corvane
