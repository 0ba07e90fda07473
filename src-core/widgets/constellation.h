#pragma once

#include "common/dsp/complex.h"
#include "common/platform/random.h"

#include <imgui.h>

#include <mutex>

namespace corvane
{
    namespace widgets
    {
        // The last 2048 symbols of a stream, newest first, written by one processing thread
        // and drawn by the user-interface thread under one lock per push and per draw. Every
        // push shifts the kept values back by the number of new ones (a batch of 2048 or
        // more keeps only its first 2048) and puts the new ones in front in their order.
        class SymbolHistory
        {
        public:
            static constexpr int HISTORY = 2048;

            complex_t samples[HISTORY];
            int display_size;
            dsp::Random rng; // Q of the real-valued pushes, drawn under the lock
            std::mutex mtx;
            float scale_i;
            float scale_q;

            SymbolHistory(float scale_i, float scale_q, int display_size);
            SymbolHistory(const SymbolHistory &) = delete;
            SymbolHistory &operator=(const SymbolHistory &) = delete;

            void pushComplex(const complex_t *values, int count);
            void pushComplexScaled(const complex_t *values, int count, float scale);
            // I = the value, Q = a unit Gaussian draw, so one-dimensional symbols show as
            // vertical clouds whose width is their spread.
            void pushFloatAndGaussian(const float *values, int count);
            void pushSofttAndGaussian(const signed char *values, float scale, int count);

        protected:
            // Makes room for n new values at the front; the count that will actually go in.
            int shiftIn(int count);
        };

        // I/Q scatter in a square of display_size pixels (times the interface scale), positive
        // Q downward, on the theme's widget background in its constellation colour.
        class ConstellationViewer : public SymbolHistory
        {
        public:
            ConstellationViewer(float scale_i = 1, float scale_q = 1, int display_size = 200) : SymbolHistory(scale_i, scale_q, display_size) {}
            void draw();
        };

        // Two overlaid histograms of I and Q (200 bins over -2 to 2, as densities).
        class HistoViewer : public SymbolHistory
        {
        public:
            HistoViewer(float scale_i = 1, float scale_q = 1, int display_size = 200) : SymbolHistory(scale_i, scale_q, display_size) {}
            void draw();
        };

        // A DVB-S2 scatter: physical-layer header symbols (512), data slot symbols and pilot
        // symbols (2048 each), newest first, kept as SymbolHistory keeps its values. Headers
        // and pilots are drawn in the theme's red, pilots only once any came. Not locked: the
        // caller serialises pushes and draws.
        class ConstellationViewerDVBS2
        {
        public:
            static constexpr int PL_HISTORY = 512;
            static constexpr int HISTORY = 2048;

            complex_t pl_samples[PL_HISTORY];
            complex_t slot_samples[HISTORY];
            complex_t pilot_samples[HISTORY];
            float scale_i;
            float scale_q;
            int display_size;
            bool pilots_seen = false;

            ConstellationViewerDVBS2(float scale_i = 1, float scale_q = 1, int display_size = 200);

            void pushComplexPL(const complex_t *values, int count);
            void pushComplexSlots(const complex_t *values, int count);
            void pushComplexPilots(const complex_t *values, int count);
            void draw();
        };

        // Soft symbols as a scatter inside [min, max]: one value per point (BPSK: spread
        // vertically by the values' own noise) or, for any other positive count, (I, Q) pairs.
        // `scale` is the fraction of the half-extent that a soft value of 127 reaches; each
        // value is smeared over one step so integer values fill their cell. Points whose
        // values are all 0 are skipped. Without a generator a shared one is used (the
        // user-interface thread only).
        void drawSoftConstellation(ImDrawList *draw_list, const ImVec2 &min, const ImVec2 &max, const signed char *soft, int count, int values_per_symbol,
                                   dsp::Random *rng, float scale, float radius);
    } // namespace widgets
} // namespace corvane
