/*
 * Keeps a combo of listed numbers and a manual entry in step. get_value always answers from the
 * entry, so a listed choice has to be copied into it first. values and items must stay parallel,
 * because selected indexes both.
 */
#include "widgets/double_list.h"

#include "utils/units.h"
#include "widgets/rimgui.h"

#include <cstdlib>

namespace corvane
{
    namespace widgets
    {
        DoubleList::DoubleList(std::string label)
        {
            combo_id = label + "##id" + std::to_string(std::rand());
            manual_input = std::make_unique<NotatedNum<double>>("Manual " + label + "##id" + std::to_string(std::rand()), 0, "sps");
        }

        void DoubleList::set_list(std::vector<double> list, bool manual, std::string units)
        {
            allow_manual = manual;
            values.clear();
            items.clear();
            // With an empty list and Manual allowed, index 0 is the Manual choice itself.
            selected = 0;
            for (double v : list)
            {
                items += format_notated<double>(v, units, -1, true);
                // Each text brings its own NUL; the one that ends c_str() then makes the double
                // NUL that closes the combo's list.
                items += '\0';
                values.push_back(v);
            }
            if (allow_manual)
            {
                items += "Manual";
                items += '\0';
                values.push_back(-1);
            }
            // With no entry 0, the value stays what it was.
            if (!list.empty())
                manual_input->set(values[0]);
        }

        bool DoubleList::set_value(double value, double)
        {
            for (size_t i = 0; i < values.size(); i++)
            {
                // Exact comparison, without tolerance: a value that differs in the last bit from
                // its entry goes to Manual or is refused.
                if (values[i] != value)
                    continue;
                if (!manualSelected())
                    selected = (int)i;
                manual_input->set(value);
                return true;
            }
            if (!allow_manual)
                return false;
            selected = (int)values.size() - 1;
            manual_input->set(value);
            return true;
        }

        double DoubleList::get_value()
        {
            // The Manual choice is left out because its -1 in values is only a placeholder and
            // would overwrite the typed number.
            if (!values.empty() && !manualSelected())
                manual_input->set(values[selected]);
            return manual_input->get();
        }

        bool DoubleList::render()
        {
            if (values.empty())
                return manual_input->draw();
            const bool changed = RImGui::Combo(combo_id.c_str(), &selected, items.c_str());
            if (manualSelected())
            {
                // The entry shows from the next frame: the choice itself is the change now.
                if (changed)
                    return true;
                return manual_input->draw();
            }
            if (changed)
            {
                manual_input->set(values[selected]);
                return true;
            }
            return false;
        }
    } // namespace widgets
} // namespace corvane
