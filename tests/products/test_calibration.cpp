// Calibration: the unit table, converters and their choice, the radiometric helpers against
// numpy with CODATA constants and the sun against PyEphem, calibrators from plugins and the
// rendering of calibrated channels.

#include "core/event_bus.h"
#include "image/meta.h"
#include "products/image/calibration_converter.h"
#include "products/image/calibration_units.h"
#include "products/image/image_calibrator.h"
#include "products/image/radiometry.h"
#include "products_fixture.h"
#include "support/error_text.h"
#include "support/log_capture.h"
#include "support/numeric_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

using namespace corvane;
using namespace corvane::calibration;
using test_support::error_of;
using test_support::without_position;

namespace
{
    // Only the script's path is quoted, so a space in it stays inside one argument of the command
    // line.
    std::string tool(const std::string &script) { return "/usr/bin/python3 " + test_support::shellQuote(products_test::fixture(script)); }

    // A calibrator from a "plugin": radiance = raw count × gain, unknown above 1000.
    class GainCalibrator : public products::ImageCalibrator
    {
    public:
        using ImageCalibrator::ImageCalibrator;
        // The limit is on the raw count, before the gain: with a gain of 0.5 a count of 1000 still
        // gives 500, and 1001 gives no value. The pixel's place plays no part.
        double compute(int, int, int, uint32_t raw) override { return raw > 1000 ? CALIBRATION_INVALID_VALUE : raw * cfg["gain"].get<double>(); }
    };

    // Registers the calibrator for as long as the object lives, so a test needs one in scope while
    // it asks for "gain".
    struct GainPlugin
    {
        // Kept because it is the only handle by which the destructor can take the handler off the
        // bus again.
        uint64_t id;
        GainPlugin()
        {
            // The event is taken by value, so the new calibrator reaches the requester only
            // because the list in the event refers to the requester's own.
            id = eventBus->register_handler<products::RequestImageCalibratorEvent>([](products::RequestImageCalibratorEvent e) {
                if (e.id == "gain")
                    e.calibrators.push_back(std::make_shared<GainCalibrator>(e.product, e.cfg));
            });
        }
        // The bus is shared by all tests in the program; a handler left on it would go on
        // answering in later ones.
        ~GainPlugin() { eventBus->unregister_handler(id); }
    };

    // One channel of 40 x 30 samples without calibration, timestamp or projection; tests add what
    // they need. `depth` is how samples are stored, `bit_depth` how many of those bits count.
    products::ImageProduct rampProduct(int depth, int bit_depth, std::string unit)
    {
        products::ImageProduct p;
        p.instrument_name = "ramp";
        products::ImageProduct::ImageHolder h;
        h.channel_name = "1";
        h.abs_index = 1;
        h.bit_depth = bit_depth;
        h.calibration_type = unit;
        h.wavenumber = 925.93;
        h.image.init(depth, 40, 30, 1);
        // Steps of 37 make neighbours differ. In 16 bits the last sample is 1199 × 37 = 44363, so
        // nothing wraps; in 8 bits sample 7 is 259 % 256 = 3.
        for (size_t i = 0; i < h.image.size(); i++)
            h.image.set(i, (int)(i * 37 % (depth > 8 ? 65536 : 256)));
        p.images.push_back(h);
        return p;
    }
} // namespace

TEST(CalibrationUnits, TableLookupsAndPlugins)
{
    EXPECT_EQ(getUnitInfo("brightness_temperature_celsius").getNiceUnits(), "Brightness Temperature (°C)");
    EXPECT_EQ(getUnitInfo("brightness_temperature").units, "°K");
    EXPECT_EQ(getUnitInfo("emissive_radiance").getNiceUnits(), "Emissive Radiance (W·sr⁻¹·m⁻²)");
    EXPECT_EQ(getUnitInfo("albedo").units, "⁻¹");
    EXPECT_EQ(getUnitInfo("backscatter").units, "Backscatter");
    // Lookup is by exact, case-sensitive key: "Albedo" does not find "albedo". An unknown key
    // yields a printable placeholder rather than an error.
    for (std::string unknown : {"", "Albedo", "nothing"})
        EXPECT_EQ(getUnitInfo(unknown).getNiceUnits(), "Unknown Unit (unknown)") << unknown;

    // A plugin may both add a unit and replace a built-in one, as the second entry does under an
    // existing key.
    uint64_t id = eventBus->register_handler<RequestCalibrationUnitsEvent>([](RequestCalibrationUnitsEvent e) {
        e.units["dbz"] = {"dBZ", "Reflectivity"};
        e.units["albedo"] = {"%", "Plugin Albedo"};
    });
    EXPECT_EQ(getUnitInfo("dbz").units, "dBZ");
    EXPECT_EQ(getUnitInfo("albedo").units, "%");
    eventBus->unregister_handler(id);
    // The built-in entry has to come back once the plugin is gone, so an override must not outlast
    // its handler.
    EXPECT_EQ(getUnitInfo("albedo").units, "⁻¹");
    // A "dbz" entry left behind by the plugin would make this ten.
    EXPECT_EQ(unit_registry.size(), 9u);
}

