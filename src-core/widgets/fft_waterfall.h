#pragma once

// One drawing panel for a live receiver: a spectrum (an FFT trace over a dB grid) on top, a
// frequency axis strip under it and, optionally, a scrolling waterfall below, fitted into the
// rectangle the caller gives each frame. Over the spectrum it draws VFO markers (channels with
// a centre frequency and an optional bandwidth) that the user drags to retune them (inside
// the band) or to widen or narrow them (at the band's edges); every drag step is reported
// through freq_callback or band_callback. Dragging the axis strip moves the split between
// spectrum and waterfall.
//
// Threads: drawing, the VFO list and the drag state belong to the user-interface thread. The
// owner publishes its spectrum by setting fft_buffer and fft_size under fft_mutex (which
// draw_fft holds for the whole plot, callbacks included: they must not take it), and feeds
// the waterfall from any thread through push_waterfall_fft. The two locks are never held
// together. The waterfall is one RGBA texture made through the texture hooks at the first
// draw and sent a line at a time; spectra pushed before it exist are dropped.

#include "image/colormaps.h"
#include "widgets/waterfall_plot.h"

#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace corvane
{
    namespace widgets
    {
        class FFTWaterfallWidget
        {
        public:
            struct VFO
            {
                std::string id;
                double freq = 0;       // Hz
                double bandwidth = -1; // Hz; -1: no bandwidth
                bool show_lower = true;
                bool show_upper = true;
                bool freq_dragging = false;
                bool band_dragging = false;
            };

        public:
            float scale_divisions = 10;

            float *fft_buffer = nullptr; // not owned; one dB value per bin
            int fft_size = 0;
            std::mutex fft_mutex;

            int waterfall_max_fft_size = 262144;
            int waterfall_fft_size = 262144;
            int waterfall_max_lines = 2000;
            int palette_size = 2000;

            unsigned int waterfall_texture = 0;
            std::vector<uint32_t> waterfall_image; // image_width x image_lines, a ring of lines
            LineRing waterfall_ring;
            std::vector<uint32_t> waterfall_palette;
            std::mutex waterfall_mutex;
            int alloc_width = 0, alloc_lines = 0;
            int image_width = 0, image_lines = 0;
            bool image_dirty = false;
            int rate_divider = 0;
            int rate_counter = 0;

            float fft_min = -200, fft_max = 200;
            // Read by push_waterfall_fft on the producer's thread while the owner sets them.
            std::atomic<float> waterfall_min{-200}, waterfall_max{200};
            double frequency_span = 6e6;
            double center_frequency = 100e6;
            bool interactive = true;
            double fft_height_ratio = 0.3;

            std::vector<VFO> vfos = {
                {"0", 100.5e6, 100e3, true, true},
                {"1", 98e6, 500e3, false, true},
                {"2", 99.8e6, -1, true, true},
            };
            std::function<void(VFO)> freq_callback = [](VFO) {};
            std::function<void(VFO)> band_callback = [](VFO) {};
            bool freq_drag_active = false;
            bool band_drag_active = false;

        public:
            FFTWaterfallWidget() = default;
            ~FFTWaterfallWidget(); // queues the texture for deletion: any thread may destroy it
            FFTWaterfallWidget(const FFTWaterfallWidget &) = delete;
            FFTWaterfallWidget &operator=(const FFTWaterfallWidget &) = delete;

            // The whole panel at the cursor, reserving `size`. User-interface thread.
            void draw(ImVec2 size, bool show_waterfall);
            void draw_fft(ImVec2 pos, ImVec2 size);
            void draw_freq(ImVec2 pos, ImVec2 size);
            void draw_waterfall(ImVec2 pos, ImVec2 size);

            // One spectrum of `count` dB values becomes a waterfall line, one in rate_divider.
            // Any thread; call set_waterfall_rate first.
            void push_waterfall_fft(float *values, int count);
            // One line per fft_rate / waterfall_rate spectra (at least 1). Any thread.
            void set_waterfall_rate(int fft_rate, int waterfall_rate);
            // `lock` false only for callers already holding waterfall_mutex.
            void set_waterfall_palette(colormaps::Map map, bool lock);
            // Resizes the image for image_width x image_lines; pixels beyond the previous
            // allocation are cleared. True: the image must be uploaded.
            bool waterfall_buffer_alloc(unsigned long pixels);

            // The colour at column x of line `line`, counted from the newest (0). Hold
            // waterfall_mutex.
            uint32_t linePixel(int x, int line) const { return waterfall_image[(size_t)waterfall_ring.row(line) * image_width + x]; }

            // The screen x of a frequency on a plot starting at x0 and w wide.
            double frequencyToX(double frequency, float x0, float w) const;
            // The palette entry a level takes on the waterfall (clamped; 0 for NaN).
            int paletteIndex(float level) const;

        private:
            void drawVfo(VFO &vfo, float x, float y, float w, float h);
        };
    } // namespace widgets
} // namespace corvane
