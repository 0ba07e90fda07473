#pragma once

#include "common/dsp/complex.h"

#include <cstddef>

namespace dsp
{
    // Sample-by-sample automatic gain control: each sample leaves scaled by the current gain,
    // then gain += rate · (reference − |output|), capped at max_gain when max_gain > 0 (no
    // lower bound). The same recursion as GNU Radio's agc_cc/agc_ff, so outputs can be
    // compared with it sample for sample. A NaN sample makes the gain NaN until reset.
    struct GainLoop
    {
        float rate = 1e-4f;
        float reference = 1.0f;
        float gain = 1.0f;
        float max_gain = 65536.0f;

        // `out` may be `in`.
        void process(const complex_t *in, complex_t *out, size_t n);
        void process(const float *in, float *out, size_t n);

        // The same loop with the input magnitudes taken beforehand (one vectorised pass):
        // the update uses |x| · gain, equal to |x · gain| while the gain is not negative.
        void process_with_magnitudes(const complex_t *in, const float *magnitudes, complex_t *out, size_t n);
        void process_with_magnitudes(const float *in, const float *magnitudes, float *out, size_t n);
    };

    // Removes a running bias and scales the corrected signal so that its mean absolute level
    // approaches target. Both estimates follow the corrected sample; the output uses the
    // estimates from before the sample.
    struct BiasLevelLoop
    {
        float target = 5.0f;
        float bias_rate = 0.01f;
        float level_rate = 0.001f;
        float bias = 0.0f;
        float level = 5.0f;
        // A zero sample leaves as zero and moves neither estimate (gaps padded with zeros
        // then do not drag the bias and level down).
        bool zeros_pass = false;

        void reset()
        {
            bias = 0.0f;
            level = target;
        }
        void process(const float *in, float *out, size_t n);
    };
} // namespace dsp
