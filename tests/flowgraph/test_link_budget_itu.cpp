#include "dsp/channel_model/atmospheric_gases_itu.h"
#include "dsp/channel_model/atmospheric_gases_regression.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>

namespace
{
    constexpr double DEG = 0.017453292519943295;

    // Lets a test put the model on a layer of its choice.
    class Itu : public AtmosphericGasesITU
    {
    public:
        using AtmosphericGasesITU::AtmosphericGasesITU;
        void at(double T, double p, double e, double ghz)
        {
            temperature = T;
            pressure = p;
            water_vapour_pressure = e;
            frequency = ghz;
        }
        // The path walk done the slow way, through the public per-layer operations that
        // recompute every line from the layer's temperature and pressures.
        double uncached_attenuation()
        {
            double total = 0, a_prev = 0, H = 0, r = 6356.766;
            for (unsigned long n = 1; n <= (unsigned long)LAYER_COUNT; n++)
            {
                double delta = 0.0001 * std::exp((n - 1) / 100.0);
                H += delta;
                r += delta;
                temperature = get_temperature(H);
                pressure = get_pressure(H);
                water_vapour_pressure = get_water_vapour_pressure(H);
                double a = alpha(n, r, delta, a_prev);
                double contribution = gamma() * a;
                if (!std::isnan(contribution))
                    total += contribution;
                a_prev = a;
            }
            return total;
        }
        // Water-vapour partial pressure (hPa) of a vapour density (g/m³) at T.
        static double vapour_pressure(double rho, double T) { return rho * T / 216.7; }
    };

    double slant(double ghz, double elevation_deg, double rho = 7.5)
    {
        AtmosphericGasesITU model(rho);
        model.set_frequency(ghz * 1e9);
        model.set_elevation_angle(elevation_deg * DEG);
        return model.get_attenuation();
    }
} // namespace

// US Standard Atmosphere 1976 (identical to the mean annual global reference atmosphere
// below 86 km): temperature and pressure at the base of each layer, geopotential height in km.
TEST(LinkBudgetItu, ReferenceAtmosphereMatchesTheStandardTables)
{
    struct
    {
        double geopotential_km, kelvin, hpa;
    } const table[] = {
        {0, 288.15, 1013.25},    {11, 216.65, 226.3206},  {20, 216.65, 54.74889},  {32, 228.65, 8.680187},
        {47, 270.65, 1.109063},  {51, 270.65, 0.6693887}, {71, 214.65, 0.0395642},
    };
    AtmosphericGasesITU model(7.5);
    for (const auto &row : table)
    {
        double h = AtmosphericGasesITU::geopotential_to_geometric(row.geopotential_km);
        EXPECT_NEAR(AtmosphericGasesITU::geometric_to_geopotential(h), row.geopotential_km, 1e-9);
        EXPECT_NEAR(model.get_temperature(h), row.kelvin, 1e-6) << row.geopotential_km;
        EXPECT_NEAR(model.get_pressure(h), row.hpa, 1e-4 * row.hpa) << row.geopotential_km;
        // Continuous across the boundary: the layer above starts where this one ends.
        EXPECT_NEAR(model.get_pressure(h + 1e-7), row.hpa, 1e-4 * row.hpa) << row.geopotential_km;
        EXPECT_NEAR(model.get_temperature(h + 1e-7), row.kelvin, 1e-4) << row.geopotential_km;
    }
    // Geometric heights from the same tables.
    EXPECT_NEAR(model.get_temperature(10), 223.252, 1e-3);
    EXPECT_NEAR(model.get_pressure(10), 265.00, 0.2);
    EXPECT_NEAR(model.get_temperature(86), 186.8673, 1e-4);
    EXPECT_NEAR(model.get_pressure(86), 3.7338e-3, 0.02 * 3.7338e-3);
    EXPECT_NEAR(AtmosphericGasesITU::geopotential_to_geometric(84.852), 85.99995, 1e-4);

    // Surface water vapour and refractivity.
    EXPECT_NEAR(model.get_water_vapour_pressure(0), 9.9729, 1e-4);
    EXPECT_NEAR(AtmosphericGasesITU::nh(288.15, 1013.25, model.get_water_vapour_pressure(0)), 1.00032041, 1e-8);

    // The layers reach 100.4567 km.
    double top = 0;
    for (int n = 1; n <= AtmosphericGasesITU::LAYER_COUNT; n++)
        top += 0.0001 * std::exp((n - 1) / 100.0);
    EXPECT_NEAR(top, 100.4567, 1e-4);
}

