#pragma once

// Calibration units: the ids that name every calibrated quantity ("emissive_radiance",
// "brightness_temperature" ...), with the unit text shown after a value and a display name.

#include <map>
#include <string>

namespace corvane
{
    namespace calibration
    {
        struct UnitInfo
        {
            std::string units; // "W·sr⁻¹·m⁻²", never translated
            std::string name;  // "Emissive Radiance", translated
            // "Emissive Radiance (W·sr⁻¹·m⁻²)"
            std::string getNiceUnits() const { return name + " (" + units + ")"; }
        };

        // The built-in units, filled once when the library loads.
        extern const std::map<std::string, UnitInfo> unit_registry;

        // Lets plugins add or replace units for the look-up that fires it.
        struct RequestCalibrationUnitsEvent
        {
            std::map<std::string, UnitInfo> &units;
        };

        // The unit of `id`, asking plugins each time; "unknown" / "Unknown Unit" when
        // nobody knows it.
        UnitInfo getUnitInfo(std::string id);
    } // namespace calibration
} // namespace corvane
