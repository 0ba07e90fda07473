#pragma once

namespace dsp
{
    // Single-precision approximations for per-sample tracking loops: no library calls, no
    // allocation, no branch beyond the octant choice.

    // Angle of (x, y) in [−π, π], within about 1.5e−6 rad; (0, 0) gives 0, and so does any
    // pair holding a NaN.
    float fast_atan2f(float y, float x);

    // Polynomials without range reduction: better than 2e−6 on [−π/2, π/2], about 6e−3
    // off at ±π and diverging beyond. Keep the argument within [−π, π].
    float fast_cos(float x);
    float fast_sin(float x);
} // namespace dsp
