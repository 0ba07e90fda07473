#include "dsp/channel_model/atmospheric_gases_regression.h"
#include "dsp/channel_model/generic_attenuation.h"

#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>

namespace
{
    // Exposes the coefficient lookup's inputs to the tests.
    class Regression : public AtmosphericGasesRegression
    {
    public:
        using AtmosphericGasesRegression::AtmosphericGasesRegression;
        CoefficientRow specific(double f) { return get_atmo_coeff(f, &specific_table); }
        CoefficientRow zenith(double f) { return get_atmo_coeff(f, &zenith_table); }
    };

    constexpr double DEG = 0.017453292519943295;
} // namespace

// ITU-R P.525: L = 32.45 + 20·log10(f/MHz) + 20·log10(d/km).
TEST(LinkBudgetAttenuation, FreeSpaceLossMatchesTheItuFormula)
{
    struct
    {
        double km, hz, db;
    } const cases[] = {
        {1000, 2e9, 158.47},  // the Recommendation's worked figure
        {850, 137.5e6, 133.8}, // a polar orbiter overhead at VHF
        {2500, 1.7e9, 165.0},  // an L-band pass near the horizon
        {35786, 11.7e9, 204.9}, // geostationary Ku-band
    };
    for (const auto &c : cases)
    {
        FreeSpacePathLossAttenuation fspl;
        fspl.set_frequency(c.hz);
        fspl.set_slant_range(c.km);
        double reference = 32.45 + 20 * std::log10(c.hz / 1e6) + 20 * std::log10(c.km);
        EXPECT_NEAR(fspl.get_attenuation(), reference, 1e-9) << c.km << " km";
        EXPECT_NEAR(fspl.get_attenuation(), c.db, 0.05) << c.km << " km";
    }
    FreeSpacePathLossAttenuation fspl;
    fspl.set_frequency(2000000000);
    fspl.set_slant_range(1000);
    EXPECT_NEAR(fspl.get_attenuation(), 158.4706, 1e-4);
}

TEST(LinkBudgetAttenuation, FreeSpaceLossRejectsImpossibleGeometry)
{
    FreeSpacePathLossAttenuation fspl;
    fspl.set_frequency(2e9);
    fspl.set_slant_range(-1);
    EXPECT_THROW(fspl.get_attenuation(), std::domain_error);
    fspl.set_slant_range(NAN);
    EXPECT_THROW(fspl.get_attenuation(), std::domain_error);
    fspl.set_slant_range(1000);
    fspl.set_frequency(-2e9);
    EXPECT_THROW(fspl.get_attenuation(), std::domain_error);
    // No distance: no loss, as defined.
    fspl.set_frequency(2e9);
    fspl.set_slant_range(0);
    EXPECT_EQ(fspl.get_attenuation(), -INFINITY);
}

TEST(LinkBudgetAttenuation, RegressionCoefficientLookup)
{
    Regression model(7.5, 15);
    struct
    {
        double ghz;
        double specific[3], zenith[3];
    } const cases[] = {
        {2, {0.0068671, 5.00979e-5, 6.62910e-5}, {0.0364140, 2.76e-5, 1.40399e-4}}, // interpolated in log-log
        {4, {0.00802, 1.41e-4, 8.5e-5}, {0.0397, 2.76e-4, 1.76e-4}},                 // exact row
        {1, {0.00588, 1.78e-5, 5.17e-5}, {0.0334, 2.76e-6, 1.12e-4}},
        {0.5, {0.00588, 1.78e-5, 5.17e-5}, {0.0334, 2.76e-6, 1.12e-4}}, // below the table: 1 GHz row
        {12, {0.00898, 0.00137, 1.08e-4}, {0.0436, 0.00318, 3.15e-4}},
        // Above the table the 12 GHz row, the nearer one (the 1 GHz row would understate
        // the loss more than tenfold).
        {20, {0.00898, 0.00137, 1.08e-4}, {0.0436, 0.00318, 3.15e-4}},
    };
    for (const auto &c : cases)
    {
        auto s = model.specific(c.ghz);
        auto z = model.zenith(c.ghz);
        EXPECT_EQ(std::get<0>(s), c.ghz);
        EXPECT_NEAR(std::get<1>(s), c.specific[0], 1e-5 * c.specific[0]) << c.ghz;
        EXPECT_NEAR(std::get<2>(s), c.specific[1], 1e-5 * c.specific[1]) << c.ghz;
        EXPECT_NEAR(std::get<3>(s), c.specific[2], 1e-5 * c.specific[2]) << c.ghz;
        EXPECT_NEAR(std::get<1>(z), c.zenith[0], 1e-5 * c.zenith[0]) << c.ghz;
        EXPECT_NEAR(std::get<2>(z), c.zenith[1], 1e-5 * c.zenith[1]) << c.ghz;
        EXPECT_NEAR(std::get<3>(z), c.zenith[2], 1e-5 * c.zenith[2]) << c.ghz;
    }
    EXPECT_THROW(model.specific(NAN), std::domain_error);
}

TEST(LinkBudgetAttenuation, RegressionAlongThePath)
{
    // ρ = 7.5 g/m³, 15 °C at 1 GHz: G = 0.005238 dB/km, Z = 0.0317407 dB, h = 6.0597 km.
    const double G = 0.005238, h = 6.0597;
    struct
    {
        double elevation_deg, path_km;
    } const cases[] = {
        {90, 6.0597}, {30, 12.1194}, {10, 34.896}, {5, 65.639},
    };
    for (const auto &c : cases)
    {
        EXPECT_NEAR(AtmosphericGasesRegression::path_length(h, c.elevation_deg * DEG), c.path_km, 1e-3 * c.path_km) << c.elevation_deg;
        AtmosphericGasesRegression model(7.5, 15);
        model.set_frequency(1e9);
        model.set_elevation_angle(c.elevation_deg * DEG);
        EXPECT_NEAR(model.get_attenuation(), G * c.path_km, 1e-3 * G * c.path_km) << c.elevation_deg;
    }
    // Straight up the result is the zenith regression itself.
    AtmosphericGasesRegression model(7.5, 15);
    model.set_frequency(1e9);
    model.set_elevation_angle(90 * DEG);
    EXPECT_NEAR(model.get_attenuation(), 0.0317407, 1e-6);

    // Below the horizon the grazing path stays finite and grows.
    double previous = 0;
    for (double e : {2.0, 0.0, -0.5, -2.0})
    {
        model.set_elevation_angle(e * DEG);
        double a = model.get_attenuation();
        EXPECT_TRUE(std::isfinite(a)) << e;
        EXPECT_GT(a, previous) << e;
        previous = a;
    }
}
