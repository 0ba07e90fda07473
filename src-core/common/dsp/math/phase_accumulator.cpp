/*
 * Turns a stream of input values into a rotating complex signal, carrying the wrapped phase from
 * one call to the next so that consecutive buffers join without a jump.
 */
#include "common/dsp/math/phase_accumulator.h"

#include <cmath>

namespace dsp
{
    float wrap_phase_2pi(float phase)
    {
        constexpr double TWO_PI = 6.283185307179586;
        if (!std::isfinite(phase))
            return 0;
        float f = phase;
        // Far-off values are brought near first so the stepping below stays a few steps.
        if (std::fabs((double)f) > 64.0 * TWO_PI)
            f = (float)std::remainder((double)f, TWO_PI);
        // At most about 63 turns remain to be removed here, because larger values were already
        // reduced to within half a turn.
        while ((double)f > TWO_PI)
            f = (float)((double)f - TWO_PI);
        while ((double)f < -TWO_PI)
            f = (float)((double)f + TWO_PI);
        return f;
    }

    void PhaseAccumulator::run(const float *in, int n, float k, float amp, complex_t *out)
    {
        float ph = phase;
        for (int i = 0; i < n; i++)
        {
            out[i] = complex_t(amp * std::cos(ph), amp * std::sin(ph));
            ph = wrap_phase_2pi(ph + k * in[i]);
        }
        phase = ph;
    }
} // namespace dsp
