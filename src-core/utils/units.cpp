#include "utils/units.h"
#include "utils/strings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>

namespace corvane
{
    const std::vector<UnitInfo> UNIT_METER = {
        {"Tm", 1e12}, {"Gm", 1e9}, {"Mm", 1e6}, {"km", 1e3}, {"hm", 1e2}, {"dam", 1e1}, {"m", 1},
        {"dm", 1e-1}, {"cm", 1e-2}, {"mm", 1e-3}, {"um", 1e-6}, {"nm", 1e-9}, {"pm", 1e-12},
    };

    const std::vector<UnitInfo> UNIT_HERTZ = {
        {"THz", 1e12}, {"GHz", 1e9}, {"MHz", 1e6}, {"kHz", 1e3}, {"hHz", 1e2}, {"daHz", 1e1}, {"Hz", 1},
        {"dHz", 1e-1}, {"cHz", 1e-2}, {"mHz", 1e-3}, {"uHz", 1e-6}, {"nHz", 1e-9}, {"pHz", 1e-12},
    };

    namespace
    {
        // std::stod with the "C" decimal point whatever the process locale says, with the
        // same failures.
        double parse_c_double(const std::string &text)
        {
            static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
            const char *begin = text.c_str();
            char *end = nullptr;
            errno = 0;
            double v = strtod_l(begin, &end, c_locale);
            if (end == begin)
                throw std::invalid_argument("stod");
            if (errno == ERANGE)
                throw std::out_of_range("stod");
            return v;
        }
    } // namespace

    bool parseUnitFromString(std::string text, double &value, std::vector<UnitInfo> units)
    {
        if (units.empty())
            return false;
        std::stable_sort(units.begin(), units.end(), [](const UnitInfo &a, const UnitInfo &b) { return a.suffix.size() > b.suffix.size(); });
        for (auto &unit : units)
        {
            if (text.find(unit.suffix) == std::string::npos)
                continue;
            replaceAllStr(text, unit.suffix, "");
            value = parse_c_double(text) * unit.scale;
            return true;
        }
        return false;
    }
} // namespace corvane