// Specific attenuation at sea level in the standard atmosphere (1013.25 hPa, 15 °C,
// 7.5 g/m³), against the curves of ITU-R P.676 Annex 1 (Figure 1), within 10 %. The line list
// here has no 1780 GHz pseudo-line, which carries most of the water-vapour continuum in the
// Recommendation: away from the 22 GHz line the water-vapour part falls well short of it
// (a third at 10 GHz), so it is compared only on that line.
TEST(LinkBudgetItu, SeaLevelSpecificAttenuation)
{
    struct
    {
        double ghz, dry_db_km, wet_db_km; // 0: not compared
    } const cases[] = {
        {10, 0.0076, 0},
        {22.235, 0.0125, 0.18},
        {60, 14.8, 0},
    };
    Itu model(7.5);
    const double T = 288.15, p = 1013.25, e = Itu::vapour_pressure(7.5, T);
    for (const auto &c : cases)
    {
        model.at(T, p, e, c.ghz);
        double dry = 0.182 * c.ghz * model.N(AtmosphericGasesITU::OXYGEN);
        double wet = 0.182 * c.ghz * model.N(AtmosphericGasesITU::WATER_VAPOUR);
        EXPECT_NEAR(dry, c.dry_db_km, 0.1 * c.dry_db_km) << c.ghz << " GHz";
        if (c.wet_db_km > 0)
        {
            EXPECT_NEAR(wet, c.wet_db_km, 0.1 * c.wet_db_km) << c.ghz << " GHz";
        }
        EXPECT_GT(wet, 0) << c.ghz << " GHz";
        EXPECT_NEAR(model.gamma(), dry + wet, 1e-12);
    }
    EXPECT_THROW(model.S(0, (AtmosphericGasesITU::atmo_element)3), std::runtime_error);
    EXPECT_THROW(model.F(0, (AtmosphericGasesITU::atmo_element)0), std::runtime_error);
    EXPECT_THROW(model.N((AtmosphericGasesITU::atmo_element)3), std::runtime_error);
    EXPECT_THROW(model.S(44, AtmosphericGasesITU::OXYGEN), std::out_of_range);
}

TEST(LinkBudgetItu, SlantPath)
{
    struct
    {
        double ghz, elevation_deg, db, tolerance;
    } const cases[] = {
        {10, 90, 0.0452, 5e-4}, {10, 30, 0.0903, 1e-3}, {10, 10, 0.256, 3e-3}, {10, 5, 0.488, 5e-3}, {22.235, 30, 0.976, 1e-2},
        {10, 0.5, 0, 0}, // below 1°: no path through the layers
        {10, -5, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(slant(c.ghz, c.elevation_deg), c.db, c.tolerance) << c.ghz << " GHz at " << c.elevation_deg << "°";

    // Halving the sine of the elevation roughly doubles the loss (flat-layer limit).
    EXPECT_NEAR(slant(10, 30) / slant(10, 90), 2.0, 0.02);
    // No water vapour: only the dry part remains, and it is the smaller one at 22 GHz.
    EXPECT_LT(slant(22.235, 30, 0), 0.3 * slant(22.235, 30));

    // The cached layers give what the per-layer operations give.
    for (double ghz : {1.7, 22.235, 60.0, 183.31})
        for (double elevation : {2.0, 15.0, 90.0})
        {
            Itu model(7.5);
            model.set_frequency(ghz * 1e9);
            model.set_elevation_angle(elevation * DEG);
            double cached = model.get_attenuation();
            EXPECT_NEAR(cached, model.uncached_attenuation(), 1e-9 * cached) << ghz << " GHz at " << elevation << "°";
        }

    // The first layer is crossed along the straight entry ray.
    AtmosphericGasesITU model(7.5);
    model.set_elevation_angle(20 * DEG);
    double r = 6356.766 + 0.0001;
    EXPECT_NEAR(model.alpha(1, r, 0.0001, 0), 0.0001 / std::sin(20 * DEG), 1e-9);
}

// Below 12 GHz the quick regression and the line-by-line model describe the same physics.
TEST(LinkBudgetItu, RegressionAgreesBelowTwelveGigahertz)
{
    for (double ghz : {2.0, 4.0, 8.0, 12.0})
        for (double elevation : {90.0, 20.0})
        {
            AtmosphericGasesRegression regression(7.5, 15);
            regression.set_frequency(ghz * 1e9);
            regression.set_elevation_angle(elevation * DEG);
            double line_by_line = slant(ghz, elevation);
            EXPECT_NEAR(regression.get_attenuation(), line_by_line, 0.25 * line_by_line) << ghz << " GHz at " << elevation << "°";
        }
}

TEST(LinkBudgetItu, OutOfRangeInputsAreRefused)
{
    AtmosphericGasesITU model(7.5);
    model.set_elevation_angle(30 * DEG);
    for (double hz : {0.0, -1e9, 1.2e12, (double)NAN})
    {
        model.set_frequency(hz);
        EXPECT_THROW(model.get_attenuation(), std::domain_error) << hz;
    }
    model.set_frequency(10e9);
    model.set_elevation_angle(NAN);
    EXPECT_THROW(model.get_attenuation(), std::domain_error);
}
