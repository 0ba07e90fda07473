#pragma once

#include <string>
#include <vector>

namespace corvane::widgets
{
    // A choice among numbers shown with their SI prefix and unit, optionally with a last
    // "Manual" choice under which a number field takes any value.
    class DoubleList
    {
    private:
        std::string label;
        std::vector<double> values;
        std::vector<std::string> names; // the combo's items, "Manual" last when allowed
        bool allow_manual = false;
        int selected = 0;
        double manual_value = 0;

        bool isManual() const { return values.empty() || (allow_manual && selected == (int)values.size()); }

    public:
        explicit DoubleList(std::string label);

        void set_list(std::vector<double> values, bool allow_manual, std::string unit);
        // Selects the choice equal to value, else "Manual" when allowed; whether it was taken.
        bool set_value(double value, double unused = 0);
        double get_value();
        // True when the user changed the value.
        bool render();
    };

    // "2.4 Msps" for 2.4e6 with unit "sps".
    std::string formatSI(double value, const std::string &unit);
} // namespace corvane::widgets
