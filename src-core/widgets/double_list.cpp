#include "widgets/double_list.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>

namespace corvane::widgets
{
    std::string formatSI(double value, const std::string &unit)
    {
        static const char *prefixes[] = {"", "k", "M", "G", "T"};
        int p = 0;
        double v = value;
        while (std::fabs(v) >= 1000 && p < 4)
        {
            v /= 1000;
            p++;
        }
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%g %s%s", v, prefixes[p], unit.c_str());
        return buf;
    }

    DoubleList::DoubleList(std::string label) : label(std::move(label)) {}

    void DoubleList::set_list(std::vector<double> vals, bool manual, std::string unit)
    {
        values = std::move(vals);
        allow_manual = manual;
        names.clear();
        for (double v : values)
            names.push_back(formatSI(v, unit));
        if (allow_manual)
            names.push_back("Manual");
        selected = 0;
        manual_value = values.empty() ? 0 : values[0];
    }

    bool DoubleList::set_value(double value, double)
    {
        for (size_t i = 0; i < values.size(); i++)
        {
            if (values[i] == value)
            {
                selected = (int)i;
                manual_value = value;
                return true;
            }
        }
        if (allow_manual)
        {
            selected = (int)values.size();
            manual_value = value;
            return true;
        }
        return false;
    }

    double DoubleList::get_value() { return isManual() ? manual_value : values[selected]; }

    bool DoubleList::render()
    {
        bool changed = false;
        std::string id = "##" + label;
        ImGui::TextUnformatted(label.c_str());
        if (!names.empty())
        {
            if (ImGui::BeginCombo((id + "combo").c_str(), names[selected].c_str()))
            {
                for (int i = 0; i < (int)names.size(); i++)
                {
                    if (ImGui::Selectable(names[i].c_str(), i == selected))
                    {
                        changed = i != selected;
                        selected = i;
                    }
                }
                ImGui::EndCombo();
            }
        }
        if (isManual())
        {
            ImGui::InputDouble((id + "manual").c_str(), &manual_value, 0, 0, "%.0f");
            changed |= ImGui::IsItemDeactivatedAfterEdit();
        }
        return changed;
    }
} // namespace corvane::widgets
