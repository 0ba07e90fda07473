#pragma once

// Carrying a calibrated value of one channel from one calibration unit to another: the
// converter objects, the choice of converter for a pair of unit ids, and the list of units
// a unit can be shown in. Plugins add converters and reachable units through two events.

#include "products/image/calibration_units.h"
#include "projection/projection.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace calibration
    {
        class UnitConverter;

        // One conversion. Converters are made with std::make_shared and held by shared_ptr.
        class ConverterBase
        {
        public:
            virtual ~ConverterBase() = default;
            // The value measured at pixel (x, y) of the channel `converter` describes, in the
            // target unit; -9999.9 when there is none. The base throws "Function not implemented!".
            virtual double convert(const UnitConverter *converter, double x, double y, double value);
            // A display range carried in place; true when it means something in the target unit.
            virtual bool convert_range(const UnitConverter *converter, double &min, double &max);
        };

        namespace conv
        {
            class KelvinCelsiusConverter : public ConverterBase
            {
            public:
                bool to_celsius = true;
                double convert(const UnitConverter *c, double x, double y, double value) override;
                bool convert_range(const UnitConverter *c, double &min, double &max) override;
            };

            class EmRadToBrightTempConverter : public ConverterBase
            {
            public:
                bool to_celsius = false;
                double convert(const UnitConverter *c, double x, double y, double value) override;
                bool convert_range(const UnitConverter *c, double &min, double &max) override;
            };

            class BrightTempToEmRadConverter : public ConverterBase
            {
            public:
                double convert(const UnitConverter *c, double x, double y, double value) override;
                bool convert_range(const UnitConverter *c, double &min, double &max) override;
            };

            class RefRadToSunCorRefRadConverter : public ConverterBase
            {
            public:
                double convert(const UnitConverter *c, double x, double y, double value) override;
                bool convert_range(const UnitConverter *c, double &min, double &max) override;
            };

            class SunAngleConverter : public ConverterBase
            {
            public:
                double convert(const UnitConverter *c, double x, double y, double value) override;
                bool convert_range(const UnitConverter *c, double &min, double &max) override;
            };
        } // namespace conv

        // The conversion context of one channel of one image product.
        class UnitConverter
        {
        public:
            projection::Projection channel_proj;
            bool proj_valid = false;
            double wavenumber = -1;
            bool same_unit = false;
            std::shared_ptr<ConverterBase> converter;

        public:
            // `product` is a products::ImageProduct*. Throws "Product Channel Name <name> is
            // not present!" for an unknown channel.
            UnitConverter(void *product, std::string channel_name);

            void set_proj(nlohmann::json cfg);
            void set_wavenumber(double wavenumber) { this->wavenumber = wavenumber; }
            void set_conversion(std::string from, std::string to);

            double convert(double x, double y, double value) const;
            bool convert_range(double &min, double &max) const;

            // Position and time of pixel (x, y); false when it has none.
            bool locate(double x, double y, double &lat, double &lon, long &time) const;
        };

        // Lets plugins offer converters for a pair of units.
        struct ConverterRequestEvent
        {
            std::vector<std::shared_ptr<ConverterBase>> &converters;
            std::string from;
            std::string to;
        };

        // Lets plugins add units a unit can be shown in.
        struct ConversionRequestEvent
        {
            std::string id;
            std::vector<std::string> &conversions;
        };

        // Every converter from `from` to `to`, the built-in one first.
        std::vector<std::shared_ptr<ConverterBase>> getAvailableConverters(std::string from, std::string to);
        // The units a value of unit `id` can be shown in, `id` itself first.
        std::vector<std::string> getAvailableConversions(std::string id);
    } // namespace calibration
} // namespace corvane