TEST(Radiometry, PlanckAgainstNumpyWithCodataConstants)
{
    // Wavenumbers of thermal channels (AVHRR/3 3b, 4, 5; a water vapour and a 13.3 µm band)
    // and of an 89 GHz microwave channel, over the temperatures of Earth scenes.
    const std::vector<double> wavenumbers = {2669.3, 928.0, 833.0, 1492.5, 750.0, freq_to_wavenumber(89e9)};
    const std::vector<double> temperatures = {180, 220, 260, 290, 310, 330};
    std::vector<std::string> lines;
    // The order of these loops is the order of the reference rows, and the comparison below walks
    // them with one counter; change both together. 17 significant digits carry a double through
    // text unchanged.
    for (double nu : wavenumbers)
        for (double t : temperatures)
            lines.push_back(svformat("%.17g %.17g", t, nu));
    auto reference = test_support::runNumericTool(tool("planck_reference.py"), lines);
    // Fatal on purpose, because the loops below index the reference by position.
    ASSERT_EQ(reference.size(), lines.size());
    size_t k = 0;
    for (double nu : wavenumbers)
        for (double t : temperatures)
        {
            const double radiance = temperature_to_radiance(t, nu);
            // The calibration constants differ from CODATA by about 1e-6 (c2): a relative
            // 1e-6 times the exponent in radiance, a millikelvin in temperature.
            EXPECT_NEAR(radiance / reference[k][0], 1.0, 5e-5) << nu << " " << t;
            // The inverse starts from numpy's radiance, not ours, so an error shared by both of
            // our functions cannot cancel out.
            EXPECT_NEAR(radiance_to_temperature(reference[k][0], nu), t, 2e-3) << nu << " " << t;
            k++;
        }

    EXPECT_NEAR(temperature_to_radiance(300, 1000), 99.2409, 1e-4);
    // The round trip is expected to miss 300 K by 3.1e-6, and the tolerance of 1e-6 is tight
    // enough that an exact 300 would fail. This pins the constants of the two directions as they
    // are.
    EXPECT_NEAR(radiance_to_temperature(temperature_to_radiance(300, 1000), 1000), 300.0000031, 1e-6);
    EXPECT_NEAR(freq_to_wavenumber(1e9), 0.0333564, 1e-7);
    EXPECT_NEAR(freq_to_wavenumber(wavenumber_to_freq(925.93)), 925.93, 1e-9);
    // A spectral radiance per µm carried to per cm⁻¹ keeps the brightness temperature.
    const double lambda = 1e4 / 928.0;
    // Planck's law per µm at 280 K. With λ = 10000 / 928, about 10.78 µm, the exponent is about
    // 4.77.
    const double spectral = 1.191042e8 / std::pow(lambda, 5) / (std::exp(14387.752 / (lambda * 280)) - 1);
    EXPECT_NEAR(radiance_to_temperature(spectral_radiance_to_radiance(spectral, 928.0), 928.0), 280, 1e-3);
}

