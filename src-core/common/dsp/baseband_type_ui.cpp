/*
 * Draws two ImGui combos that edit a BasebandType in place: the shown entry is worked out from the
 * value on each call, and a click on another entry overwrites type and depth together.
 */
#include "common/dsp/baseband_type.h"

#include <imgui.h>

namespace dsp
{
    bool BasebandType::draw_playback_combo(const char *label)
    {
        // A ZIQ file of any sample width is one entry: the width is read from the file.
        int current = 0;
        // Compares the type only: the table's ZIQ entry has depth 8, so playback_index(), which
        // also compares depth, would show a 16-bit ZIQ as cf32.
        for (size_t i = 0; i < BASEBAND_TYPES_PLAYBACK.size(); i++)
            if (BASEBAND_TYPES_PLAYBACK[i].type == type)
                current = (int)i;
        bool changed = false;
        if (ImGui::BeginCombo(label, BASEBAND_LABELS_PLAYBACK[(size_t)current].c_str()))
        {
            for (int i = 0; i < (int)BASEBAND_TYPES_PLAYBACK.size(); i++)
            {
                // Clicking the current entry is ignored, so a 16-bit ZIQ keeps its depth instead
                // of taking the table's 8.
                if (ImGui::Selectable(BASEBAND_LABELS_PLAYBACK[(size_t)i].c_str(), i == current) && i != current)
                {
                    *this = BASEBAND_TYPES_PLAYBACK[(size_t)i];
                    changed = true;
                }
            }
            ImGui::EndCombo();
        }
        return changed;
    }

    bool BasebandType::draw_record_combo(const char *label)
    {
        // The ZIQ widths are separate entries here, so depth counts: {ZIQ, 16} gives index 6.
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
