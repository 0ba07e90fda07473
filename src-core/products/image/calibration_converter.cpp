/*
 * Carries calibrated values of one channel from one unit to another. A UnitConverter takes its
 * projection and wavenumber from an image product. Its set_conversion then picks a converter
 * object through getAvailableConverters, and convert and convert_range pass each value to that
 * object together with the context, from which it reads the wavenumber or the pixel's position.
 * Until set_conversion has been called there is neither a converter nor a same-unit flag, so
 * convert gives only CALIBRATION_INVALID_VALUE. Plugins extend both the converters and the list of
 * reachable units through events fired after the built-in entries are in place.
 */
#include "products/image/calibration_converter.h"

#include "core/event_bus.h"
#include "core/exception.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "products/image/radiometry.h"
#include "products/image_product.h"

#include <cmath>

namespace corvane
{
    namespace calibration
    {
        // Neither base method is pure, so a derived converter that overrides only one of them
        // still compiles and throws at the first call of the other.
        double ConverterBase::convert(const UnitConverter *, double, double, double) { throw TESSARY_ERROR("Function not implemented!"); }
        bool ConverterBase::convert_range(const UnitConverter *, double &, double &) { throw TESSARY_ERROR("Function not implemented!"); }

        namespace conv
        {
            namespace
            {
                // Converters of plain values carry a range bound by bound, as the values at
                // pixel (0, 0).
                bool convertBounds(ConverterBase &converter, const UnitConverter *c, double &min, double &max)
                {
                    // The call is virtual and the pixel is a dummy, so this suits only converters
                    // whose convert ignores x and y. From kelvin to Celsius, 200..300 becomes
                    // -73.15..26.85.
                    min = converter.convert(c, 0, 0, min);
                    max = converter.convert(c, 0, 0, max);
                    return true;
                }
            } // namespace

            double KelvinCelsiusConverter::convert(const UnitConverter *, double, double, double value)
            {
                // The marker has to pass unshifted: -9999.9 less 273.15 would be -10273.05, which
                // no later comparison with CALIBRATION_INVALID_VALUE would recognise.
                if (value == CALIBRATION_INVALID_VALUE)
                    return value;
                return to_celsius ? value - 273.15 : value + 273.15;
            }

            bool KelvinCelsiusConverter::convert_range(const UnitConverter *c, double &min, double &max) { return convertBounds(*this, c, min, max); }

            double EmRadToBrightTempConverter::convert(const UnitConverter *c, double, double, double value)
            {
                // A wavenumber of -1 is UnitConverter's default for "none set". Radiance and
                // temperature are tied together only at a known wavenumber, so there is no result
                // without one.
                if (value == CALIBRATION_INVALID_VALUE || c->wavenumber == -1)
                    return CALIBRATION_INVALID_VALUE;
                double temperature = radiance_to_temperature(value, c->wavenumber);
                // The temperature comes out in kelvin. Celsius is a mere shift of it, so one class
                // serves both target units, with to_celsius set by getAvailableConverters.
                return to_celsius ? temperature - 273.15 : temperature;
            }

            bool EmRadToBrightTempConverter::convert_range(const UnitConverter *c, double &min, double &max) { return convertBounds(*this, c, min, max); }

            double BrightTempToEmRadConverter::convert(const UnitConverter *c, double, double, double value)
            {
                // The input has to be in kelvin; getAvailableConverters offers this class for
                // "brightness_temperature" only, not for the Celsius unit.
                if (value == CALIBRATION_INVALID_VALUE || c->wavenumber == -1)
                    return CALIBRATION_INVALID_VALUE;
                return temperature_to_radiance(value, c->wavenumber);
            }

            bool BrightTempToEmRadConverter::convert_range(const UnitConverter *c, double &min, double &max) { return convertBounds(*this, c, min, max); }

