#pragma once

#include "dsp/device/dev.h"

#include <vector>

namespace corvane::handlers
{
    // The "Device##devicebox" combo of the test panels: one entry per device of `list`, the
    // one equal to `current` in every field shown selected, greyed out while `locked`. True on
    // the frame the user chose one, which is then copied into `current`.
    bool drawDeviceCombo(const std::vector<ndsp::DeviceInfo> &list, ndsp::DeviceInfo &current, bool locked);
} // namespace corvane::handlers
