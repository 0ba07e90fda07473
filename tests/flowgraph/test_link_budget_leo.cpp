/*
 * Checks the link budget of a low-orbit satellite pass, from the choice of loss models to the
 * final margin. A test builds a model through make(), writes slant range, elevation and range rate
 * into it, calls update() and then reads the results through the getters, which reflect the
 * geometry of the last update. The first tests use hand-computed figures; the last one propagates
 * a real orbit and compares each sample with reference values from a file.
 */
#include "dsp/channel_model/channel_model_leo.h"
#include "dsp/channel_model/dipole.h"
#include "dsp/channel_model/parabolic_reflector.h"
#include "dsp/channel_model/quadrafilar_helix.h"
#include "libs/predict/predict.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    // Radians per degree: the predict library works in radians, the model's elevation and the
    // fixture in degrees.
    constexpr double DEG = 0.017453292519943295;
    constexpr double C = 299792458.0;

    std::shared_ptr<antenna::GenericAntenna> qfh() { return std::make_shared<antenna::QuadrifilarHelixAntenna>(0, 137.1e6, 1, 0, 0); }

    // Filled by position from a braced list, so the member order is part of every table row and
    // make() call below; members left out stay at IMPAIRMENT_NONE or false.
    struct Selectors
    {
        impairment_enum_t free_space = IMPAIRMENT_NONE, pointing = IMPAIRMENT_NONE, doppler = IMPAIRMENT_NONE, gases = IMPAIRMENT_NONE,
                          precipitation = IMPAIRMENT_NONE;
        bool margin = false;
    };

    std::unique_ptr<ChannelModelLEO> make(Selectors s, double frequency = 137.1e6, std::shared_ptr<antenna::GenericAntenna> first = qfh(),
                                          std::shared_ptr<antenna::GenericAntenna> second = qfh())
    {
        // The closing numbers feed the margin: 30 dBm of transmit power (0 dBW), a 2 dB noise
        // figure, 290 K and 1 MHz of bandwidth, which is 60 dB(Hz).
        return std::make_unique<ChannelModelLEO>(false, s.free_space, s.pointing, s.doppler, s.gases, s.precipitation, s.margin, 7.5, 15, 0, first,
                                                 second, frequency, 30, 2, 290, 1e6);
    }

    // Returns the constructor's message, or an empty string if the model could be built. Only
    // std::runtime_error is caught; the std::invalid_argument for a null antenna is a logic_error
    // and would pass through, so those cases use EXPECT_THROW instead.
    std::string constructionError(Selectors s)
    {
        try
        {
            make(s);
        }
        catch (const std::runtime_error &e)
        {
            return e.what();
        }
        return "";
    }

    // Time in Unix seconds, elevation in degrees, range in km and range rate in km/s, negative
    // while the satellite approaches.
    struct PassSample
    {
        double unix, elevation_deg, range_km, range_rate;
    };
} // namespace