            double RefRadToSunCorRefRadConverter::convert(const UnitConverter *c, double x, double y, double value)
            {
                if (value == CALIBRATION_INVALID_VALUE)
                    return value;
                // These are filled only when locate succeeds, so they must not be read before the
                // check below has passed. proj_valid is tested first, which keeps locate away from
                // a projection that was not set up.
                double lat, lon;
                long time;
                // Without a usable projection there is no sun to correct for: no value,
                // rather than an error on every pixel.
                if (!c->proj_valid || !c->locate(x, y, lat, lon, time))
                    return CALIBRATION_INVALID_VALUE;
                return compensate_radiance_for_sun(value, time, (float)lat, (float)lon);
            }

            // The correction differs from pixel to pixel with the sun, so no single pair of bounds
            // follows from it. The range is kept as it stands and still counts as usable.
            bool RefRadToSunCorRefRadConverter::convert_range(const UnitConverter *, double &, double &) { return true; }

            // The incoming value is ignored, even an invalid one: the angle depends only on the
            // pixel's position and time. That is why any source unit can lead here.
            double SunAngleConverter::convert(const UnitConverter *c, double x, double y, double)
            {
                double lat, lon;
                long time;
                if (!c->proj_valid || !c->locate(x, y, lat, lon, time))
                    return CALIBRATION_INVALID_VALUE;
                return get_sun_angle(time, (float)lat, (float)lon);
            }

            bool SunAngleConverter::convert_range(const UnitConverter *, double &min, double &max)
            {
                // Bounds in the source unit say nothing about an angle, so they are replaced by a
                // fixed range in degrees, whatever came in.
                min = 0;
                max = 90;
                return true;
            }
        } // namespace conv

        UnitConverter::UnitConverter(void *product_ptr, std::string channel_name)
        {
            // The pointer arrives untyped, so the compiler cannot check it: it must have been made
            // from an ImageProduct pointer. The product is only used during construction and not
            // kept.
            auto *product = (products::ImageProduct *)product_ptr;
            // Without a "projection_cfg" proj_valid keeps its false default, and only the
            // conversions that need a position are lost. The configuration is asked for by the
            // channel's abs_index, not by its name.
            if (product->contents.is_object() && product->contents.contains("projection_cfg"))
                set_proj(product->get_proj_cfg(product->get_channel_image(channel_name).abs_index));
            set_wavenumber(product->get_channel_image(channel_name).wavenumber);
        }

        void UnitConverter::set_proj(nlohmann::json cfg)
        {
            // Parsing into a new object keeps fields of an earlier description from mixing with
            // this one. Clearing proj_valid first means that an exception at any later step leaves
            // the channel marked as unlocated.
            projection::Projection fresh;
            proj_valid = false;
            try
            {
                fresh.from_json(cfg);
                channel_proj = std::move(fresh);
                // init runs after the move, on the member itself, so whatever it sets up belongs
                // to the object locate will use. It can also fail by returning false, without an
                // exception.
                proj_valid = channel_proj.init(false, true);
            }
            catch (std::exception &e)
            {
                // A description that cannot be set up leaves the channel unlocated.
                logger->log(slog::LOG_DEBUG, std::string("Channel projection unusable : ") + e.what());
                channel_proj = projection::Projection();
            }
        }

        void UnitConverter::set_conversion(std::string from, std::string to)
        {
            // Dropping the old converter first ensures that a failed look-up cannot leave the
            // previous conversion in force.
            converter.reset();
            if (from == to)
            {
                // Equal ids need no converter, so plugins are not asked, and convert hands values
                // back untouched, invalid markers included.
                same_unit = true;
                return;
            }
            same_unit = false;
            std::vector<std::shared_ptr<ConverterBase>> available = getAvailableConverters(from, to);
            // A missing converter is logged and not thrown: convert then yields
            // CALIBRATION_INVALID_VALUE for each pixel and convert_range returns false.
            if (available.empty())
            {
                logger->log(slog::LOG_ERROR, std::string(tr("No valid converter for : ")) + from + " => " + to);
                return;
            }
            converter = available[0];
        }

        double UnitConverter::convert(double x, double y, double value) const
        {
            if (same_unit)
                return value;
            if (!converter)
                return CALIBRATION_INVALID_VALUE;
            return converter->convert(this, x, y, value);
        }

