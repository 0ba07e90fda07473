#pragma once

// Small controls: a busy spinner, a toggle switch, a percentage bar that can be dragged, and
// a button without padding.

#include <imgui.h>

#include <cstdint>

namespace corvane
{
    namespace widgets
    {
        // A rotating arc of the given radius and thickness; false when the item is not
        // visible (nothing is drawn then).
        bool Spinner(const char *label, float radius, int thickness, const ImU32 &colour);

        // A button as Dear ImGui's small one, without any frame padding.
        bool VerySmallButton(const char *label);
    } // namespace widgets
} // namespace corvane

// A switch 1.5 frame heights wide; a click flips *value between 0 and 1, the knob slides over
// in 0.04 s.
void ToggleButton(const char *id, int *value);

// A drag control over 0 ... 100 shown as a filled bar with `text` centred on it, `width`
// pixels wide; no number is shown.
void FancySlider(const char *label, const char *text, float *percentage, int width);
