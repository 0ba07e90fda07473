#pragma once

namespace corvane::widgets
{
    // A slider over min ... max followed by "-" and "+" buttons (repeating while held) that
    // move the value by step within the bounds, then the label's text. True when the slider
    // or a button changed it; a press counts as a change even at a bound. The float form
    // steps by a tenth of `step` while Shift is held, else by a hundredth while Ctrl is.
    bool SteppedSliderInt(const char *label, int *value, int min, int max, int step = 1, const char *format = "%d", int flags = 0);
    bool SteppedSliderFloat(const char *label, float *value, float min, float max, float step = 1, const char *format = "%.3f", int flags = 0);
} // namespace corvane::widgets
