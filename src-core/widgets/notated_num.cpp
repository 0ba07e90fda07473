/*
 * A number typed with a prefix and unit is read into the value and written back in the same
 * notation. draw() lets the user edit the text and calls parse_input() when the edit ends; until
 * then the value stays as it was. parse_input() strips spaces, the unit and the prefix letter in
 * that order, multiplies, and passes the result through convert() to set(). set() renews value,
 * text and last_text together, and a refused entry puts last_text back.
 */
#include "widgets/notated_num.h"
#include "core/logger.h"
#include "utils/units.h"
#include "widgets/rimgui.h"

#include <imgui.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <regex>
#include <stdexcept>

namespace corvane
{
    namespace widgets
    {
        namespace
        {
            // Zero means that the letter is no prefix, which parse_input() turns into a factor of
            // 1. T and P count only when wide is set, since even 1e12 lies beyond an int.
            double prefixFactor(char upper, bool wide)
            {
                switch (upper)
                {
                case 'K':
                    return 1e3;
                case 'M':
                    return 1e6;
                case 'G':
                    return 1e9;
                case 'T':
                    return wide ? 1e12 : 0;
                case 'P':
                    return wide ? 1e15 : 0;
                default:
                    return 0;
                }
            }

            // Toward zero, saturating at the type's bounds: a typed 1e30 must not become
            // whatever an out-of-range conversion happens to give.
            template <typename I>
            I truncateSaturated(double v)
            {
                // As a double, the int64_t maximum rounds up to 2^63, so >= is needed: 2^63 itself
                // would not fit, while the next double below it does. NaN fails both tests, so
                // parse_input() has to refuse it before the integer types get here.
                if (v >= (double)std::numeric_limits<I>::max())
                    return std::numeric_limits<I>::max();
                if (v <= (double)std::numeric_limits<I>::min())
                    return std::numeric_limits<I>::min();
                return (I)v;
            }

            // The general template has no body: another T needs its own specialisation here and an
            // instantiation at the end of the file.
            template <typename T>
            T convert(double product);

            template <>
            int convert<int>(double p) { return truncateSaturated<int32_t>(p); }
            template <>
            long convert<long>(double p) { return truncateSaturated<int64_t>(p); }
            template <>
            double convert<double>(double p) { return p; }
            template <>
            unsigned long convert<unsigned long>(double p)
            {
                const double two63 = 9223372036854775808.0;
                if (p >= two63)
                {
                    // The upper half of the range does not fit the signed detour.
                    if (p >= 2 * two63)
                        return std::numeric_limits<unsigned long>::max();
                    // For 1e19 the signed part is 776627963145224192, and adding 2^63 gives
                    // 10000000000000000000. The shift takes unsigned long as 64 bits wide.
                    return (unsigned long)(int64_t)(p - two63) + (1UL << 63);
                }
                // A negative product wraps to a large value, as typed numbers always did.
                return (unsigned long)truncateSaturated<int64_t>(p);
            }

            // Removes every match of the unit, read as a case-insensitive regular expression;
            // a unit that is no valid expression is removed as plain text instead.
            std::string removeUnit(const std::string &text, const std::string &unit)
            {
                if (unit.empty())
                    return text;
                try
                {
                    return std::regex_replace(text, std::regex(unit, std::regex::ECMAScript | std::regex::icase), "");
                }
                catch (std::regex_error &)
                {
                    auto lower = [](std::string s) {
                        for (char &c : s)
                            c = (char)std::tolower((unsigned char)c);
                        return s;
                    };
                    const std::string low_text = lower(text), low_unit = lower(unit);
                    std::string out;
                    for (size_t i = 0; i < text.size();)
                    {
                        // Near the end compare() sees fewer characters than the unit has and
                        // reports a difference, so no partial unit is removed.
                        if (low_text.compare(i, low_unit.size(), low_unit) == 0)
                            i += low_unit.size();
                        else
                            out += text[i++];
                    }
                    return out;
                }
            }
        } // namespace

        template <typename T>
        NotatedNum<T>::NotatedNum(std::string label, T value, std::string unit) : value(value), label(label), unit(unit)
        {
            set(value);
        }

        template <typename T>
        void NotatedNum<T>::set(T v)
        {
            value = v;
            text = format_notated<T>(value, unit, -1, true);
            last_text = text;
        }

        template <typename T>
        bool NotatedNum<T>::draw()
        {
            RImGui::InputText(label.c_str(), &text, ImGuiInputTextFlags_AutoSelectAll);
            // Asks about the item drawn last, so no other item may come between this and the entry
            // field.
            if (RImGui::IsItemDeactivatedAfterEdit())
            {
                parse_input();
                return true;
            }
            return false;
        }

        template <typename T>
        void NotatedNum<T>::parse_input()
        {
            std::string clean;
            for (char c : text)
                if (!std::isspace((unsigned char)c))
                    clean += c;
            // The unit goes before the prefix is looked for: "2.4 Msps" with the unit "sps"
            // becomes "2.4M", so M is last, the factor is 1e6 and the product 2400000.
            clean = removeUnit(clean, unit);
            // Nothing but spaces or the unit was typed. Returning here also keeps back() below
            // from being called on an empty string.
            if (clean.empty())
            {
                text = last_text;
                return;
            }

            const bool wide = !std::is_same<T, int>::value;
            const char last = (char)std::toupper((unsigned char)clean.back());
            double factor = prefixFactor(last, wide);
            if (factor != 0)
                clean.pop_back();
            else
                factor = 1;

            double number;
            try
            {
                // Throws when no number is left, as for a lone "k", and when it is out of range,
                // as for "1e999"; both bring the old text back.
                number = std::stod(clean);
            }
            catch (std::exception &e)
            {
                logger->trace("Ignoring bad int input - %s", e.what());
                text = last_text;
                return;
            }
            const double product = factor * number;
            // std::stod() also reads "nan", which a double can hold but the integer types cannot.
            if (!std::is_same<T, double>::value && std::isnan(product))
            {
                // No whole number to store: the entry is refused like any unreadable one.
                logger->trace("Ignoring bad int input - %s", "not a number");
                text = last_text;
                return;
            }
            set(convert<T>(product));
        }

        template class NotatedNum<int>;
        template class NotatedNum<long>;
        template class NotatedNum<unsigned long>;
        template class NotatedNum<double>;
    } // namespace widgets
} // namespace corvane
