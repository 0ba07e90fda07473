// The format lists of baseband files as user-interface combos.

#include "common/dsp/baseband_type.h"

#include <imgui.h>

namespace dsp
{
    bool BasebandType::draw_playback_combo(const char *label)
    {
        // A ZIQ file of any sample width is one entry: the width is read from the file.
        int current = 0;
        for (size_t i = 0; i < BASEBAND_TYPES_PLAYBACK.size(); i++)
            if (BASEBAND_TYPES_PLAYBACK[i].type == type)
                current = (int)i;
        const int before = current;
        auto item = [](void *, int i, const char **text) {
            *text = BASEBAND_LABELS_PLAYBACK[(size_t)i].c_str();
            return true;
        };
        ImGui::Combo(label, &current, item, nullptr, (int)BASEBAND_TYPES_PLAYBACK.size());
        if (current == before)
            return false;
        *this = BASEBAND_TYPES_PLAYBACK[(size_t)current];
        return true;
    }
} // namespace dsp
