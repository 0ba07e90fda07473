/*
 * Converts between radiance, brightness temperature, wavenumber and frequency, and corrects
 * radiance for the position of the sun. The sun-dependent functions share one path: sun_geometry
 * splits the timestamp into a UTC day and hour, cos_sol_za turns these into the cosine of the
 * zenith angle, and the caller rejects a low sun before dividing by it. The only data shared
 * between calls is constant, so calls may come in any order.
 */
#include "products/image/radiometry.h"

#include <cmath>
#include <ctime>

namespace
{
    // Radiation constants as calibration tables of polar-orbiter radiometers give them, and
    // the truncated base of the exponential those tables were computed with.
    constexpr double C1 = 1.1910427e-5;
    constexpr double C2 = 1.4387752;
    constexpr double E_TRUNCATED = 2.7182818;
    constexpr double SPEED_OF_LIGHT = 299792458;
    constexpr double TWO_PI = 6.283185307179586;
    constexpr double DEG_TO_RAD = 0.017453292519943295;

    struct SunGeometry
    {
        double mu;       // cosine of the solar zenith angle
        double distance; // Earth-Sun distance factor
    };

    SunGeometry sun_geometry(long timestamp, float lat, float lon)
    {
        std::time_t t = (std::time_t)timestamp;
        std::tm fields{};
        gmtime_r(&t, &fields); // no state shared between calls: renderers run this concurrently
        int day = corvane::calibration::jday(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday);
        // Seconds are dropped, so the sun moves in steps of one minute: 12:30:59 gives 12.5.
        double hour = fields.tm_hour + fields.tm_min / 60.0;
        double mu = corvane::calibration::cos_sol_za(day, hour, lat, lon);
        // Smallest on day 3, where the cosine is 1 and the factor 0.9833.
        double distance = 1 - 0.0167 * std::cos((day - 3) * TWO_PI / 365);
        return {mu, distance};
    }
} // namespace

double temperature_to_radiance(double temperature, double wavenumber)
{
    return C1 * wavenumber * wavenumber * wavenumber / (std::pow(E_TRUNCATED, wavenumber * C2 / temperature) - 1);
}

double radiance_to_temperature(double radiance, double wavenumber)
{
    // A radiance of 0 gives 0 K, as the quotient becomes infinite and so does its logarithm.
    return wavenumber * C2 / std::log(C1 * wavenumber * wavenumber * wavenumber / radiance + 1);
}

double spectral_radiance_to_radiance(double spectral_radiance, double wavenumber)
{
    // In µm, as the per-wavelength constants below need: 1000 cm^-1 gives 10.
    double wavelength = 1e7 / wavenumber / 1000;
    double temperature = 14387.752 / (std::log(1.191042e8 / (spectral_radiance * std::pow(wavelength, 5)) + 1) * wavelength);
    return temperature_to_radiance(temperature, wavenumber);
}

double freq_to_wavenumber(double frequency)
{
    double wavelength_nm = SPEED_OF_LIGHT / frequency / 1e-9;
    return 1e7 / wavelength_nm;
}

double wavenumber_to_freq(double wavenumber)
{
    double wavelength_m = 1e7 / wavenumber * 1e-9;
    return SPEED_OF_LIGHT / wavelength_m;
}

double radiance_to_reflectance(double irradiance, double radiance, long timestamp, float lat, float lon)
{
    SunGeometry sun = sun_geometry(timestamp, lat, lon);
    // This is the cosine of 80°, so the division by mu below enlarges a value at most about 5.8
    // times.
    if (sun.mu < 0.173648178)
        return corvane::calibration::CALIBRATION_INVALID_VALUE;
    return radiance / ((1 / (sun.distance * sun.distance)) * irradiance) / sun.mu;
}

double compensate_radiance_for_sun(double radiance, long timestamp, float lat, float lon)
{
    SunGeometry sun = sun_geometry(timestamp, lat, lon);
    // Cuts off at about 0.57° above the horizon, which also keeps the divisor away from zero.
    if (sun.mu < 0.01)
        return corvane::calibration::CALIBRATION_INVALID_VALUE;
    return radiance / (1 / (sun.distance * sun.distance)) / sun.mu;
}

double get_sun_angle(long timestamp, float lat, float lon)
{
    SunGeometry sun = sun_geometry(timestamp, lat, lon);
    return 90 - 57.29578 * std::acos(sun.mu);
}

double calculate_sun_irradiance_interval(double start, double end)
{
    const double step = (end - start) / 50;
    double sum = 0;
    for (int k = 0; k < 50; k++)
    {
        double position = k == 0 ? start : start + (k - 1) * step;
        // The position is a wavelength in metres and must not be 0: 1e-5 becomes 1000 cm^-1.
        double value = temperature_to_radiance(5772, freq_to_wavenumber(SPEED_OF_LIGHT / position));
        sum += (k == 0 || k == 49) ? 0.5 * value : value;
    }
    return sum / 48 * 2.1645501638953416e-5;
}

namespace corvane
{
    namespace calibration
    {
        int jday(int year, int month, int day)
        {
            static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
            // Keeps the table index in range; the day then comes back unchanged.
            if (month < 1 || month > 12)
                return day;
            double sum = day + before[month - 1];
            bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            // The leap day counts from March on: March 1st is day 61 in 2024 and 60 in 2023.
            if (month > 2 && leap)
                sum += 1;
            return (int)sum;
        }

        double cos_sol_za(int day_of_year, double hour, double lat, double lon)
        {
            double g = (day_of_year - 1) * TWO_PI / 365.242;
            double noon = 12 + 0.12357 * std::sin(g) - 0.004289 * std::cos(g) + 0.153809 * std::sin(2 * g) + 0.060783 * std::cos(2 * g);
            // Degrees from solar noon, east positive: at longitude 30 it is 0 two hours before
            // noon at longitude 0.
            double hour_angle = lon + 15 * (hour - noon);
            double g2 = g + 4.885783950911822;
            double ecliptic = g2 * 57.29577951308232 + 0.4087 * std::sin(g2) + 1.8724 * std::cos(g2) - 0.0182 * std::sin(2 * g2) + 0.0083 * std::cos(2 * g2);
            double sin_decl = 0.3978 * std::sin(ecliptic * DEG_TO_RAD);
            // The sine stays within 0.3978 of zero, so the root is real and positive.
            double cos_decl = std::sqrt(1 - sin_decl * sin_decl);
            return cos_decl * std::cos(lat * DEG_TO_RAD) * std::cos(hour_angle * DEG_TO_RAD) + sin_decl * std::sin(lat * DEG_TO_RAD);
        }
    } // namespace calibration
} // namespace corvane
