#pragma once

// Oxygen and water-vapour attenuation of an Earth–space path, line by line: 922 spherical
// layers whose thickness grows exponentially with height (0.1 m at the ground, about
// 100.46 km in all), the specific attenuation of each from 44 oxygen lines, 34 water-vapour
// lines and the dry continuum, and the ray bent layer by layer with Snell's law.
// Temperature and pressure follow the mean annual global reference atmosphere (US Standard
// Atmosphere 1976 below 86 km); water vapour falls off with a 2 km scale height from the
// surface density given at construction.
//
// Everything that depends only on height (temperature, pressures, refractive index and the
// line strengths and widths) is computed once at construction, so an evaluation only does
// the frequency-dependent line shapes.

#include "dsp/channel_model/generic_attenuation.h"

#include <cstddef>
#include <vector>

class AtmosphericGasesITU : public GenericAttenuation
{
public:
    enum atmo_element
    {
        OXYGEN = 1,
        WATER_VAPOUR = 2,
    };

    static constexpr int LAYER_COUNT = 922;

protected:
    // The layer being evaluated; the spectroscopic operations work on these.
    double temperature = 0;           // K
    double pressure = 0;              // hPa
    double water_vapour_pressure = 0; // hPa
    double surface_water_vapour_density;
    std::vector<std::vector<double>> oxygen_lines;       // f0 (GHz), a1..a6
    std::vector<std::vector<double>> water_vapour_lines; // f0 (GHz), b1..b6

public:
    explicit AtmosphericGasesITU(double surface_water_vapour_density);

    // dB along the path at the current frequency and elevation; 0 below 1° of elevation.
    // Throws std::domain_error for a frequency outside (0, 1000] GHz, where the line list
    // and the continuum no longer describe the absorption.
    double get_attenuation() override;

    static double geometric_to_geopotential(double h);
    static double geopotential_to_geometric(double h);
    double get_temperature(double h);           // K at geometric height h (km)
    double get_pressure(double h);              // hPa
    double get_water_vapour_pressure(double h); // hPa

    // Line strength, shape factor, dry continuum and imaginary refractivity at the current
    // layer and frequency. A gas other than OXYGEN or WATER_VAPOUR throws std::runtime_error.
    double S(unsigned long line, atmo_element gas);
    double F(unsigned long line, atmo_element gas);
    double ND();
    double N(atmo_element gas);
    double gamma(); // dB/km

    static double nh(double T, double p, double e); // refractive index

    // Ray geometry: exit angle from a layer, entry angle into layer n, path through layer n.
    static double a(double a_prev, double r, double delta);
    double beta(unsigned long n, double r, double delta, double a_prev);
    double alpha(unsigned long n, double r, double delta, double a_prev);

private:
    struct LineTerms
    {
        double strength;
        double width;          // Δf
        double mixing;         // δ
    };
    struct Layer
    {
        double temperature, pressure, water_vapour_pressure;
        double refractive_index;
        double next_refractive_index; // at the top of the layer above, for the Snell step
    };

    std::vector<Layer> layers;          // index n-1 for layer n
    std::vector<LineTerms> layer_lines; // layers × (oxygen rows, then water-vapour rows)

    static double layer_thickness(unsigned long n);
    LineTerms line_terms(unsigned long line, atmo_element gas) const;
    const std::vector<double> &row(unsigned long line, atmo_element gas) const;
    double shape(const std::vector<double> &row, const LineTerms &terms) const;
    double layer_gamma(size_t layer_index);
};
