#include "widgets/stepped_slider.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace corvane::widgets
{
    namespace
    {
        template <typename T, typename Slider>
        bool stepped(const char *label, T *value, T min, T max, T step, Slider slider)
        {
            std::string id(label);
            T before = *value;
            slider(("##slider" + id).c_str());
            ImGui::SameLine();
            if (ImGui::Button(("-##minus" + id).c_str()))
                *value = std::max(min, *value - step);
            ImGui::SameLine();
            if (ImGui::Button(("+##plus" + id).c_str()))
                *value = std::min(max, *value + step);
            ImGui::SameLine();
            ImGui::TextUnformatted(label, ImGui::FindRenderedTextEnd(label));
            return *value != before;
        }
    } // namespace

    bool SteppedSliderInt(const char *label, int *value, int min, int max, int step, const char *format, int flags)
    {
        return stepped<int>(label, value, min, max, step, [&](const char *id) { ImGui::SliderInt(id, value, min, max, format, flags); });
    }

    bool SteppedSliderFloat(const char *label, float *value, float min, float max, float step, const char *format, int flags)
    {
        return stepped<float>(label, value, min, max, step, [&](const char *id) { ImGui::SliderFloat(id, value, min, max, format, flags); });
    }
} // namespace corvane::widgets
