#pragma once

// A choice among listed numbers shown in their SI notation ("2.4 Msps"), optionally ending with
// a "Manual" choice under which a number entry takes any value. The entry holds the current
// value whatever is chosen: a listed choice copies its value into it.

#include "widgets/notated_num.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace widgets
    {
        class DoubleList
        {
        public:
            bool allow_manual = false;
            int selected = 0;
            std::string combo_id; // the label + "##id" + a random number, so equal labels differ
            std::string items;    // the texts, each ended by a NUL, as the combo takes them
            std::vector<double> values; // one per text; the Manual choice holds -1
            std::unique_ptr<NotatedNum<double>> manual_input;

            explicit DoubleList(std::string label);

            // Replaces the list; the first value becomes the current one. An empty list without
            // a Manual choice keeps the current value.
            void set_list(std::vector<double> values, bool allow_manual, std::string units);
            // Selects the choice equal to `value` (a selected Manual choice stays selected), else
            // the Manual choice when there is one; whether the value was taken.
            bool set_value(double value, double unused = 0);
            double get_value();
            // True when the value changed in this frame.
            bool render();

        private:
            bool manualSelected() const { return allow_manual && !values.empty() && selected == (int)values.size() - 1; }
        };
    } // namespace widgets
} // namespace corvane
