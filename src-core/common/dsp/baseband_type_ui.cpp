#include "common/dsp/baseband_type.h"

#include <imgui.h>

namespace dsp
{
    bool BasebandType::draw_record_combo(const char *label)
    {
        int current = (int)record_index(*this);
        bool changed = false;
        if (ImGui::BeginCombo(label, BASEBAND_LABELS_RECORD[current].c_str()))
        {
            for (int i = 0; i < (int)BASEBAND_TYPES_RECORD.size(); i++)
            {
                if (ImGui::Selectable(BASEBAND_LABELS_RECORD[i].c_str(), i == current) && i != current)
                {
                    *this = BASEBAND_TYPES_RECORD[i];
                    changed = true;
                }
            }
            ImGui::EndCombo();
        }
        return changed;
    }
} // namespace dsp
