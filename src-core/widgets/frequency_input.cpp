#include "widgets/frequency_input.h"

#include <imgui.h>

#include <algorithm>

namespace corvane::widgets
{
    bool FrequencyInput(const char *label, uint64_t *frequency, float scale, bool)
    {
        const uint64_t max_freq = 1000000000000ULL, step = 1000, step_fast = 1000000;
        if (scale == 0)
            ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
        uint64_t value = *frequency;
        bool changed = ImGui::InputScalar(label, ImGuiDataType_U64, &value, &step, &step_fast, "%llu Hz");
        value = std::min(value, max_freq);
        if (changed && value != *frequency)
        {
            *frequency = value;
            return true;
        }
        return false;
    }
} // namespace corvane::widgets
