#pragma once

#include "common/dsp/complex.h"

#include <cstdint>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            // Modulation error ratio of PSK symbols: the power of the ideal points over the
            // power of the distance to them, both smoothed exponentially. Symbols are taken
            // as they come (unit amplitude expected, any residual gain cancels out).
            class MerEstimator
            {
            public:
                // order 2 (BPSK), 4 (QPSK) or 8 (8PSK); anything else is measured as QPSK.
                MerEstimator(int order, float alpha);
                void update(const complex_t *samples, int count);
                // Current MER in dB; 0 before the first update.
                float snr() const;
                // The smoothed powers of the points and of the error, in dB.
                float signal_db() const;
                float noise_db() const;
                void reset();

            private:
                int order;
                float alpha;
                float signal = 0;
                float error = 0;
                float level = 0;
                complex_t points[8];
                bool primed = false;
            };
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