TEST(Radiometry, DayOfYearAgainstTheCalendar)
{
    // 1 March tells leap years apart: 31 + 29 + 1 = 61 against 60. 1900 is divisible by 100 but
    // not by 400 and so is no leap year; 2000 is one.
    for (auto [y, m, d, expected] : std::vector<std::array<int, 4>>{{2024, 3, 1, 61}, {2023, 3, 1, 60}, {1900, 3, 1, 60}, {2000, 3, 1, 61}, {2024, 2, 29, 60}})
        EXPECT_EQ(jday(y, m, d), expected) << y << "-" << m << "-" << d;
    // From the start of 2000 in steps of 13 days and an hour, so that the date and the hour both
    // drift. The end, 2211580800, does not fit 32 signed bits, hence the 40LL.
    for (time_t t = 946684800; t < 946684800 + 40LL * 366 * 86400; t += 86400 * 13 + 3600)
    {
        std::tm f{};
        gmtime_r(&t, &f);
        // std::tm counts years from 1900 and both months and days of the year from 0, while jday
        // takes and returns calendar numbers from 1.
        ASSERT_EQ(jday(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday), f.tm_yday + 1) << t;
    }
}

TEST(Radiometry, SunElevationAgainstPyEphem)
{
    std::vector<std::array<double, 3>> points;
    // Each step is 23 days, 5 hours and 35 seconds, which moves through the seasons and the hours
    // of the day together: 63 instants from the start of 2020, at 30 places each.
    for (long t = 1577836800; t < 1577836800 + 4L * 365 * 86400; t += 86400 * 23 + 3607 * 5)
        for (double lat : {-66.0, -30.0, 0.0, 23.4, 51.5, 78.0})
            for (double lon : {-150.0, -45.0, 0.0, 10.0, 120.0})
                points.push_back({(double)(t - t % 60), lat, lon}); // the model drops the seconds
    std::vector<std::string> lines;
    for (auto &p : points)
        lines.push_back(svformat("%.0f %.3f %.3f", p[0], p[1], p[2]));
    auto reference = test_support::runNumericTool(tool("sun_reference.py"), lines);
    ASSERT_EQ(reference.size(), points.size());
    double worst = 0;
    for (size_t i = 0; i < points.size(); i++)
    {
        double ours = get_sun_angle((long)points[i][0], (float)points[i][1], (float)points[i][2]);
        worst = std::max(worst, std::fabs(ours - reference[i][0]));
    }
    // The model is the compact one calibration tables use (a truncated series for the
    // declination and the equation of time): it follows the sun to a fraction of a degree.
    EXPECT_LT(worst, 1.0);
    // The figure goes into the test report as well, so a drift shows before it reaches the limit.
    RecordProperty("worst_sun_elevation_error_deg", svformat("%.4f", worst));
    std::printf("worst sun elevation difference against PyEphem: %.4f°\n", worst);
}

