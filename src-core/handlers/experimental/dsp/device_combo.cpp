/*
 * Draws two immediate-mode controls that keep no state of their own: the caller's current device
 * and started flag are read on each call and changed in place on a click.
 */
#include "handlers/experimental/dsp/device_combo.h"

#include "widgets/style.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

namespace corvane::handlers
{
    bool drawDeviceCombo(const std::vector<ndsp::DeviceInfo> &list, ndsp::DeviceInfo &current, bool locked)
    {
        bool chosen = false;
        if (locked)
            style::beginDisabled();
        if (ImGui::BeginCombo("Device##devicebox", current.name.c_str()))
        {
            for (size_t i = 0; i < list.size(); i++)
            {
                const ndsp::DeviceInfo &d = list[i];
                const bool same = d.type == current.type && d.name == current.name && d.params == current.params && d.cfg == current.cfg;
                // The index serves as ID because ImGui derives a widget's identity from its label,
                // and two devices may share a name.
                ImGui::PushID((int)i);
                if (ImGui::Selectable(d.name.c_str(), same))
                {
                    current = d;
                    chosen = true;
                }
                ImGui::PopID();
                // Leaves the loop only after PopID, so the ID stack stays balanced and EndCombo
                // still runs.
                if (chosen)
                    break;
            }
            ImGui::EndCombo();
        }
        if (locked)
            style::endDisabled();
        return chosen;
    }

    void drawStartStop(bool &started, bool can_start, const std::function<void()> &start, const std::function<void()> &stop)
    {
        if (started)
        {
            if (ImGui::Button("Stop"))
            {
                stop();
                // Flipped only once the callback has returned: one that throws leaves the flag as
                // it was.
                started = false;
            }
        }
        else if (ImGui::Button("Start") && can_start)
        {
            start();
            started = true;
        }
    }
} // namespace corvane::handlers
