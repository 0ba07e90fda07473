#pragma once

// Numbers shown as a row of large digits that the user changes one digit at a time, as on a
// receiver's tuning display. Each digit has an upper and a lower half: a click (or holding
// it) steps the digit up or down, a right click or Enter clears it and everything right of
// it, the arrow keys step it (up, down) or move the pointer to the neighbouring digit (left,
// right, Backspace), a typed digit replaces it and moves on to the right, and the wheel
// (where allowed) steps it. Ctrl+click, keyboard activation or (frequency) the unit button
// switch to a text entry; it ends when it loses focus. Only one entry of each kind shows its
// text entry at a time.
//
// Both return true when the user changed the value in this call. A change that would leave
// the range is dropped.

#include <imgui.h>

#include <cstdint>

namespace corvane
{
    namespace widgets
    {
        // Hertz over twelve digits (0 to 999 999 999 999), dots between thousands. The label's
        // text before its first "#" is the unit shown on the button after the digits; the whole
        // label is the id. A scale of 0 fits the digits to the available width.
        bool FrequencyInput(const char *label, uint64_t *frequency, float scale = 0, bool allow_wheel = true);

        // Degrees as a sign and six digits (thousandths of a degree, magnitude below 1000);
        // display only unless `editable`. The text entry takes any value.
        bool AzElInput(const char *label, float *value, bool editable);

        // The mouse and keyboard handling of one half of digit `position`, right after its
        // button was submitted; `half_pos` is that half's top-left corner on screen.
        void digit_helper(int &position, uint64_t *value, int64_t &delta, ImVec2 &digit_size, ImVec2 &half_pos, float &dot_width, float &rounding, bool upper_half,
                          bool allow_wheel);
        // The same for the angle, whose value is signed thousandths of a degree.
        void digit_helper(int &position, int64_t *value, int64_t &delta, ImVec2 &digit_size, ImVec2 &half_pos, float &dot_width, float &rounding, bool upper_half);
    } // namespace widgets
} // namespace corvane
