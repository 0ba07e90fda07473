/*
 * Draws a frequency or an angle as a row of large digits, each changed on its own by click, key or
 * wheel, with a plain number field as the alternative. beginLayout measures and registers the
 * entry; the digit loop then draws each digit and passes its two halves through digitButtons to
 * digit_helper, and so to commonDigitHandling. The handlers don't write the value: they share one
 * delta, which the entry adds at the end if the sum is in range. A request for text input is
 * remembered by the entry's identifier in a static, and the field replaces the digits from the
 * next frame on.
 */
#include "widgets/frequency_input.h"
#include "widgets/backend_hooks.h"
#include "widgets/style.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane
{
    namespace widgets
    {
        namespace
        {
            constexpr uint64_t FREQUENCY_LIMIT = 1000000000000ULL; // twelve digits
            constexpr int64_t ANGLE_LIMIT = 1000000;               // 999.999 degrees
            // Digit positions count from 0 at the right, so the leftmost is one below these
            // counts; in the angle entry, position ANGLE_DIGITS is the sign. Each limit is ten to
            // the power of its count, and the two must change together.
            constexpr int FREQUENCY_DIGITS = 12, ANGLE_DIGITS = 6;

            int64_t pow10(int position) { return (int64_t)std::pow(10.0, position); }

            // The big font of the current context's atlas; the current font before the fonts
            // are built (or in a context of its own, as the tests have).
            ImFont *digitFont()
            {
                ImFont *big = style::bigFont;
                return big != nullptr && big->ContainerAtlas == ImGui::GetIO().Fonts ? big : ImGui::GetFont();
            }

            // What both entries measure before drawing.
            struct Layout
            {
                // p0 is in window coordinates, as SetCursorPos takes them, while drawing needs
                // screen coordinates. digit is the size of a "0", used as the column size for each
                // digit.
                ImGuiStyle style;
                ImVec2 p0;
                ImGuiID id;
                std::string unit; // the label up to its first '#'
                float label_width, frame_height;
                float font_size;
                ImVec2 digit;
                float dot;
            };

            // Steps 1 to 5 of the layout: measures, fits and registers the entry's item.
            Layout beginLayout(const char *label, float scale, bool register_item)
            {
                Layout l;
                l.style = ImGui::GetStyle();
                l.p0 = ImGui::GetCursorPos();
                // Computed before PushID, so it equals what a caller gets from GetID(label)
                // outside the entry. The push is left open for the caller, which has to call PopID
                // on each way out.
                l.id = ImGui::GetID(label);
                ImGui::PushID(label);
                const char *hash = std::strchr(label, '#');
                // The unit is what is shown: "Hz##rx" gives "Hz", and a label that starts with '#'
                // gives none.
                l.unit = hash ? std::string(label, hash) : std::string(label);
                const ImVec2 text = ImGui::CalcTextSize(l.unit.c_str());
                l.label_width = l.unit.empty() ? 0 : text.x + l.style.ItemInnerSpacing.x;
                l.frame_height = ImGui::GetTextLineHeight() + 2 * l.style.FramePadding.y;

                ImFont *font = digitFont();
                l.font_size = font->FontSize;
                l.digit = font->CalcTextSizeA(l.font_size, FLT_MAX, 0, "0");
                l.dot = font->CalcTextSizeA(l.font_size, FLT_MAX, 0, ".").x;

                float factor = scale;
                if (scale == 0)
                {
                    // A scale of 0 fits the row to the space left. Twelve digits and three dots
                    // are the measure for the angle entry too, so both get the same digit size in
                    // the same room. At a ui_scale of 1, a need of 400 in a room of 300 gives
                    // 0.75; in a room of 100 the floor of 150 gives 0.375.
                    const float need = FREQUENCY_DIGITS * l.digit.x + 3 * l.dot;
                    const float room = ImGui::GetContentRegionAvail().x - l.label_width - 2 * l.style.ItemSpacing.x;
                    factor = need > room ? std::max(150 * ui_scale, room) / need : 1.0f;
                }
                l.font_size *= factor;
                l.digit = ImVec2(l.digit.x * factor, l.digit.y * factor);
                l.dot *= factor;

                if (register_item)
                {
                    // One item stands for the whole entry, so that Tab and keyboard navigation can
                    // stop at it; the digit buttons themselves are kept out of navigation.
                    const ImVec2 screen = ImGui::GetCursorScreenPos();
                    const ImRect frame(screen, ImVec2(screen.x + ImGui::CalcItemWidth(), screen.y + l.frame_height));
                    ImGui::ItemAdd(frame, l.id, nullptr, ImGuiItemFlags_Inputable);
                }
                return l;
            }

            // Leading zeros are dimmed: lit turns true at the first digit that is not 0 and stays
            // so for the rest of the row.
            ImU32 digitColour(bool lit) { return ImGui::GetColorU32(lit ? ImGuiCol_Text : ImGuiCol_TextDisabled); }

            void drawDigitText(const Layout &l, ImVec2 at, const char *text, ImU32 colour)
            {
                // Goes straight to the draw list: no item is submitted and the cursor doesn't
                // move, so the buttons can be laid over the same place.
                ImGui::GetWindowDrawList()->AddText(digitFont(), l.font_size, at, colour, text);
            }

            // Keyboard activation preferring text input (Tab, or the navigation's input key).
            bool activatedForText(ImGuiID id)
            {
                ImGuiContext &g = *GImGui;
                // Reads the last item, so it has to run right after beginLayout, before another
                // item is submitted.
                return g.NavActivateInputId == id || (g.LastItemData.ID == id && (g.LastItemData.StatusFlags & ImGuiItemStatusFlags_FocusedByTabbing));
            }

            // Set once a digit of the entry being drawn moved the pointer. Dear ImGui sees the
            // move at once, so the digit it lands on, handled next in the same frame, would
            // take the same typed digit or arrow key again and pass it on to the last digit:
            // a 7 typed over the whole degrees ended in the thousandths.
            thread_local bool pointer_moved = false;

            void movePointer(float x, float y)
            {
                backend::setMousePos((int)x, (int)y);
                pointer_moved = true;
            }

            // The pointer to the digit right of `position`, three quarters down it.
            void pointerRight(int position, const ImVec2 &digit, const ImVec2 &half_pos, float dot, bool upper_half)
            {
                // One and a half columns from the left edge is the middle of the next digit; a dot
                // follows positions divisible by 3. The caller excludes position 0, which has no
                // digit to its right.
                const float x = half_pos.x + 1.5f * digit.x + (position % 3 == 0 ? dot : 0);
                // half_pos is the top of the half: 0.75 of a digit from the upper one and 0.25
                // from the lower one reach the same height.
                movePointer(x, half_pos.y + digit.y * (upper_half ? 0.75f : 0.25f));
            }

            // Steps shared by both kinds of digit: clear, keys, pointer moves and typed digits;
            // `shown` is the digit drawn, `sign` -1 for a negative angle.
            void commonDigitHandling(int position, int leftmost, int64_t magnitude, int sign, int64_t &delta, const ImVec2 &digit, const ImVec2 &half_pos, float dot,
                                     float rounding, bool upper_half, bool allow_wheel)
            {
                const int64_t P = pow10(position);
                // Clears this digit and those right of it. With 1234567 at position 3 the
                // remainder by 10000 is 4567, so delta is -4567 and 1230000 is left. For an angle
                // of -12345 the sign turns it round: +2345 leaves -10000.
                const int64_t clear = -(int64_t)sign * (magnitude % (10 * P));
                if (ImGui::IsItemClicked(ImGuiMouseButton_Right))
                    delta = clear;

                ImGuiContext &g = *GImGui;
                // Claims the wheel for this digit so the window does not scroll with it. While a
                // window is already being scrolled the timer is not 0, and digits passing under
                // the pointer leave the wheel alone.
                if (allow_wheel && g.WheelingWindowTimer == 0.0f)
                    ImGui::SetItemUsingMouseWheel();

                // Tests the button submitted just before, so no item may come between that button
                // and this call. The keys below act on the digit under the pointer; keyboard focus
                // is not consulted.
                if (!ImGui::IsItemHovered() || pointer_moved)
                    return;

                if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), true) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), true))
                    delta = clear;
                if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow), true))
                    delta += P;
                if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow), true))
                    delta -= P;

                const float y = half_pos.y + digit.y * (upper_half ? 0.75f : 0.25f);
                // The middle of the digit to the left is half a column before this one's edge, and
                // further by a dot when that digit's position is divisible by 3, as from 2 to 3.
                if ((ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow), true) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), true)) &&
                    position != leftmost)
                    movePointer(half_pos.x - digit.x / 2 - ((position + 1) % 3 == 0 ? dot : 0), y);
                if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow), true) && position != 0)
                    pointerRight(position, digit, half_pos, dot, upper_half);

                const int64_t shown = (magnitude / P) % 10;
                for (ImWchar c : g.IO.InputQueueCharacters)
                {
                    if (c < '0' || c > '9')
                        continue;
                    // The difference from the digit shown, so the other digits stay: a 7 typed
                    // over the 4 of 1234567 gives 3 * 1000. The factor sign makes it change the
                    // magnitude of a negative angle. The pointer then moves on, so a number can be
                    // typed from left to right.
                    delta = (int64_t)(c - '0' - shown) * P * sign;
                    if (position != 0)
                        pointerRight(position, digit, half_pos, dot, upper_half);
                }

                // A fraction of a notch counts too: half a notch at position 3 adds 500, while at
                // position 0 it is cut to 0.
                if (allow_wheel && g.WheelingWindowTimer == 0.0f)
                    delta += (int64_t)((double)P * g.IO.MouseWheel);

                // Marks the hovered half, over the digit's text, which the entry has drawn before.
                ImGui::GetWindowDrawList()->AddRectFilled(half_pos, ImVec2(half_pos.x + digit.x, half_pos.y + digit.y / 2), (ImU32)style::theme.freq_highlight, rounding);
            }

            // The two halves of one digit: their buttons, then the handling of each. The
            // returned flag asks for the text entry (Ctrl+click).
            template <typename Helper>
            bool digitButtons(int position, float x, const Layout &l, bool repeat_upper, int64_t &delta, Helper helper)
            {
                bool to_text = false;
                const std::string n = std::to_string(position);
                const int64_t P = pow10(position);
                // Keeps the digit halves out of keyboard navigation; the item registered by
                // beginLayout is the one stop.
                ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
                for (bool upper : {true, false})
                {
                    const float y = l.p0.y + (upper ? 0 : l.digit.y / 2);
                    // The second half starts half a digit lower; the cursor is set each time
                    // because the button before has moved it.
                    ImGui::SetCursorPos(ImVec2(x, y));
                    ImVec2 half_pos = ImGui::GetCursorScreenPos();
                    // A held button repeats its step. The lower half does so in both entries, the
                    // upper one as the caller asks.
                    const bool repeat = upper ? repeat_upper : true;
                    ImGui::PushButtonRepeat(repeat);
                    if (ImGui::InvisibleButton(((upper ? "topbutton" : "bottombutton") + n).c_str(), ImVec2(l.digit.x, l.digit.y / 2)))
                    {
                        // Ctrl+click asks for the text field and leaves delta as it is.
                        if (ImGui::GetIO().KeyCtrl)
                            to_text = true;
                        else
                            delta += upper ? P : -P;
                    }
                    ImGui::PopButtonRepeat();
                    helper(half_pos, upper);
                }
                ImGui::PopItemFlag();
                return to_text;
            }
        } // namespace

        void digit_helper(int &position, uint64_t *value, int64_t &delta, ImVec2 &digit_size, ImVec2 &half_pos, float &dot_width, float &rounding, bool upper_half,
                          bool allow_wheel)
        {
            // A frequency is unsigned, so its sign is 1; below the limit of twelve digits it fits
            // the signed type.
            commonDigitHandling(position, FREQUENCY_DIGITS - 1, (int64_t)*value, 1, delta, digit_size, half_pos, dot_width, rounding, upper_half, allow_wheel);
        }

        void digit_helper(int &position, int64_t *value, int64_t &delta, ImVec2 &digit_size, ImVec2 &half_pos, float &dot_width, float &rounding, bool upper_half)
        {
            // Digits are handled on the magnitude, with the sign passed beside it; the wheel is
            // not used for angles.
            commonDigitHandling(position, ANGLE_DIGITS - 1, std::llabs(*value), *value < 0 ? -1 : 1, delta, digit_size, half_pos, dot_width, rounding, upper_half, false);
        }

        bool FrequencyInput(const char *label, uint64_t *frequency, float scale, bool allow_wheel)
        {
            // Shared by the calls for all frequency entries: it holds the identifier of the one
            // shown as a text field, or 0, so at most one is open at a time.
            static ImGuiID enable_temp_input_on = 0;
            static bool first_show_temp = false;
            if (ImGui::GetCurrentWindow()->SkipItems)
                return false;

            Layout l = beginLayout(label, scale, true);
            bool to_text = activatedForText(l.id);

            if (enable_temp_input_on == l.id)
            {
                // Focus is asked for in the field's first frame alone; asking again would keep the
                // user from leaving it.
                if (first_show_temp)
                    ImGui::SetKeyboardFocusHere();
                // The field works in megahertz with six decimals, so its last decimal is one
                // hertz.
                double mhz = (double)*frequency / 1e6;
                bool changed = ImGui::InputDouble("##tempinput", &mhz, 0, 0, "%.6f");
                const bool active = ImGui::IsItemActive();
                if (changed)
                {
                    // The digits cannot show what is out of range, so the entry refuses it too.
                    const double hz = std::round(mhz * 1e6);
                    if (hz >= 0 && hz < (double)FREQUENCY_LIMIT)
                        *frequency = (uint64_t)hz;
                    else
                        changed = false;
                }
                ImGui::SameLine();
                // With a unit of "Hz" the button reads "MHz"; pressing it goes back to the digits.
                if (ImGui::Button(("M" + l.unit).c_str()))
                    enable_temp_input_on = 0;
                else if (!first_show_temp && !active)
                    enable_temp_input_on = 0;
                first_show_temp = false;
                ImGui::PopID();
                return changed;
            }

            // The row is drawn and handled from this one reading, so a change made at one digit
            // shows in the next frame.
            const uint64_t value = *frequency;
            int64_t delta = 0;
            float rounding = l.style.ChildRounding;
            float x = l.p0.x + ui_scale;
            bool lit = false;
            // Reset for each entry: a move made in an entry drawn earlier must not block this one.
            pointer_moved = false;
            for (int i = FREQUENCY_DIGITS - 1; i >= 0; i--)
            {
                ImGui::SetCursorPos(ImVec2(x, l.p0.y));
                const ImVec2 screen = ImGui::GetCursorScreenPos();
                const int digit = (int)((value / (uint64_t)pow10(i)) % 10);
                lit = lit || digit != 0;
                const ImU32 colour = digitColour(lit);
                char text[4];
                std::snprintf(text, sizeof(text), "%d", digit);
                drawDigitText(l, screen, text, colour);

                int position = i;
                ImVec2 digit_size = l.digit;
                float dot = l.dot;
                uint64_t shown_value = value;
                // The |= does not short-circuit, so the remaining digits still get their buttons
                // after one has asked for text.
                to_text |= digitButtons(i, x, l, true, delta, [&](ImVec2 half_pos, bool upper) {
                    digit_helper(position, &shown_value, delta, digit_size, half_pos, dot, rounding, upper, allow_wheel);
                });

                x += l.digit.x;
                if (i % 3 == 0 && i != 0)
                {
                    drawDigitText(l, ImVec2(screen.x + l.digit.x, screen.y), ".", colour);
                    x += l.dot;
                }
            }

            // Centres the unit button on the height of the digits, which are usually taller than a
            // frame.
            ImGui::SetCursorPos(ImVec2(x + 5 * ui_scale, l.p0.y + ui_scale + l.digit.y / 2 - l.frame_height / 2));
            if (ImGui::Button(l.unit.c_str()))
                to_text = true;
            // The digits were placed by hand, so the cursor is put below them for the next widget.
            ImGui::SetCursorPos(ImVec2(l.p0.x, l.p0.y + l.digit.y + l.style.ItemSpacing.y));
            ImGui::PopID();

            if (to_text)
            {
                enable_temp_input_on = l.id;
                first_show_temp = true;
            }

            const int64_t updated = (int64_t)value + delta;
            // Carries come from adding to the whole number: 999 plus 1 is 1000. A result out of
            // range is refused, not clamped: stepping 500 down at position 3 would give -500, so
            // 500 stays and false is returned.
            if (delta != 0 && updated >= 0 && updated < (int64_t)FREQUENCY_LIMIT)
            {
                *frequency = (uint64_t)updated;
                return true;
            }
            return false;
        }

        bool AzElInput(const char *label, float *value, bool editable)
        {
            static ImGuiID enable_temp_input_on = 0;
            static bool first_show_temp = false;
            if (ImGui::GetCurrentWindow()->SkipItems)
                return false;

            const ImGuiID id = ImGui::GetID(label);
            // An entry that stops being editable while its text field is open is not registered;
            // it is drawn as digits again.
            Layout l = beginLayout(label, 0, editable || enable_temp_input_on != id);
            bool to_text = editable && activatedForText(l.id);

            if (editable && enable_temp_input_on == l.id)
            {
                if (first_show_temp)
                    ImGui::SetKeyboardFocusHere();
                const bool changed = ImGui::InputFloat("##tempinput", value, 0, 0, "%.3f");
                if (!first_show_temp && !ImGui::IsItemActive())
                    enable_temp_input_on = 0;
                first_show_temp = false;
                ImGui::PopID();
                ImGui::SameLine();
                return changed;
            }

            // Thousandths of a degree: rounded at the ten-thousandth, then truncated.
            int64_t v = std::llround((double)*value * 10000.0) / 10;
            // The remainder of a negative number is negative in C++, so digits are taken from the
            // magnitude: -12.345 gives v = -12345 and the digits 012345.
            const int64_t magnitude = std::llabs(v);
            int64_t delta = 0;
            float rounding = l.style.ChildRounding;
            float x = l.p0.x + ui_scale;
            bool lit = false;
            pointer_moved = false;
            // Starts one position further left than the digits do, for the sign. Below 1000
            // degrees the digit computed there is 0, so the sign has the dimmed colour.
            for (int i = ANGLE_DIGITS; i >= 0; i--)
            {
                ImGui::SetCursorPos(ImVec2(x, l.p0.y));
                const ImVec2 screen = ImGui::GetCursorScreenPos();
                const int digit = (int)((magnitude / pow10(i)) % 10);
                lit = lit || digit != 0;
                const ImU32 colour = digitColour(lit);
                char text[4];
                if (i == ANGLE_DIGITS)
                    std::snprintf(text, sizeof(text), "%s", v >= 0 ? "+" : "-");
                else
                    std::snprintf(text, sizeof(text), "%d", digit);
                drawDigitText(l, screen, text, colour);

                // The sign has no buttons; it changes when a step passes zero, as 0.500 stepped
                // down by one degree becomes -0.500.
                if (i != ANGLE_DIGITS && editable)
                {
                    int position = i;
                    ImVec2 digit_size = l.digit;
                    float dot = l.dot;
                    to_text |= digitButtons(i, x, l, false, delta, [&](ImVec2 half_pos, bool upper) {
                        digit_helper(position, &v, delta, digit_size, half_pos, dot, rounding, upper);
                    });
                }

                x += l.digit.x;
                // A single dot, between whole degrees and thousandths.
                if (i == 3)
                {
                    drawDigitText(l, ImVec2(screen.x + l.digit.x, screen.y), ".", colour);
                    x += l.dot;
                }
            }

            ImGui::SetCursorPos(ImVec2(l.p0.x, l.p0.y + l.digit.y + l.style.ItemSpacing.y));
            // SetCursorPos submits no item; this empty one makes the new position count in the
            // layout.
            ImGui::Dummy(ImVec2(0, 0));
            ImGui::PopID();

            if (to_text)
            {
                enable_temp_input_on = l.id;
                first_show_temp = true;
            }

            const int64_t updated = v + delta;
            // The limit holds on both sides: one degree added to 999.5 would give 1000500
            // thousandths, so the value stays as it was.
            if (delta != 0 && std::llabs(updated) < ANGLE_LIMIT)
            {
                *value = (float)((double)updated / 1000.0);
                return true;
            }
            return false;
        }
    } // namespace widgets
} // namespace corvane
