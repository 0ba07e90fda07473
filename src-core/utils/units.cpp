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

#include <locale>
#include <iomanip>
#include <sstream>

template <typename T>
std::string format_notated(T value, std::string units, int precision, bool small_prefixes)
{
    double v = (double)value;
    const double m = std::fabs(v);
    const char *prefix = "";
    if (!units.empty())
    {
        struct Step
        {
            double below, scale;
            const char *prefix;
        };
        static const Step SMALL[] = {{1e-6, 1e9, "n"}, {1e-3, 1e6, "\xC2\xB5"}, {1, 1e3, "m"}};
        static const Step LARGE[] = {{1e3, 1, ""}, {1e6, 1e-3, "k"}, {1e9, 1e-6, "M"}, {1e12, 1e-9, "G"}, {1e15, 1e-12, "T"}};
        bool done = false;
        if (small_prefixes)
            for (const Step &s : SMALL)
                if (!done && m < s.below)
                    v *= s.scale, prefix = s.prefix, done = true;
        for (const Step &s : LARGE)
            if (!done && m < s.below)
                v *= s.scale, prefix = s.prefix, done = true;
        if (!done)
            v *= 1e-15, prefix = "P";
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());
    if (precision >= 0)
        out << std::fixed << std::setprecision(precision);
    out << v << " " << prefix << units;
    return out.str();
}

template std::string format_notated<int>(int, std::string, int, bool);
template std::string format_notated<long>(long, std::string, int, bool);
template std::string format_notated<unsigned long>(unsigned long, std::string, int, bool);
template std::string format_notated<double>(double, std::string, int, bool);
