#pragma once

// How well a text drawn on the screen reads, measured from the screenshot's pixels.

#include "ui_harness.h"

#include "widgets/style.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace test_ui
{
    // The contrast of a text on the screen: its ground is the colour most frequent in its box,
    // its ink the colour in the box farthest from that.
    inline float textContrast(const Screenshot &shot, const TextHit &hit)
    {
        std::map<uint32_t, int> seen;
        for (int y = std::max(0, (int)hit.min.y); y < std::min(shot.height, (int)hit.max.y); y++)
            for (int x = std::max(0, (int)hit.min.x); x < std::min(shot.width, (int)hit.max.x); x++)
            {
                const Rgba p = shot.pixel(x, y);
                seen[(uint32_t)p.r << 16 | (uint32_t)p.g << 8 | p.b]++;
            }
        if (seen.empty())
            return 1;
        const uint32_t ground = std::max_element(seen.begin(), seen.end(), [](auto &a, auto &b) { return a.second < b.second; })->first;
        auto colour = [](uint32_t rgb) { return ImVec4((rgb >> 16 & 255) / 255.0f, (rgb >> 8 & 255) / 255.0f, (rgb & 255) / 255.0f, 1); };
        float best = 1;
        for (auto &[rgb, n] : seen)
            best = std::max(best, style::contrastRatio(colour(rgb), colour(ground)));
        return best;
    }
} // namespace test_ui
