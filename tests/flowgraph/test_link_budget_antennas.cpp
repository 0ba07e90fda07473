/*
 * Checks four antenna models for gain and half-power width, for the loss caused by pointing off
 * axis, and for identity. Expected figures are either worked out from a formula beside the call or
 * given as fixed numbers, so a changed constant inside a model shows up here. The pointing error
 * enters as a constructor's fourth argument or through set_pointing_error, and get_gain_rolloff
 * turns it into dB, positive when signal is lost.
 */
#include "dsp/channel_model/dipole.h"
#include "dsp/channel_model/helix.h"
#include "dsp/channel_model/parabolic_reflector.h"
#include "dsp/channel_model/quadrafilar_helix.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace antenna;

namespace
{
    constexpr double C = 299792458.0;
    constexpr double PI = 3.141592653589793;

    struct RolloffCase
    {
        const char *what;
        // The pointing error is a constructor argument, so a row stores a factory and the loop
        // builds a new antenna from it.
        std::function<std::shared_ptr<GenericAntenna>(double pointing_error_deg)> make;
        double pointing_error_deg;
        double loss_db;
        // Zero asks for an exact match, as the on-axis rows of the dipole, helix and dish do.
        double tolerance;
    };
} // namespace

// Gain and half-power width against the textbook rules: Kraus's axial-mode helix
// (directivity 15·N·S·C², HPBW 52°/(C·√(N·S))) and the aperture dish (η·(πD/λ)², HPBW ≈ 70·λ/D).
TEST(LinkBudgetAntennas, GainAndBeamwidthFollowTheStandardRules)
{
    // Ten turns spaced 0.25 wavelengths apart, one wavelength around: 15 · 2.5 = 37.5, which is
    // 15.740 dB.
    HelixAntenna helix(0, 1.7e9, 0, 0, 10, 0.25, 1.0);
    EXPECT_NEAR(helix.get_gain(), 10 * std::log10(15 * 1.0 * 1.0 * 10 * 0.25), 1e-9);
    EXPECT_NEAR(helix.get_gain(), 15.740, 5e-4);
    EXPECT_NEAR(helix.get_beamwidth(), 52.0 / std::sqrt(2.5), 1e-9);

    // A circumference of 1 cannot reveal a missing C factor; with 1.1 the width is 52 / (1.1 ·
    // √4.4), about 22.5°.
    HelixAntenna long_helix(0, 1.7e9, 0, 0, 20, 0.22, 1.1);
    EXPECT_NEAR(long_helix.get_beamwidth(), 52.0 / (1.1 * std::sqrt(20 * 0.22)), 1e-9);

    for (double diameter : {0.6, 1.0, 2.4})
        for (double f : {1.7e9, 2.0e9, 8.2e9})
        {
            // The efficiency is passed as a percentage, 55, while the formula below takes the
            // fraction 0.55.
            ParabolicReflectorAntenna dish(0, f, 0, 0, diameter, 55);
            double lambda = C / f;
            double aperture_gain = 10 * std::log10(0.55 * std::pow(PI * diameter / lambda, 2));
            EXPECT_NEAR(dish.get_gain(), aperture_gain, 0.01) << diameter << " m at " << f;
            EXPECT_NEAR(dish.get_beamwidth(), 70 * lambda / diameter, 0.01 * 70 * lambda / diameter) << diameter << " m at " << f;
        }
    ParabolicReflectorAntenna dish(0, 2e9, 0, 0, 1.0, 55);
    EXPECT_NEAR(dish.get_gain(), 23.824, 5e-4);
    // 10.5 is 70 · 0.15 m, the wavelength for a speed of light rounded to 3e8; the constant C
    // gives about 10.493, so the sweep above needs its tolerance.
    EXPECT_DOUBLE_EQ(dish.get_beamwidth(), 10.5);

    DipoleAntenna dipole(0, 137.5e6, 0, 0);
    EXPECT_DOUBLE_EQ(dipole.get_gain(), 2.15);
    QuadrifilarHelixAntenna qfh(0, 137.5e6, 0, 0, 0.44);
    EXPECT_DOUBLE_EQ(qfh.get_gain(), 4);
    EXPECT_DOUBLE_EQ(qfh.get_beamwidth(), 150);
    EXPECT_NEAR(qfh.get_wavelength(), C / 137.5e6, 1e-12);
}

