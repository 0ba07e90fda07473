#pragma once

#include "common/dsp/complex.h"
#include "common/platform/random.h"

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

        // I/Q scatter in a square of display_size pixels (times the interface scale).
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
    } // namespace widgets
} // namespace corvane
