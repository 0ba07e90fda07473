#pragma once

#include "dsp/displays/ring_display.h"

#include <imgui.h>

#include <mutex>
#include <vector>

namespace corvane::ndsp
{
    // Keeps the last "size" samples of a float stream and draws them as a scatter against
    // their index, oldest on the left. The ring is written once per buffer under the lock.
    class TimeDisplayBlock : public RingDisplayBlock
    {
    public:
        TimeDisplayBlock();
        ~TimeDisplayBlock() override;

        bool work() override;

        // The window, oldest first.
        std::vector<float> values();
        // The plot "TimeSeries" of the given size at the cursor.
        void draw(ImVec2 size);
    };
} // namespace corvane::ndsp
