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

    std::string formatCountdown(double seconds)
    {
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12)
            return "--:--:--";
        long long total = (long long)seconds;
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
