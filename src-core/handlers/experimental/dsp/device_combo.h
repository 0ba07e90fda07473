#pragma once

#include "dsp/device/dev.h"

#include <functional>
#include <vector>

namespace corvane::handlers
{
    // The "Device##devicebox" combo of the test panels: one entry per device of `list`, the
    // one equal to `current` in every field shown selected, greyed out while `locked`. True on
    // the frame the user chose one, which is then copied into `current`.
    bool drawDeviceCombo(const std::vector<ndsp::DeviceInfo> &list, ndsp::DeviceInfo &current, bool locked);

    // "Stop" while `started`, otherwise "Start" (which does nothing without `can_start`).
    // A click hands the action over (to be queued) and flips `started` in the same frame.
    void drawStartStop(bool &started, bool can_start, const std::function<void()> &start, const std::function<void()> &stop);
} // namespace corvane::handlers
