#pragma once

#include <cstdint>

// Residual carrier phase of a PSK symbol stream, in 90-degree steps.
enum phase_t
{
    PHASE_0 = 0,
    PHASE_90 = 1,
    PHASE_180 = 2,
    PHASE_270 = 3,
};

// Undoes a phase ambiguity (and an I/Q exchange, applied first) on interleaved (I, Q)
// soft symbols, in place: a stream received turned by k x 90 degrees is restored by
// phase k. -128 becomes -127 so that negation stays in range. length counts values.
void rotate_soft(int8_t *soft, int length, phase_t phase, bool swap);

// Nearest soft value, limited to -127..127; NaN and infinities give 0.
int8_t clamp(float value);

// Turns (I, Q) pairs by angle radians, in place.
void rotate_soft_arbitrary(int8_t *soft, int length, float angle);
