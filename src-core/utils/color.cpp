/*
 * Converts one hue, saturation and value colour to three bytes by picking one of six hue sectors
 * and blending within it.
 */
#include "utils/color.h"

#include <cmath>

namespace corvane
{
    void hsv_to_rgb(float h, float s, float v, uint8_t *rgb)
    {
        if (s == 0)
        {
            rgb[0] = rgb[1] = rgb[2] = (uint8_t)(v * 255);
            return;
        }
        // A hue of 0.25 gives hh 1.5, so sector 1 with f 0.5; at full saturation and value that
        // writes 127, 255, 0, as the casts truncate.
        float hh = (float)(std::fmod((double)h, 1.0) / (double)(1.0f / 6.0f));
        int i = (int)hh;
        float f = hh - i;
        float p = (1 - s) * v;
        float q = (1 - s * f) * v;
        float t = (1 - s * (1 - f)) * v;
        float r, g, b;
        switch (i)
        {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
        }
        rgb[0] = (uint8_t)(r * 255);
        rgb[1] = (uint8_t)(g * 255);
        rgb[2] = (uint8_t)(b * 255);
    }
} // namespace corvane
