#pragma once

#include "dsp/displays/ring_display.h"

#include <imgui.h>

#include <mutex>
#include <vector>

namespace corvane::ndsp
{
    // Shows how much of full scale a complex stream uses: keeps the level
    // 20 log10(|x| + 1) of the last "size" samples and draws their peak as a bar, full at
    // magnitude 1 (20 log10 2 dB).
    class LevelHelperDisplayBlock : public RingDisplayBlock
    {
    public:
        LevelHelperDisplayBlock();
        ~LevelHelperDisplayBlock() override;

        bool work() override;

        // The window, oldest first.
        std::vector<float> levels();
        // The peak as a fraction of full scale (1 for a full-scale sample).
        float peak_fraction();
        // A 200-pixel bar at the cursor; `size` is not used.
        void draw(ImVec2 size);
    };
} // namespace corvane::ndsp
