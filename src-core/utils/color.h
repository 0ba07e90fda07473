#pragma once

#include <cstdint>

namespace corvane
{
    // Hue as a fraction of a full turn (wraps), saturation and value in 0..1; writes
    // red, green, blue.
    void hsv_to_rgb(float h, float s, float v, uint8_t *rgb);
} // namespace corvane
