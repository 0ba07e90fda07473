#pragma once

#include <cstdint>

namespace corvane::widgets
{
    // Frequency editor (Hz) kept within 0 to 10^12; label shown up to its "##". A scale of
    // 0 fits the field to the available width. True when the user changed the value.
    bool FrequencyInput(const char *label, uint64_t *frequency, float scale = 0, bool flag = false);
} // namespace corvane::widgets