TEST(LinkBudgetAntennas, PointingLossTable)
{
    auto dipole = [](double e) { return std::make_shared<DipoleAntenna>(0, 137.5e6, 0, e); };
    auto helix = [](double e) { return std::make_shared<HelixAntenna>(0, 1.7e9, 0, e, 10, 0.25, 1.0); };
    auto dish = [](double e) { return std::make_shared<ParabolicReflectorAntenna>(0, 2e9, 0, e, 1.0, 55); };
    auto qfh = [](double e) { return std::make_shared<QuadrifilarHelixAntenna>(0, 137.5e6, 0, e, 0); };
    const double helix_half_width = 52.0 / std::sqrt(2.5) / 2;

    // The dipole rows follow -10·log10|cos e|: at 60° the cosine is 0.5, hence 3.0103 dB, and 120°
    // gives the same because only the magnitude counts. At 90° the cosine in double precision is
    // about 6e-17 instead of 0, hence some 162 dB. The dish rows at 5.25° use half of its 10.5°
    // width. The quadrifilar loss on axis is slightly below zero, so a loss is not bound to be
    // positive.
    const RolloffCase cases[] = {
        {"dipole on axis", dipole, 0, 0, 0},
        {"dipole 45°", dipole, 45, 1.505, 1e-3},
        {"dipole 60°", dipole, 60, 3.0103, 1e-4},
        {"dipole 120° (behind)", dipole, 120, 3.0103, 1e-4},
        {"dipole -60°", dipole, -60, 3.0103, 1e-4},
        {"dipole -120°", dipole, -120, 3.0103, 1e-4},
        // the null: huge but finite, never NaN
        {"dipole 90°", dipole, 90, 162.1, 0.5},
        {"helix on axis", helix, 0, 0, 0},
        {"helix half beamwidth", helix, helix_half_width, 3.0127, 1e-3},
        {"helix half beamwidth, other side", helix, -helix_half_width, 3.0127, 1e-3},
        {"dish half beamwidth", dish, 5.25, 3.0136, 1e-3},
        {"dish half beamwidth, other side", dish, -5.25, 3.0136, 1e-3},
        {"dish tiny error", dish, 1e-6, 0.00093, 2e-5},
        {"dish on axis", dish, 0, 0, 0},
        {"quadrifilar on axis", qfh, 0, -0.0003, 5e-5},
        {"quadrifilar 45°", qfh, 45, 1.031, 1e-3},
        {"quadrifilar 90°", qfh, 90, 4.515, 1e-3},
    };
    for (const auto &c : cases)
    {
        auto a = c.make(c.pointing_error_deg);
        double loss = a->get_gain_rolloff();
        EXPECT_TRUE(std::isfinite(loss)) << c.what;
        EXPECT_NEAR(loss, c.loss_db, c.tolerance) << c.what;
    }
}

TEST(LinkBudgetAntennas, IdentityAndPointingError)
{
    DipoleAntenna first(0, 1e8, 3, 0);
    HelixAntenna second(0, 1e9, 0, 0, 5, 0.25, 1);
    ParabolicReflectorAntenna third(0, 1e9, 0, 0, 1, 50);
    // Ids are compared as differences, so antennas built by earlier tests do not matter, but these
    // three must be built in this order with no other antenna in between.
    EXPECT_EQ(second.unique_id(), first.unique_id() + 1);
    EXPECT_EQ(third.unique_id(), first.unique_id() + 2);
    EXPECT_EQ(first.get_polarization(), 3);

    // The error is set in degrees and read back in radians: 30° is π/6.
    first.set_pointing_error(30);
    EXPECT_DOUBLE_EQ(first.get_pointing_error(), 0.5235987755982988);

    // The kind code handed to a model's constructor changes nothing.
    DipoleAntenna zero(0, 1e8, 0, 45), other(200, 1e8, 0, 45);
    // At 45° the dipole loses about 1.5 dB, so the two losses are not equal merely by both being
    // zero.
    EXPECT_EQ(zero.get_gain_rolloff(), other.get_gain_rolloff());
    EXPECT_EQ(zero.get_beamwidth(), other.get_beamwidth());
}
