#pragma once

namespace corvane::widgets
{
    // A slider over min ... max followed by "-" and "+" buttons that move the value by step
    // within the bounds, then the label's text. True when the value changed.
    bool SteppedSliderInt(const char *label, int *value, int min, int max, int step = 1, const char *format = "%d", int flags = 0);
    bool SteppedSliderFloat(const char *label, float *value, float min, float max, float step = 1, const char *format = "%.3f", int flags = 0);
} // namespace corvane::widgets
