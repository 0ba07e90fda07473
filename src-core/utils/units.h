#pragma once

#include <string>
#include <vector>

namespace corvane
{
    // One accepted spelling of a unit and the factor to the base unit.
    struct UnitInfo
    {
        std::string suffix;
        double scale;
    };

    extern const std::vector<UnitInfo> UNIT_METER;
    extern const std::vector<UnitInfo> UNIT_HERTZ;

    // Reads "1.5 MHz", "10.8um" and the like: the longest suffix found anywhere in the
    // text is removed and the rest read as a number (always with "." as the decimal
    // separator). False, with `value` untouched, when no suffix occurs; a text whose rest
    // is not a number throws std::invalid_argument or std::out_of_range ("stod").
    bool parseUnitFromString(std::string text, double &value, std::vector<UnitInfo> units);
} // namespace corvane

// `value` with an SI prefix and `units`, as number entries show it: 137100000 with "Hz"
// gives "137.1 MHz". With `units` empty nothing is scaled. Magnitudes from 1000 go to k, M,
// G, T and P; with `small_prefixes`, magnitudes below 1 go to m, µ and n. `precision` -1
// writes six significant digits, otherwise that many fixed decimals. Instances for int,
// long, unsigned long and double.
template <typename T>
std::string format_notated(T value, std::string units, int precision = -1, bool small_prefixes = false);
