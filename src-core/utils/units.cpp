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

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace
{
    // Prefix choice and scaling of format_notated. `magnitude` is the absolute value as the
    // member compares it (integers exactly, floating values as doubles); `value` the signed
    // number to print. Scalings are true divisions, as the texts in folder names depend on
    // the last digit.
    template <typename M>
    std::string notate(double value, M magnitude, bool floating, const std::string &units, int precision, bool allow_subunits)
    {
        const std::string sep = units.empty() ? "" : " ";
        const bool has_unit = !units.empty();
        std::string suffix;
        double scaled = value;
        const double m = (double)magnitude;
        if (floating && allow_subunits && m < 1e-6)
            scaled = value / 1e-9, suffix = sep + "n" + units;
        else if (floating && allow_subunits && m < 1e-3)
            scaled = value / 1e-6, suffix = sep + "\xC2\xB5" + units;
        else if (floating && allow_subunits && m < 1)
            scaled = value / 1e-3, suffix = sep + "m" + units;
        else if (magnitude < (M)1000)
            suffix = " " + units; // a plain value keeps its blank even without a unit
        else if (magnitude < (has_unit ? (M)1000000 : (M)10000000))
            scaled = value / 1e3, suffix = sep + "k" + units;
        else if (m < (has_unit ? 1e9 : 1e10))
            scaled = value / 1e6, suffix = sep + "M" + units;
        else if (m < 1e12)
            scaled = value / 1e9, suffix = sep + "G" + units;
        else if (m < 1e15)
            scaled = value / 1e12, suffix = sep + "T" + units;
        else
            scaled = value / 1e15, suffix = sep + "P" + units;

        // printf's own conversions are the rule ("%g" with six digits, or "%.Nf"), in the C
        // locale whatever the process uses.
        static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
        locale_t previous = uselocale(c_locale);
        // A fixed notation of a huge value has hundreds of digits: size the text first.
        const int length = precision < 0 ? std::snprintf(nullptr, 0, "%g", scaled) : std::snprintf(nullptr, 0, "%.*f", precision, scaled);
        std::string text(length > 0 ? length : 0, '\0');
        if (precision < 0)
            std::snprintf(text.data(), text.size() + 1, "%g", scaled);
        else
            std::snprintf(text.data(), text.size() + 1, "%.*f", precision, scaled);
        uselocale(previous);
        return text + suffix;
    }
} // namespace

template <typename T>
std::string format_notated(T value, std::string units, int precision, bool allow_subunits)
{
    if constexpr (std::is_floating_point_v<T>)
    {
        const double v = (double)value;
        return notate<double>(v, std::fabs(v), true, units, precision, allow_subunits);
    }
    else if constexpr (std::is_unsigned_v<T>)
        return notate<double>((double)value, (double)value, false, units, precision, false);
    else
    {
        // The integer magnitude, exact also for the most negative value.
        const unsigned long long magnitude = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
        return notate<unsigned long long>((double)value, magnitude, false, units, precision, false);
    }
}

template std::string format_notated<int>(int, std::string, int, bool);
template std::string format_notated<long>(long, std::string, int, bool);
template std::string format_notated<unsigned long>(unsigned long, std::string, int, bool);
template std::string format_notated<float>(float, std::string, int, bool);
template std::string format_notated<double>(double, std::string, int, bool);
