#pragma once

#include "common/dsp/complex.h"

namespace dsp
{
    // Single-precision approximations for per-sample tracking loops: no library calls, no
    // allocation, no branch beyond the octant choice.

    // Angle of (x, y) in [−π, π], within about 1.5e−6 rad; (0, 0) gives 0, and so does any
    // pair holding a NaN.
    float fast_atan2f(float y, float x);

    // out[i] = atan2(in[i].imag, in[i].real) · scale over a whole buffer, within about 2e−7
    // rad before scaling (a minimax polynomial, 8 samples at a time where AVX2 is there);
    // (0, 0) gives 0. The phase kernel of the frequency discriminators.
    void phase_of(const complex_t *in, float *out, float scale, int n);

    // Polynomials without range reduction: better than 2e−6 on [−π/2, π/2], about 6e−3
    // off at ±π and diverging beyond. Keep the argument within [−π, π].
    float fast_cos(float x);
    float fast_sin(float x);
} // namespace dsp
