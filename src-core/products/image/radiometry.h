#pragma once

// Radiometric helpers for calibration: the Planck function in wavenumber form and its
// inverse, frequency/wavenumber conversions and a compact solar-geometry model (day of
// year, cosine of the solar zenith angle, Earth-Sun distance factor).
//
// Units: wavenumbers in cm^-1, frequencies in Hz, temperatures in K, radiances in
// mW/(m^2 sr cm^-1), times in UNIX seconds (UTC), angles in degrees. Where no value exists
// the functions return the calibration chain's invalid value, -9999.9.

// Planck radiance of a black body at `temperature` for one wavenumber.
double temperature_to_radiance(double temperature, double wavenumber);
// Brightness temperature of `radiance` at one wavenumber.
double radiance_to_temperature(double radiance, double wavenumber);
// A spectral radiance per wavelength (per µm) carried to a radiance per wavenumber through
// its brightness temperature.
double spectral_radiance_to_radiance(double spectral_radiance, double wavenumber);

double freq_to_wavenumber(double frequency);
double wavenumber_to_freq(double wavenumber);

// Reflectance of `radiance` lit by the solar `irradiance`; invalid with the sun within about
// 10° of the horizon.
double radiance_to_reflectance(double irradiance, double radiance, long timestamp, float lat, float lon);
// `radiance` corrected for the sun's height and distance; invalid with the sun at or below
// the horizon.
double compensate_radiance_for_sun(double radiance, long timestamp, float lat, float lon);
// Elevation of the sun above the horizon, in degrees (negative below it).
double get_sun_angle(long timestamp, float lat, float lon);
// Solar irradiance of a band from start to end (the sampled positions are turned into
// frequencies as 299792458 / position) from a 5772 K black body.
double calculate_sun_irradiance_interval(double start, double end);

namespace corvane
{
    namespace calibration
    {
        // The value that stands for "no value" in the whole calibration chain; compared by
        // exact equality.
        constexpr double CALIBRATION_INVALID_VALUE = -9999.9;

        // Day of the year (1 for January 1st) on the Gregorian calendar.
        int jday(int year, int month, int day);
        // Cosine of the solar zenith angle on day `day_of_year` at `hour` (UTC, with fraction).
        double cos_sol_za(int day_of_year, double hour, double lat, double lon);
    } // namespace calibration
} // namespace corvane