        bool UnitConverter::convert_range(double &min, double &max) const
        {
            if (same_unit)
                return true;
            // False tells the caller that min and max were not carried over and still hold the
            // source unit's bounds.
            if (!converter)
                return false;
            return converter->convert_range(this, min, max);
        }

        bool UnitConverter::locate(double x, double y, double &lat, double &lon, long &time) const
        {
            geodetic::geodetic_coords_t position;
            // inverse returns true on failure, hence the unnegated test. Presetting t to -1 also
            // rejects a pixel that has a position but no time. The outputs are written only on
            // success, and the time loses its fraction: 100.9 becomes 100.
            double t = -1;
            // The projection keeps no state a look-up changes; inverse is only not marked so.
            if (const_cast<projection::Projection &>(channel_proj).inverse(x, y, position, &t, false) || t == -1)
                return false;
            lat = position.lat;
            lon = position.lon;
            time = (long)t;
            return true;
        }

        std::vector<std::shared_ptr<ConverterBase>> getAvailableConverters(std::string from, std::string to)
        {
            std::vector<std::shared_ptr<ConverterBase>> list;
            auto kelvin = [](bool to_celsius) {
                auto c = std::make_shared<conv::KelvinCelsiusConverter>();
                c->to_celsius = to_celsius;
                return c;
            };
            auto radiance = [](bool to_celsius) {
                auto c = std::make_shared<conv::EmRadToBrightTempConverter>();
                c->to_celsius = to_celsius;
                return c;
            };
            // The ids are compared as exact text and at most one branch adds a converter.
            // "sun_angle" comes last and looks only at the target, so it accepts every source
            // unit.
            if (from == "reflective_radiance" && to == "sun_angle_compensated_reflective_radiance")
                list.push_back(std::make_shared<conv::RefRadToSunCorRefRadConverter>());
            else if (from == "emissive_radiance" && to == "brightness_temperature")
                list.push_back(radiance(false));
            else if (from == "emissive_radiance" && to == "brightness_temperature_celsius")
                list.push_back(radiance(true));
            else if (from == "brightness_temperature" && to == "emissive_radiance")
                list.push_back(std::make_shared<conv::BrightTempToEmRadConverter>());
            else if (from == "albedo" && to == "sun_angle_compensated_albedo")
                list.push_back(std::make_shared<conv::RefRadToSunCorRefRadConverter>());
            else if (from == "brightness_temperature" && to == "brightness_temperature_celsius")
                list.push_back(kelvin(true));
            else if (from == "brightness_temperature_celsius" && to == "brightness_temperature")
                list.push_back(kelvin(false));
            else if (to == "sun_angle")
                list.push_back(std::make_shared<conv::SunAngleConverter>());
            // The event holds a reference to the list, so converters that plugins append are in
            // the returned result. It fires even when a built-in one was found; set_conversion
            // takes the first entry, so appended ones matter there only for pairs with no
            // built-in.
            eventBus->fire_event<ConverterRequestEvent>({list, from, to});
            return list;
        }

        std::vector<std::string> getAvailableConversions(std::string id)
        {
            std::vector<std::string> list;
            if (!id.empty())
                list.push_back(id);
            // Each unit named here needs a matching pair in getAvailableConverters or from a
            // plugin; otherwise choosing it ends in the "No valid converter" message and invalid
            // values.
            if (id == "reflective_radiance")
                list.push_back("sun_angle_compensated_reflective_radiance");
            else if (id == "emissive_radiance")
                list.insert(list.end(), {"brightness_temperature", "brightness_temperature_celsius"});
            else if (id == "brightness_temperature")
                list.insert(list.end(), {"emissive_radiance", "brightness_temperature_celsius"});
            else if (id == "albedo")
                list.push_back("sun_angle_compensated_albedo");
            // Offered whatever the id, since the angle does not depend on the value.
            // "emissive_radiance" thus gives itself, the two brightness temperatures and
            // "sun_angle", followed by what plugins append.
            list.push_back("sun_angle");
            eventBus->fire_event<ConversionRequestEvent>({id, list});
            return list;
        }
    } // namespace calibration
} // namespace corvane
