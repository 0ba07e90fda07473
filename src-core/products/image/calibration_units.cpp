/*
 * Turns a unit id into its unit text and display name, looking it up in a per-call copy of the
 * built-in table that plugins may change through an event.
 */
#include "products/image/calibration_units.h"

#include "core/event_bus.h"
#include "core/i18n.h"

namespace corvane
{
    namespace calibration
    {
        // tr runs while this table is being filled, so the names keep the wording it gives at that
        // moment.
        const std::map<std::string, UnitInfo> unit_registry = {
            {"sun_angle", {"Deg", tr("Sun Angle")}},
            {"albedo", {"⁻¹", tr("Albedo")}},
            {"sun_angle_compensated_albedo", {"⁻¹", tr("Sun Angle Compensated Albedo")}},
            {"emissive_radiance", {"W·sr⁻¹·m⁻²", tr("Emissive Radiance")}},
            {"reflective_radiance", {"W·sr⁻¹·m⁻²", tr("Reflective Radiance")}},
            {"sun_angle_compensated_reflective_radiance", {"W·sr⁻¹·m⁻²", tr("Sun Angle Compensated Reflective Radiance")}},
            {"brightness_temperature", {"°K", tr("Brightness Temperature")}},
            {"brightness_temperature_celsius", {"°C", tr("Brightness Temperature")}},
            {"backscatter", {"Backscatter", tr("Backscatter")}},
        };

        UnitInfo getUnitInfo(std::string id)
        {
            // Plugins write into this copy, so their additions and replacements last for one
            // look-up and the shared table stays constant.
            std::map<std::string, UnitInfo> units = unit_registry;
            eventBus->fire_event<RequestCalibrationUnitsEvent>({units});
            auto found = units.find(id);
            if (found != units.end())
                return found->second;
            return {"unknown", "Unknown Unit"};
        }
    } // namespace calibration
} // namespace corvane
