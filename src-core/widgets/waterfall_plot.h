#pragma once

// The history of a spectrum as a scrolling image: every accepted spectrum becomes a line of
// colour at the top, older lines move down and the oldest drops out at the bottom.
//
// Spectra come from a DSP thread at the FFT rate; the plot keeps every `decimation`-th one so
// the image advances at the waterfall rate. The image is a texture made through the texture
// hooks on the first draw (spectra pushed before are dropped), sent a line at a time and drawn
// stretched to the size asked. It is as wide as the drawn width but never wider than a spectrum: a pixel shows the
// strongest of the bins it covers.

#include "image/colormaps.h"

#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace corvane
{
    namespace widgets
    {
        // The shipped colour map "waterfall/classic.json" sampled to `size` colours; a grey
        // ramp (and an error in the log) when it cannot be read, so a waterfall stays usable.
        std::vector<uint32_t> defaultWaterfallPalette(int size);

        class FFTPlot;
        class WaterfallPlot;

        // The lines of a scrolling image kept as a ring in its owner's pixel buffer (width x
        // lines, rows from the top): a new line takes the oldest one's row instead of every
        // line moving down a row, and only the rows written since the last upload go to the
        // texture, so a new line costs one line. The owner's lock guards it with the buffer.
        class LineRing
        {
        public:
            // A new size; the ring starts over at row 0 with the whole picture to upload.
            void reset(int width, int lines);
            // The row the next line is written into; from now on it is the newest.
            int advance();
            // The row holding line `line`, counted from the newest (0).
            int row(int line) const { return lines_ > 0 ? (head + line) % lines_ : 0; }
            // Moves the rows of `pixels` so the newest line is row 0 and the oldest the last
            // (how a resize keeps the newest lines).
            void unroll(uint32_t *pixels);
            // Sends what changed since the last upload: the whole picture after a reset, else
            // the rows written since; false when there was nothing to send.
            bool upload(unsigned int texture, uint32_t *pixels);
            // The picture over [min, max], newest line at the top.
            void draw(ImDrawList *list, unsigned int texture, ImVec2 min, ImVec2 max) const;

        private:
            int width_ = 0, lines_ = 0;
            int head = 0;     // the row of the newest line
            int pending = 0;  // rows written since the last upload
            bool whole = true;
        };

        // Gives the waterfall the spectrum's dB range, where the user sets it; a crossed pair
        // (bottom above top) is undone at once by putting back the last range that was good.
        void followSpectrumRange(FFTPlot &spectrum, WaterfallPlot &waterfall);

        class WaterfallPlot
        {
        private:
            int fft_size;
            const int max_size; // the widest spectrum it takes, given at construction
            int max_lines;
            const int palette_size = 2000;
            unsigned int texture_id = 0;
            uint32_t *raster = nullptr; // width x lines packed colours, a ring of lines
            LineRing ring;
            std::vector<uint32_t> palette;
            std::mutex mutex; // the raster, the sizes, the palette, the counters, new_data

            int alloc_width = 0, alloc_lines = 0;
            int width = 0, lines = 0;
            bool new_data = false;
            int decimation = 0;
            int counter = 0;

        public:
            // The dB range mapped onto the palette; the owner sets it, usually every frame.
            std::atomic<float> scale_min{0};
            std::atomic<float> scale_max{0};

        public:
            WaterfallPlot(int fft_size, int max_lines);
            ~WaterfallPlot(); // the texture is queued for deletion: any thread may destroy it
            WaterfallPlot(const WaterfallPlot &) = delete;
            WaterfallPlot &operator=(const WaterfallPlot &) = delete;

            // Takes spectra of `size` values from now on (the image restarts at the next draw);
            // false, and nothing changes, when it is below 1 or above the width given at
            // construction.
            bool set_size(int size);
            int get_size();
            // One line per fft_rate / waterfall_rate spectra (at least 1). Call before pushing.
            void set_rate(int fft_rate, int waterfall_rate);
            // New lines take the new colours; `lock` false only from inside draw.
            void set_palette(colormaps::Map map, bool lock = true);
            // One spectrum of fft_size values in dB, from any thread.
            void push_fft(float *values);
            // User-interface thread: makes the texture at the first call, follows `size`
            // when `resize` is set (a new width clears the image; more lines keep the old
            // ones), uploads what changed and draws the image at `size`.
            void draw(ImVec2 size, bool resize = false);
            // (Re)allocates the raster for the current size; false (and logged) when memory
            // ran out, after which spectra are dropped until a resize succeeds.
            bool buffer_alloc(size_t bytes);

            // What the plot holds now, newest line first, for tests and owners that save it.
            int getWidth();
            int getLines();
            std::vector<uint32_t> getRaster();
        };
    } // namespace widgets
} // namespace corvane
