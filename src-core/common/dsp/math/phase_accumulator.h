#pragma once

#include "common/dsp/complex.h"

namespace dsp
{
    // Wraps a phase into (−2π, 2π], stepping in double precision and rounding back each step;
    // a phase that is not finite becomes 0 (no number of turns brings it back).
    float wrap_phase_2pi(float phase);

    // The oscillator behind every frequency-modulating block: each input x advances the phase
    // by k · x radians, and each output (amplitude amp) is taken before its own step. The
    // phase is kept within two turns, so long streams stay precise, and a NaN input restarts
    // it at 0 instead of silencing the rest of the stream.
    struct PhaseAccumulator
    {
        float phase = 0;

        void run(const float *in, int n, float k, float amp, complex_t *out);
    };
} // namespace dsp
