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

// `value` with an SI prefix and `units`, as number entries, read-outs and folder names show
// it: 137100000 with "Hz" gives "137.1 MHz". Magnitudes from 1000 go to k, M, G, T and P;
// without a unit the k and M ranges reach ten times further (6e6 gives "6000k"). With
// `allow_subunits` (float and double only) magnitudes below 1 go to m, µ and n, so 0 gives
// "0 nHz". An unprefixed value keeps one blank before the unit even when the unit is empty.
// `precision` below 0 writes printf's "%g", otherwise "%.<precision>f". Instances for int,
// long, unsigned long, float and double.
template <typename T>
std::string format_notated(T value, std::string units, int precision = -1, bool allow_subunits = false);
