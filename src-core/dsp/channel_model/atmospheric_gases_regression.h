#pragma once

// Quick estimate of oxygen and water-vapour attenuation from 1 to 12 GHz: regressions of the
// specific attenuation (dB/km) and the zenith attenuation (dB) in the surface water-vapour
// density and temperature, tabulated at four frequencies and interpolated in log-log scale.
// Their ratio is an equivalent height that scales the path by elevation.

#include "dsp/channel_model/generic_attenuation.h"

#include <tuple>
#include <vector>

class AtmosphericGasesRegression : public GenericAttenuation
{
public:
    using CoefficientRow = std::tuple<double, double, double, double>; // frequency GHz, then three coefficients

protected:
    double water_vapour_density; // g/m³ at the surface
    double surface_temperature;  // °C
    double specific_coefficients[3];
    double zenith_coefficients[3];
    std::vector<CoefficientRow> specific_table;
    std::vector<CoefficientRow> zenith_table;

public:
    AtmosphericGasesRegression(double water_vapour_density, double surface_temperature);

    // The attenuation along the path in dB: specific attenuation times the path length
    // through the equivalent gas layer. Throws std::domain_error for a frequency that is not
    // a number.
    double get_attenuation() override;

    // (frequency, c1, c2, c3) for `frequency` in GHz. Outside the table the nearest end row
    // holds: the regressions are not valid there, and the end row is the closer estimate.
    CoefficientRow get_atmo_coeff(double frequency, std::vector<CoefficientRow> *table);

    // Value at f of the power law through (f1, y1) and (f2, y2).
    double calc_coeff(double y1, double y2, double f1, double f2, double f);

    // Slope of that power law in log-log scale.
    static double m(double y1, double y2, double f1, double f2);

    // Equivalent gas-layer path length (km) for an equivalent height in km at an elevation in
    // radians; the curved-Earth form is used below 10°.
    static double path_length(double equivalent_height, double elevation);
};
