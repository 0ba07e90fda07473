/*
 * Estimates gaseous attenuation from two small coefficient tables instead of a layer model.
 * get_attenuation() looks up both tables at the current frequency, evaluates one linear formula in
 * water-vapour density and temperature for the loss per kilometre and another for the zenith loss,
 * and divides them to get a layer height. path_length() turns that height and the elevation into a
 * distance. The lookup needs table rows in ascending frequency.
 */
#include "dsp/channel_model/atmospheric_gases_regression.h"

#include <cmath>
#include <stdexcept>

namespace
{
    constexpr double EARTH_RADIUS_KM = 6356.766;
}

AtmosphericGasesRegression::AtmosphericGasesRegression(double water_vapour_density, double surface_temperature)
    : water_vapour_density(water_vapour_density), surface_temperature(surface_temperature),
      specific_table{{1, 0.00588, 1.78e-5, 5.17e-5}, {4, 0.00802, 1.41e-4, 8.5e-5}, {6, 0.00824, 3e-4, 8.95e-5}, {12, 0.00898, 0.00137, 1.08e-4}},
      zenith_table{{1, 0.0334, 2.76e-6, 1.12e-4}, {4, 0.0397, 2.76e-4, 1.76e-4}, {6, 0.0404, 6.51e-4, 1.96e-4}, {12, 0.0436, 0.00318, 3.15e-4}}
{
    // Starts the coefficient fields at the 1 GHz rows; get_attenuation() replaces them on each
    // call.
    specific_coefficients[0] = std::get<1>(specific_table[0]);
    specific_coefficients[1] = std::get<2>(specific_table[0]);
    specific_coefficients[2] = std::get<3>(specific_table[0]);
    zenith_coefficients[0] = std::get<1>(zenith_table[0]);
    zenith_coefficients[1] = std::get<2>(zenith_table[0]);
    zenith_coefficients[2] = std::get<3>(zenith_table[0]);
}

// All four arguments must be positive and f1 must differ from f2, or the logarithms or the
// division break down.
double AtmosphericGasesRegression::m(double y1, double y2, double f1, double f2) { return std::log10(y1 / y2) / std::log10(f1 / f2); }

// Equivalent to y2 × (f / f2)^s. For the first specific coefficient at 5 GHz, between 0.00802 at 4
// GHz and 0.00824 at 6 GHz, s is about 0.067 and the result about 0.00814.
double AtmosphericGasesRegression::calc_coeff(double y1, double y2, double f1, double f2, double f)
{
    double s = m(y1, y2, f1, f2);
    return std::pow(10.0, std::log10(y2) - s * std::log10(f2) + s * std::log10(f));
}

AtmosphericGasesRegression::CoefficientRow AtmosphericGasesRegression::get_atmo_coeff(double frequency, std::vector<CoefficientRow> *table)
{
    // NaN would fail every comparison below and end up with the last row.
    if (std::isnan(frequency))
        throw std::domain_error("Gas attenuation regression needs a frequency, got NaN");
    const CoefficientRow &first = table->front();
    const CoefficientRow &last = table->back();
    // The row keeps the requested frequency but takes the end coefficients, so 0.5 GHz uses the 1
    // GHz values and 15 GHz those for 12 GHz.
    if (frequency <= std::get<0>(first))
        return {frequency, std::get<1>(first), std::get<2>(first), std::get<3>(first)};
    if (frequency >= std::get<0>(last))
        return {frequency, std::get<1>(last), std::get<2>(last), std::get<3>(last)};

    for (size_t i = 1; i < table->size(); i++)
    {
        const CoefficientRow &row = (*table)[i];
        const CoefficientRow &prev = (*table)[i - 1];
        // An exact hit returns the tabulated numbers without a round trip through logarithms.
        if (std::get<0>(row) == frequency)
            return {frequency, std::get<1>(row), std::get<2>(row), std::get<3>(row)};
        // With ascending rows, the first one above the frequency closes the interval that starts
        // at prev.
        if (std::get<0>(row) > frequency)
        {
            double f1 = std::get<0>(prev), f2 = std::get<0>(row);
            return {frequency, calc_coeff(std::get<1>(prev), std::get<1>(row), f1, f2, frequency),
                    calc_coeff(std::get<2>(prev), std::get<2>(row), f1, f2, frequency),
                    calc_coeff(std::get<3>(prev), std::get<3>(row), f1, f2, frequency)};
        }
    }
    return {frequency, std::get<1>(last), std::get<2>(last), std::get<3>(last)}; // not reached: bounds checked above
}

double AtmosphericGasesRegression::path_length(double equivalent_height, double elevation)
{
    double h = equivalent_height;
    double s = std::sin(elevation);
    // From 10° upwards the layer counts as flat: 30° gives twice the equivalent height. At 0° the
    // curved form below gives sqrt(2 × h × EARTH_RADIUS_KM), about 276 km for h = 6 km.
    if (elevation * 57.29577951308232 >= 10)
        return h / s;
    // Stays finite (and grows smoothly) below the horizon, where the ray grazes the layer.
    return 2 * h / (std::sqrt(2 * h / EARTH_RADIUS_KM + s * s) + s);
}

double AtmosphericGasesRegression::get_attenuation()
{
    auto specific = get_atmo_coeff(frequency, &specific_table);
    auto zenith = get_atmo_coeff(frequency, &zenith_table);
    specific_coefficients[0] = std::get<1>(specific);
    specific_coefficients[1] = std::get<2>(specific);
    specific_coefficients[2] = std::get<3>(specific);
    zenith_coefficients[0] = std::get<1>(zenith);
    zenith_coefficients[1] = std::get<2>(zenith);
    zenith_coefficients[2] = std::get<3>(zenith);

    const double rho = water_vapour_density, t = surface_temperature;
    // At 1 GHz with density 7.5 and 15 °C this is about 0.00524 dB/km; the zenith value is about
    // 0.0317 dB, so the equivalent height comes to about 6.06 km.
    double specific_attenuation = specific_coefficients[0] + specific_coefficients[1] * rho - specific_coefficients[2] * t; // dB/km
    double zenith_attenuation = zenith_coefficients[0] + zenith_coefficients[1] * rho - zenith_coefficients[2] * t;         // dB
    double equivalent_height = zenith_attenuation / specific_attenuation;                                                   // km
    // dB/km times km: the zenith attenuation at 90° by construction.
    return specific_attenuation * path_length(equivalent_height, elevation_angle);
}
