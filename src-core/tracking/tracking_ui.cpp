/*
 * Draws the text field, the empty-list note and the row list used by the tracking panels, and
 * formats durations as text. The functions keep no state of their own between calls; the caller
 * owns the text, entries and selection passed in.
 */
#include "tracking/tracking_ui.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace corvane::tracking_ui
{
    bool inputTextWithHint(const char *label, const char *hint, std::string &text)
    {
        char buf[256] = {};
        // Copying stops at 255 bytes, so the last byte of the zeroed buffer remains the
        // terminator.
        std::strncpy(buf, text.c_str(), sizeof(buf) - 1);
        if (!ImGui::InputTextWithHint(label, hint, buf, sizeof(buf)))
            return false;
        text = buf;
        return true;
    }

    void noElementsNote()
    {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::TextWrapped("%s", NO_ELEMENTS_TEXT);
        ImGui::PopStyleColor();
    }

    void clippedRows(const std::vector<int> &entries, const std::function<const char *(int)> &name, int selection, int selectable_flags,
                     const std::function<void(int)> &on_click)
    {
        ImGuiListClipper clipper;
        clipper.Begin((int)entries.size());
        while (clipper.Step())
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; row++)
            {
                const int i = entries[row];
                // The entry number keeps ids distinct when two rows carry the same name.
                ImGui::PushID(i);
                if (ImGui::Selectable(name(i), selection == i, selectable_flags))
                    on_click(i);
                ImGui::PopID();
            }
    }

    std::string formatCountdown(double seconds)
    {
        // Casting NaN, infinity or a far too large double to an integer is undefined, so these get
        // a placeholder.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12)
            return "--:--:--";
        long long total = (long long)seconds;
        // The fraction is cut toward zero and hours do not wrap at 24: 3909.7 gives 1, 5 and 9,
        // hence "01:05:09", while -65 gives "00:-1:-5".
        long long parts[3] = {total / 3600, (total / 60) % 60, total % 60};
        std::string out;
        for (int i = 0; i < 3; i++)
        {
            char buf[32];
            std::snprintf(buf, sizeof(buf), parts[i] >= 0 && parts[i] < 10 ? "%s0%lld" : "%s%lld", i > 0 ? ":" : "", parts[i]);
            out += buf;
        }
        return out;
    }
} // namespace corvane::tracking_ui
