/*
 * Edits a UTC time as separate number fields and converts it from and to UNIX seconds.
 * handle_input splits a time into time_utc, year, month and fraction, draw edits those, and get
 * builds the result from time_utc and fraction alone. year and month are therefore only editing
 * copies, and a change to them counts once it is written back to time_utc. While auto_now is set
 * the fields are kept but ignored, so unticking the box brings back the time last loaded or typed.
 */
#include "widgets/datetime.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace corvane
{
    namespace widgets
    {
        namespace
        {
            constexpr int MICROSECONDS = 1000000;
        } // namespace

        DateTimePicker::DateTimePicker(std::string label, double timestamp, bool date_only) : label(std::move(label)), date_only(date_only)
        {
            handle_input(timestamp);
        }

        void DateTimePicker::handle_input(double timestamp)
        {
            double whole;
            if (timestamp == -1)
                whole = (double)std::time(nullptr);
            else if (std::isfinite(timestamp))
                // Whole seconds downwards, so the fraction is never negative and reads back.
                whole = std::floor(timestamp);
            else
                return;
            // Tested before the cast, since converting a double that time_t cannot hold is
            // undefined.
            if (!(whole >= -67768040609740800.0 && whole <= 67767976233316800.0))
                return;
            // Broken down into a local first, so a failure returns with the members untouched.
            std::tm broken{};
            const time_t seconds = (time_t)whole;
            if (gmtime_r(&seconds, &broken) == nullptr)
                return;
            auto_now = timestamp == -1;
            time_utc = broken;
            year = time_utc.tm_year + 1900;
            month = time_utc.tm_mon + 1;
            // The fraction counts up from the floored second: -0.25 gives whole = -1 and 750000.
            // The cap stops 0.9999999 from rounding to 1000000, which six digits cannot show.
            fraction = auto_now ? 0 : (int)std::min<long long>(MICROSECONDS - 1, std::llround((timestamp - whole) * MICROSECONDS));
        }

        double DateTimePicker::get() const
        {
            if (auto_now)
                return -1;
            // timegm normalises the struct it is given, so it works on a copy and the fields keep
            // what was typed.
            std::tm copy = time_utc;
            return (double)timegm(&copy) + (double)fraction / MICROSECONDS;
        }

        void DateTimePicker::draw()
        {
            const float s = ui_scale;
            ImGui::PushID(label.c_str());
            // The checkbox below may flip auto_now, so the layout follows the value from before
            // it: the fields appear or go one frame later. The ### keeps the box's id the same
            // with and without its text.
            auto_at_frame_start = auto_now;
            ImGui::Checkbox(auto_now ? "Auto###dsauto" : "###dsauto", &auto_now);
            if (auto_at_frame_start)
            {
                ImGui::PopID();
                return;
            }

            const ImVec2 slash = ImGui::CalcTextSize("/");
            const float dot = ImGui::CalcTextSize(".").x, zero = ImGui::CalcTextSize("0").x;
            const float date_width = std::floor(2 * slash.x + 8 * zero + 18 * s);
            // Two more digits than the hours, minutes, seconds and four fraction digits would
            // need: the fraction shows all six of its digits.
            const float time_width = std::floor(3 * dot + 12 * zero + 24 * s);
            const float box_height = slash.y + 6 * s;

            // A copy, not a reference: the pushes below make the frame colour transparent and
            // change the padding, while the boxes still need the old values.
            const ImGuiStyle before = ImGui::GetStyle();
            ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
            ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, before.FramePadding.y));
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3 * s, before.ItemSpacing.y));
            ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(3 * s, before.ItemInnerSpacing.y));

            ImGui::SameLine();
            const ImVec2 p = ImGui::GetCursorScreenPos();
            ImDrawList *dl = ImGui::GetWindowDrawList();
            const ImU32 box = ImGui::ColorConvertFloat4ToU32(before.Colors[ImGuiCol_FrameBg]);
            const ImU32 border = ImGui::ColorConvertFloat4ToU32(before.Colors[ImGuiCol_Border]);
            const ImVec2 date_max(p.x + date_width, p.y + box_height);
            const ImVec2 time_min(date_max.x + 10 * s, p.y), time_max(time_min.x + time_width, p.y + box_height);
            dl->AddRectFilled(p, date_max, box, before.ChildRounding);
            if (!date_only)
                dl->AddRectFilled(time_min, time_max, box, before.ChildRounding);
            if (before.FrameBorderSize != 0)
            {
                dl->AddRect(p, date_max, border, before.ChildRounding, 0, 1);
                if (!date_only)
                    dl->AddRect(time_min, time_max, border, before.ChildRounding, 0, 1);
            }
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 3 * s);

            const ImGuiInputTextFlags flags = ImGuiInputTextFlags_NoHorizontalScroll;
            bool focus_next = false;

            ImGui::SetNextItemWidth(4 * zero);
            // Dear ImGui shows the part of a label before ## to the right of the field, so with a
            // picker label that starts with ## only the slash is seen. The colons and the dot
            // below work the same way.
            if (ImGui::InputScalar(("/" + label + "year").c_str(), ImGuiDataType_S32, &year, nullptr, nullptr, "%d", flags))
            {
                time_utc.tm_year = year - 1900;
                // Escape gives the old year back, and the focus stays with it.
                focus_next = year > 999 && !ImGuiUtils_EditReverted();
            }

            // One two-digit field: focus moves on once two digits are in; the value is
            // corrected when the field is left.
            auto two_digits = [&](const std::string &id, int *value, auto correct, bool advance_allowed, float shift = 0) {
                ImGui::SameLine();
                ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
                // Has to come before the field it is meant for. The flag is then cleared, so that
                // this field's own edit decides whether the next one gets the focus.
                if (focus_next)
                    ImGui::SetKeyboardFocusHere();
                focus_next = false;
                ImGui::SetNextItemWidth(2 * zero);
                // Escape gives the old value back, and the focus stays with it.
                if (ImGui::InputScalar(id.c_str(), ImGuiDataType_S32, value, nullptr, nullptr, "%02d", flags) && !ImGuiUtils_EditReverted())
                {
                    // Typing 12 moves on at the 2, because 12 >= 10; 07 moves on at the 7, because
                    // the 0 set zero_typed; a lone 7 waits.
                    if (*value == 0)
                        zero_typed = true;
                    else if (*value >= 10 || zero_typed)
                        focus_next = advance_allowed;
                }
                if (ImGui::IsItemClicked() ||
                    (ImGui::IsItemActive() && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete)))))
                    zero_typed = false;
                if (ImGuiUtils_EditCommitted())
                    correct(*value);
                if (ImGui::IsItemDeactivated())
                    zero_typed = false;
            };
            // month counts from 1 and tm_mon from 0: an entry of 13 is corrected to 12 and stored
            // as 11. Until the field is left, get() still uses the old month.
            two_digits("/" + label + "month", &month, [&](int &v) {
                v = std::clamp(v, 1, 12);
                time_utc.tm_mon = v - 1;
            }, true);
            two_digits(label + "day", &time_utc.tm_mday, [](int &v) { v = (v < 1 || v > 31) ? 1 : v; }, !date_only);
            if (!date_only)
            {
                // These edit time_utc in place, so get() can see 75 minutes before the correction,
                // and timegm then carries the excess into the hours.
                two_digits(":" + label + "hour", &time_utc.tm_hour, [](int &v) { v = std::clamp(v, 0, 23); }, true, 16 * s);
                two_digits(":" + label + "min", &time_utc.tm_min, [](int &v) { v = std::clamp(v, 0, 59); }, true);
                two_digits("." + label + "sec", &time_utc.tm_sec, [](int &v) { v = std::clamp(v, 0, 59); }, true);
                ImGui::SameLine();
                if (focus_next)
                    ImGui::SetKeyboardFocusHere();
                // A count of microseconds, not decimals: typing 5 means 0.000005 s.
                ImGui::SetNextItemWidth(6 * zero);
                ImGui::InputScalar((label + "dsec").c_str(), ImGuiDataType_S32, &fraction, nullptr, nullptr, "%06d", flags);
                if (ImGuiUtils_EditCommitted())
                    fraction = std::clamp(fraction, 0, MICROSECONDS - 1);
            }

            ImGui::SameLine();
            ImGui::PopStyleVar(4);
            ImGui::PopStyleColor();
            ImGui::TextUnformatted(" UTC");
            ImGui::PopID();
        }
    } // namespace widgets
} // namespace corvane