TEST(LinkBudgetLeo, SelectorsAreCheckedInOrder)
{
    // All five selectors share one enum type, so a value of the wrong kind compiles and can be
    // refused only at run time. Each of the first five rows has one such misfit; the last two must
    // build.
    const struct
    {
        Selectors selectors;
        const char *error;
    } cases[] = {
        {{FREE_SPACE_PATH_LOSS, ANTENNA_POINTING_LOSS, PRECIPITATION_A, ATMOSPHERIC_GASES_ITU, PRECIPITATION_A, true}, "Invalid Doppler shift enumeration!"},
        {{IMPAIRMENT_NONE, IMPAIRMENT_NONE, DOPPLER_SHIFT, FREE_SPACE_PATH_LOSS}, "Invalid atmospheric gases attenuation!"},
        {{IMPAIRMENT_NONE, IMPAIRMENT_NONE, DOPPLER_SHIFT, ATMOSPHERIC_GASES_REGRESSION, DOPPLER_SHIFT}, "Invalid precipitation attenuation!"},
        {{DOPPLER_SHIFT, IMPAIRMENT_NONE, DOPPLER_SHIFT}, "Invalid free-space path loss enumeration!"},
        {{FREE_SPACE_PATH_LOSS, FREE_SPACE_PATH_LOSS}, "Invalid antenna pointing loss enumeration!"},
        {{FREE_SPACE_PATH_LOSS, ANTENNA_POINTING_LOSS, DOPPLER_SHIFT, ATMOSPHERIC_GASES_ITU, PRECIPITATION_B, true}, ""},
        {{FREE_SPACE_PATH_LOSS, ANTENNA_POINTING_LOSS, IMPAIRMENT_NONE, ATMOSPHERIC_GASES_REGRESSION, PRECIPITATION_A}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(constructionError(c.selectors), c.error);

    // Without an antenna every evaluation would dereference nothing.
    EXPECT_THROW(make({FREE_SPACE_PATH_LOSS}, 137.1e6, nullptr, qfh()), std::invalid_argument);
    EXPECT_THROW(make({FREE_SPACE_PATH_LOSS}, 137.1e6, qfh(), nullptr), std::invalid_argument);
}

TEST(LinkBudgetLeo, DopplerNoiseFloorAndMargin)
{
    auto model = make({}, 137.5e6);
    // Approaching at 7 km/s raises the carrier: 7000 · 137.5e6 / c is about 3210.55 Hz. The range
    // rate is in km/s and the sign is flipped.
    EXPECT_NEAR(model->calculate_doppler_shift(-7), 3210.55, 0.01);
    auto s_band = make({}, 2.2e9);
    EXPECT_NEAR(s_band->calculate_doppler_shift(2.5), -18346.0, 0.1);

    // kT at 290 K: -173.98 dBm/Hz; + 2 dB + 60 dB(Hz) - 30 = -141.977 dBW.
    EXPECT_NEAR(model->calculate_noise_floor(), -173.98 + 2 + 60 - 30, 0.01);
    // The getter returns what calculate_noise_floor() stored just above; without that call or an
    // update() with the margin on it would still be 0.
    EXPECT_NEAR(model->get_noise_floor(), -141.977, 1e-3);

    LinkMargin margin;
    // -150 + 10 + 2.15 + 0 + 141.977 = 4.127 dB; the noise floor is negative, so subtracting it
    // adds to the margin.
    EXPECT_NEAR(margin.calc_link_margin(150, 10, 2.15, 0, -141.977), 4.127, 1e-3);

    // With the margin off, update() computes neither noise floor nor margin.
    auto bare = make({FREE_SPACE_PATH_LOSS});
    bare->slant_range = 1000;
    bare->elevation = 45;
    EXPECT_EQ(bare->get_noise_floor(), 0);
    bare->update();
    EXPECT_EQ(bare->get_noise_floor(), 0);
    EXPECT_EQ(bare->get_link_margin(), 0);
}

TEST(LinkBudgetLeo, TotalHoldsOnlyThePresentModels)
{
    // Both antennas point exactly on axis, so the pointing model is present yet adds 0 dB and the
    // total equals the free-space loss.
    auto dish = std::make_shared<antenna::ParabolicReflectorAntenna>(0, 2e9, 0, 0, 1.0, 55);
    auto dipole = std::make_shared<antenna::DipoleAntenna>(0, 2e9, 0, 0);
    auto model = make({FREE_SPACE_PATH_LOSS, ANTENNA_POINTING_LOSS, DOPPLER_SHIFT, IMPAIRMENT_NONE, PRECIPITATION_A, true}, 2e9, dish, dipole);
    // With the margin on, it reads as infinite until the first update(); with it off, it reads 0.
    EXPECT_EQ(model->get_link_margin(), INFINITY);
    model->slant_range = 1000;
    model->elevation = 30;
    model->range_rate = 2.5;
    EXPECT_NEAR(model->update(), 158.4706, 1e-4);
    EXPECT_NEAR(model->get_pathloss_attenuation(), 158.4706, 1e-4);
    EXPECT_EQ(model->get_rainfall_attenuation(), 0);
    EXPECT_EQ(model->get_pointing_attenuation(), 0);
    // 2500 m/s · 2e9 Hz / c is about 16678 Hz, negative because the satellite recedes.
    EXPECT_NEAR(model->get_doppler_freq(), -2.5e3 * 2e9 / C, 1e-6);
    // 0 dBW - 158.47 dB + 23.82 dBi + 2.15 dBi - (-141.977 dBW)
    EXPECT_NEAR(model->get_link_margin(), 0 - 158.4706 + dish->get_gain() + 2.15 + 141.977, 1e-3);

    // Pointing and margin are off here, so the default 137.1 MHz antennas have no part in the
    // values checked at 10 GHz.
    auto gases = make({FREE_SPACE_PATH_LOSS, IMPAIRMENT_NONE, IMPAIRMENT_NONE, ATMOSPHERIC_GASES_ITU}, 10e9);
    gases->slant_range = 1000;
    gases->elevation = 30;
    double total = gases->update();
    EXPECT_NEAR(gases->get_atmo_attenuation(), 0.0903, 1e-3);
    EXPECT_NEAR(total, gases->get_atmo_attenuation() + gases->get_pathloss_attenuation(), 1e-12);

    // A geometry the free-space model cannot take is reported, not summed as NaN.
    gases->slant_range = -5;
    EXPECT_THROW(gases->update(), std::domain_error);
}

// A pass computed by skyfield (tests/data/flowgraph/make_leo_pass.py): the orbit kit's
// geometry fed into the budget gives skyfield's range, elevation and Doppler (−f·ṙ/c) and
// the free-space loss of skyfield's range.
TEST(LinkBudgetLeo, RealPassAgreesWithSkyfield)
{
    std::ifstream in(std::string(TESSARY_TEST_DATA_DIR) + "/flowgraph/leo_pass.txt");
    ASSERT_TRUE(in) << "missing pass fixture";
    std::string line, line1, line2;
    double lat = 0, lon = 0, alt = 0;
    std::vector<PassSample> samples;
    while (std::getline(in, line))
    {
        // Drops the one-letter tag and its blank. The length test matters because substr throws
        // when the start lies past the end, as on an empty line.
        std::istringstream f(line.size() > 2 ? line.substr(2) : "");
        // rfind with position 0 looks only at the start of the line, so this is a prefix test.
        // Lines with other tags are ignored.
        if (line.rfind("L1 ", 0) == 0)
            line1 = line.substr(3);
        else if (line.rfind("L2 ", 0) == 0)
            line2 = line.substr(3);
        else if (line.rfind("O ", 0) == 0)
        {
            std::string name;
            f >> name >> lat >> lon >> alt;
        }
        else if (line.rfind("A ", 0) == 0)
        {
            PassSample s{};
            f >> s.unix >> s.elevation_deg >> s.range_km >> s.range_rate;
            samples.push_back(s);
        }
    }
    // Also guards front() and back() below, which are undefined on an empty vector.
    ASSERT_GE(samples.size(), 20u);

    predict_orbital_elements_t *elements = predict_parse_tle(line1.c_str(), line2.c_str());
    ASSERT_NE(elements, nullptr);
    predict_observer_t *observer = predict_create_observer("site", lat * DEG, lon * DEG, alt);
    ASSERT_NE(observer, nullptr);

    const double frequency = 137.1e6;
    auto model = make({FREE_SPACE_PATH_LOSS, IMPAIRMENT_NONE, DOPPLER_SHIFT, ATMOSPHERIC_GASES_REGRESSION, IMPAIRMENT_NONE, true}, frequency);
    // Starts at infinity so that the first sample passes the falling-Doppler check.
    double previous_doppler = INFINITY;
    for (const auto &s : samples)
    {
        SCOPED_TRACE("t = " + std::to_string(s.unix));
        predict_position position{};
        ASSERT_EQ(predict_orbit(elements, &position, predict_to_julian_double(s.unix)), 0);
        predict_observation seen{};
        predict_observe_orbit(observer, &position, &seen);

        // All three inputs must be set before update(). Range and range rate are already in km and
        // km/s; only the elevation needs converting from radians.
        model->slant_range = seen.range;
        model->elevation = seen.elevation / DEG;
        model->range_rate = seen.range_rate;
        model->update();

        EXPECT_NEAR(model->get_slant_range(), s.range_km, 0.01);
        EXPECT_NEAR(model->get_elevation(), s.elevation_deg, 0.01);
        double expected_doppler = -frequency * s.range_rate * 1000 / C;
        EXPECT_NEAR(model->get_doppler_freq(), expected_doppler, 1.0); // 1 Hz ≈ 2 m/s of range rate
        EXPECT_NEAR(model->get_pathloss_attenuation(), 32.45 + 20 * std::log10(frequency / 1e6) + 20 * std::log10(s.range_km), 1e-4);
        EXPECT_TRUE(std::isfinite(model->get_atmo_attenuation()));
        EXPECT_GT(model->get_atmo_attenuation(), 0);
        // 30 dBm less 30 is 0 dBW, and each quadrifilar antenna adds 4 dBi. Loss and noise floor
        // come from the model itself, so this checks only how the margin is put together, hence
        // the tight tolerance.
        EXPECT_NEAR(model->get_link_margin(),
                    (30 - 30) - model->get_total_attenuation() + 4 + 4 - model->get_noise_floor(), 1e-9);
        // The carrier comes down from above and falls through the pass.
        EXPECT_LT(model->get_doppler_freq(), previous_doppler);
        previous_doppler = model->get_doppler_freq();
    }
    // The samples must run from approach to recession, so the closest point, where the Doppler
    // shift changes sign, lies within the pass.
    EXPECT_GT(samples.front().range_rate, -8);
    EXPECT_LT(samples.front().range_rate, 0);
    EXPECT_GT(samples.back().range_rate, 0);
    // Observer and elements are raw pointers owned by this test, and the loop uses both, so they
    // are released only after it.
    predict_destroy_observer(observer);
    predict_destroy_orbital_elements(elements);
}