TEST(UnitConversion, ChoiceOfConverterAndReachableUnits)
{
    auto product = rampProduct(16, 16, "emissive_radiance");
    // The constructor takes the wavenumber from the named channel; a channel without one would
    // leave the radiance conversions nothing to work with.
    UnitConverter converter(&product, "1");
    EXPECT_EQ(converter.wavenumber, 925.93);
    EXPECT_FALSE(converter.proj_valid);

    // Equal units pass values and ranges through untouched, even though this channel's own unit is
    // another one.
    converter.set_conversion("albedo", "albedo");
    EXPECT_EQ(converter.convert(3, 4, 0.42), 0.42);
    double lo = 1, hi = 2;
    EXPECT_TRUE(converter.convert_range(lo, hi));
    EXPECT_EQ(lo, 1);

    // The target range here is fixed at 0 to 90 degrees and ignores the one passed in, which was 1
    // to 2.
    converter.set_conversion("emissive_radiance", "sun_angle");
    EXPECT_NE(dynamic_cast<conv::SunAngleConverter *>(converter.converter.get()), nullptr);
    EXPECT_TRUE(converter.convert_range(lo, hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 90);
    EXPECT_EQ(converter.convert(1, 1, 5), CALIBRATION_INVALID_VALUE); // no projection

    {
        test_support::LogCapture log;
        // A missing converter is logged, not thrown. The object stays usable: values come out
        // invalid, ranges are refused, and the next set_conversion starts afresh.
        converter.set_conversion("backscatter", "albedo");
        EXPECT_TRUE(log.contains("No valid converter for : backscatter => albedo"));
        EXPECT_EQ(converter.convert(0, 0, 1), CALIBRATION_INVALID_VALUE);
        EXPECT_FALSE(converter.convert_range(lo, hi));
    }

    converter.set_conversion("brightness_temperature", "brightness_temperature_celsius");
    EXPECT_NEAR(converter.convert(0, 0, 300), 26.85, 1e-9);
    // The marker for "no value" must pass through as it is; subtracting 273.15 from it would turn
    // it into an ordinary number.
    EXPECT_EQ(converter.convert(0, 0, CALIBRATION_INVALID_VALUE), CALIBRATION_INVALID_VALUE);
    converter.set_conversion("brightness_temperature_celsius", "brightness_temperature");
    EXPECT_NEAR(converter.convert(0, 0, 26.85), 300, 1e-9);
    converter.set_conversion("emissive_radiance", "brightness_temperature");
    EXPECT_NEAR(converter.convert(0, 0, temperature_to_radiance(250, 925.93)), 250, 1e-5);
    // Takes effect without another set_conversion. A wavenumber that is not positive makes the
    // temperature undefined, so the result is invalid rather than NaN.
    converter.set_wavenumber(-1);
    EXPECT_EQ(converter.convert(0, 0, 50), CALIBRATION_INVALID_VALUE);
    // No projection: sun-compensated radiance has no value instead of failing on every pixel.
    converter.set_conversion("reflective_radiance", "sun_angle_compensated_reflective_radiance");
    EXPECT_EQ(converter.convert(2, 2, 10), CALIBRATION_INVALID_VALUE);

    EXPECT_EQ(getAvailableConversions("emissive_radiance"),
              (std::vector<std::string>{"emissive_radiance", "brightness_temperature", "brightness_temperature_celsius", "sun_angle"}));
    EXPECT_EQ(getAvailableConversions(""), (std::vector<std::string>{"sun_angle"}));
    // The list is narrower than what set_conversion accepts: Celsius to kelvin was converted above
    // but is not offered here.
    EXPECT_EQ(getAvailableConversions("brightness_temperature_celsius"), (std::vector<std::string>{"brightness_temperature_celsius", "sun_angle"}));

    uint64_t id = eventBus->register_handler<ConverterRequestEvent>([](ConverterRequestEvent e) {
        if (e.to == "sun_angle_compensated_reflective_radiance")
            e.converters.push_back(std::make_shared<conv::SunAngleConverter>());
    });
    auto list = getAvailableConverters("reflective_radiance", "sun_angle_compensated_reflective_radiance");
    // Unregistered before the assertion below, which leaves the test at once on failure and would
    // leave the handler on the bus.
    eventBus->unregister_handler(id);
    ASSERT_EQ(list.size(), 2u);
    // The built-in converter comes ahead of the plugin's in the list.
    EXPECT_NE(dynamic_cast<conv::RefRadToSunCorRefRadConverter *>(list[0].get()), nullptr);
    // The base class throws instead of returning a number, so a converter that forgets to override
    // convert is noticed.
    EXPECT_EQ(without_position(error_of([] { ConverterBase().convert(nullptr, 0, 0, 0); })), "Function not implemented!");
    EXPECT_EQ(without_position(error_of([&] { UnitConverter(&product, "nope"); })), "Product Channel Name nope is not present!");
}

TEST(UnitConversion, SunAngleOfAProjectedChannel)
{
    // An equirectangular channel over Europe at a known time: each pixel's sun angle is the
    // helper's at the pixel's place and the product's time.
    auto product = rampProduct(16, 16, "reflective_radiance");
    product.set_product_timestamp(1700000000);
    // Half a degree per pixel from 10° W, 60° N, with rows going south: pixel (10, 6) lies near 5°
    // W, 57° N. This has to be set before the converter is built, which decides proj_valid.
    product.set_proj_cfg({{"type", "equirec"}, {"offset_x", -10.0}, {"offset_y", 60.0}, {"scalar_x", 0.5}, {"scalar_y", -0.5}});
    UnitConverter converter(&product, "1");
    ASSERT_TRUE(converter.proj_valid);
    converter.set_conversion("reflective_radiance", "sun_angle");
    double lat, lon;
    long t;
    ASSERT_TRUE(converter.locate(10, 6, lat, lon, t));
    EXPECT_EQ(t, 1700000000);
    // The value passed in is 0 and does not matter: a sun angle depends on place and time alone.
    EXPECT_NEAR(converter.convert(10, 6, 0), get_sun_angle(1700000000, (float)lat, (float)lon), 1e-9);
    converter.set_conversion("reflective_radiance", "sun_angle_compensated_reflective_radiance");
    EXPECT_NEAR(converter.convert(10, 6, 80), compensate_radiance_for_sun(80, 1700000000, (float)lat, (float)lon), 1e-9);
}

TEST(Calibrators, PassThroughAndPluginCalibrators)
{
    auto product = rampProduct(16, 10, "albedo");
    {
        test_support::LogCapture log;
        auto dummy = products::get_calibrator_from_product(&product);
        EXPECT_TRUE(log.contains("No calibration info. Using Dummy (ramp)!"));
        // A 10-bit channel stored in 16 bits, in its own unit over 0..1023.
        float progress = -2;
        image::Image out = products::generate_calibrated_product_channel(&product, "1", 0, 1023, "albedo", &progress);
        ASSERT_EQ(out.width(), 40u);
        // The 10-bit count sits in the upper bits, so it is shifted down by 16 - 10 = 6. Sample 7
        // holds 259, which gives 4, and 4 / 1023 of 65535 is stored as 256.
        for (size_t i = 0; i < out.size(); i += 7)
            ASSERT_EQ(out.get(i), (int)(65535 * ((product.images[0].image.get(i) >> 6) / 1023.0))) << i;
        EXPECT_FLOAT_EQ(progress, 1.0f) << "finished with the last row";
        // The metadata lets a reader undo the scaling: offset is the lower end of the range and
        // scale its width.
        EXPECT_EQ(image::get_metadata_calib_cfg(out), (nlohmann::json{{"unit", "albedo"}, {"offset", 0.0}, {"scale", 1023.0}}));
    }

    // No calibration at all falls back to passing counts through, but a calibration naming a
    // calibrator nobody provides is an error.
    product.set_calibration("missing", nlohmann::json::object());
    EXPECT_EQ(without_position(error_of([&] { products::get_calibrator_from_product(&product); })), "No calibrator found for missing!");
    product.contents["calibration"] = {{"calibrator", 5}};
    EXPECT_NE(error_of([&] { products::get_calibrator_from_product(&product); }).find("type must be string"), std::string::npos);

    // A plugin's calibrator: radiance from counts, shown as brightness temperature 200..300 K.
    GainPlugin plugin;
    auto radiance = rampProduct(8, 8, "emissive_radiance");
    radiance.set_calibration("gain", {{"gain", 0.5}});
    image::Image bt = products::generate_calibrated_product_channel(&radiance, "1", 200, 300, "brightness_temperature", nullptr);
    for (size_t i = 0; i < bt.size(); i++)
    {
        // The expected value repeats the whole chain. Count 100 gives radiance 50, which is near
        // 253.9 K, and so grey 137 on the scale of 200 to 300 K.
        double t = radiance_to_temperature(radiance.images[0].image.get(i) * 0.5, 925.93);
        double n = std::clamp((t - 200) / 100, 0.0, 1.0);
        // std::clamp lets NaN through, and converting NaN to int is undefined, so a temperature
        // that is not finite is replaced by black first.
        ASSERT_EQ(bt.get(i), (int)(255 * (std::isfinite(t) ? n : 0))) << i;
    }
    EXPECT_EQ(image::get_metadata_calib_cfg(bt)["scale"], 100.0);

    EXPECT_EQ(without_position(error_of([&] { products::generate_calibrated_product_channel(&radiance, "x", 0, 1, "albedo", nullptr); })),
              "Product Channel Name x is not present!");
    // Pixels outside the image have no value.
    auto calibrator = products::get_calibrator_from_product(&radiance);
    // Columns run from 0 to 39, so 40 is the first one outside.
    EXPECT_EQ(products::calibrate_pixel(*calibrator, radiance.images[0], 40, 0), CALIBRATION_INVALID_VALUE);
    EXPECT_EQ(products::calibrate_pixel(*calibrator, radiance.images[0], -1, 0), CALIBRATION_INVALID_VALUE);
    EXPECT_EQ(products::calibrate_pixel(*calibrator, radiance.images[0], 3, 0), radiance.images[0].image.get(3) * 0.5);
    // The calibrator remembers the raw count of the last pixel it was given, so this must follow
    // the call for pixel 3, whose count is 111.
    EXPECT_EQ(calibrator->current_raw, (uint32_t)radiance.images[0].image.get(3));
}
