/*
 * Turns pairs of signed 8-bit soft values in place, either by quarter turns that need only swaps
 * and negations or by a free angle through a float rotation whose results pass through clamp().
 */
#include "rotation.h"

#include <cmath>

void rotate_soft(int8_t *soft, int length, phase_t phase, bool swap)
{
    if (length <= 0)
        return;
    for (int i = 0; i < length; i++)
        if (soft[i] == -128)
            soft[i] = -127;

    const int pairs = length / 2;
    if (swap)
        for (int i = 0; i < pairs; i++)
        {
            int8_t a = soft[2 * i];
            soft[2 * i] = soft[2 * i + 1];
            soft[2 * i + 1] = a;
        }

    // Phase 90 turns a pair by -90 degrees: (100, 20) becomes (20, -100). With an odd length the
    // unpaired last value is negated by the 180-degree case but left alone by the other two.
    switch (phase)
    {
    case PHASE_90:
        for (int i = 0; i < pairs; i++)
        {
            int8_t in_phase = soft[2 * i], quadrature = soft[2 * i + 1];
            soft[2 * i] = quadrature;
            soft[2 * i + 1] = (int8_t)-in_phase;
        }
        break;
    case PHASE_180:
        for (int i = 0; i < length; i++)
            soft[i] = (int8_t)-soft[i];
        break;
    case PHASE_270:
        for (int i = 0; i < pairs; i++)
        {
            int8_t in_phase = soft[2 * i], quadrature = soft[2 * i + 1];
            soft[2 * i] = (int8_t)-quadrature;
            soft[2 * i + 1] = in_phase;
        }
        break;
    default:
        break;
    }
}

int8_t clamp(float value)
{
    // This test comes first because a NaN fails both range comparisons below and would reach the
    // integer conversion.
    if (!std::isfinite(value))
        return 0;
    if (value <= -127.0f)
        return -127;
    if (value >= 127.0f)
        return 127;
    return (int8_t)std::lround(value);
}

void rotate_soft_arbitrary(int8_t *soft, int length, float angle)
{
    const float c = (float)std::cos((double)angle);
    const float s = (float)std::sin((double)angle);
    for (int i = 0; i < length / 2; i++)
    {
        float in_phase = soft[2 * i], quadrature = soft[2 * i + 1];
        soft[2 * i] = clamp(in_phase * c - quadrature * s);
        soft[2 * i + 1] = clamp(quadrature * c + in_phase * s);
    }
}
