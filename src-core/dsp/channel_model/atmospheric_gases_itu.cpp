/*
 * Computes gaseous attenuation by walking a ray upwards through a stack of thin atmospheric layers
 * and adding up loss per kilometre times path length. The constructor does the height-dependent
 * work once and stores it per layer; get_attenuation() then copies each cached layer into the
 * current-layer fields, bends the ray and evaluates the line shapes at the set frequency. The
 * public spectroscopic methods read those same fields, so their results depend on which layer was
 * loaded last. Constructor and walk must step through heights identically, or the cached indices
 * would no longer match the geometry.
 */
#include "dsp/channel_model/atmospheric_gases_itu.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace
{
    constexpr double EARTH_RADIUS_KM = 6356.766; // the reference atmosphere's geopotential radius
    // In radians. Elevations under this value skip the layer walk altogether.
    constexpr double ONE_DEGREE = 0.0174533;
}

// Loads the two line tables, then builds the layer cache from them. Element 0 of each row is the
// line frequency, so coefficient a1 or b1 sits at index 1 and a6 or b6 at index 6; line_terms()
// relies on that order.
AtmosphericGasesITU::AtmosphericGasesITU(double surface_water_vapour_density)
    : surface_water_vapour_density(surface_water_vapour_density),
      // Spectroscopic line parameters of oxygen: f0 (GHz), a1..a6
      oxygen_lines{
          {50.474214, 0.975, 9.651, 6.69, 0, 2.566, 6.85},     {50.987745, 2.529, 8.653, 7.17, 0, 2.246, 6.8},
          {51.50336, 6.193, 7.709, 7.64, 0, 1.947, 6.729},     {52.021429, 14.32, 6.819, 8.11, 0, 1.667, 6.64},
          {52.542418, 31.24, 5.983, 8.58, 0, 1.388, 6.526},    {53.066934, 64.29, 5.201, 9.06, 0, 1.349, 6.206},
          {53.595775, 124.6, 4.474, 9.55, 0, 2.227, 5.085},    {54.130025, 227.3, 3.8, 9.96, 0, 3.17, 3.75},
          {54.67118, 389.7, 3.182, 10.37, 0, 3.558, 2.654},    {55.221384, 627.1, 2.618, 10.89, 0, 2.56, 2.952},
          {55.783815, 945.3, 2.109, 11.34, 0, -1.172, 6.135},  {56.264774, 543.4, 0.014, 17.03, 0, 3.525, -0.978},
          {56.363399, 1331.8, 1.654, 11.89, 0, -2.378, 6.547}, {56.968211, 1746.6, 1.255, 12.23, 0, -3.545, 6.451},
          {57.612486, 2120.1, 0.91, 12.62, 0, -5.416, 6.056},  {58.323877, 2363.7, 0.621, 12.95, 0, -1.932, 0.436},
          {58.446588, 1442.1, 0.083, 14.91, 0, 6.768, -1.273}, {59.164204, 2379.9, 0.387, 13.53, 0, -6.561, 2.309},
          {59.590983, 2090.7, 0.207, 14.08, 0, 6.957, -0.776}, {60.306056, 2103.4, 0.207, 14.15, 0, -6.395, 0.699},
          {60.434778, 2438, 0.386, 13.39, 0, 6.342, -2.825},   {61.150562, 2479.5, 0.621, 12.92, 0, 1.014, -0.584},
          {61.800158, 2275.9, 0.91, 12.63, 0, 5.014, -6.619},  {62.41122, 1915.4, 1.255, 12.17, 0, 3.029, -6.759},
          {62.486253, 1503, 0.083, 15.13, 0, -4.499, 0.844},   {62.997984, 1490.2, 1.654, 11.74, 0, 1.856, -6.675},
          {63.568526, 1078, 2.108, 11.34, 0, 0.658, -6.139},   {64.127775, 728.7, 2.617, 10.88, 0, -3.036, -2.895},
          {64.67891, 461.3, 3.181, 10.38, 0, -3.968, -2.59},   {65.224078, 274, 3.8, 9.96, 0, -3.528, -3.68},
          {65.764779, 153, 4.473, 9.55, 0, -2.548, -5.002},    {66.302096, 80.4, 5.2, 9.06, 0, -1.66, -6.091},
          {66.836834, 39.8, 5.982, 8.58, 0, -1.68, -6.393},    {67.369601, 18.56, 6.818, 8.11, 0, -1.956, -6.475},
          {67.900868, 8.172, 7.708, 7.64, 0, -2.216, -6.545},  {68.431006, 3.397, 8.652, 7.17, 0, -2.492, -6.6},
          {68.960312, 1.334, 9.65, 6.69, 0, -2.773, -6.65},    {118.750334, 940.3, 0.01, 16.64, 0, -0.439, 0.079},
          {368.498246, 67.4, 0.048, 16.4, 0, 0, 0},            {424.76302, 637.7, 0.044, 16.4, 0, 0, 0},
          {487.249273, 237.4, 0.049, 16, 0, 0, 0},             {715.392902, 98.1, 0.145, 16, 0, 0, 0},
          {773.83949, 572.3, 0.141, 16.2, 0, 0, 0},            {834.145546, 183.1, 0.145, 14.7, 0, 0, 0},
      },
      // Spectroscopic line parameters of water vapour: f0 (GHz), b1..b6
      water_vapour_lines{
          {22.23508, 0.1079, 2.144, 26.38, 0.76, 5.087, 1},    {67.80396, 0.0011, 8.732, 28.58, 0.69, 4.93, 0.82},
          {119.99594, 0.0007, 8.353, 29.48, 0.7, 4.78, 0.79},  {183.310087, 2.273, 0.668, 29.06, 0.77, 5.022, 0.85},
          {321.22563, 0.047, 6.179, 24.04, 0.67, 4.398, 0.54}, {325.152888, 1.514, 1.541, 28.23, 0.64, 4.893, 0.74},
          {336.227764, 0.001, 9.825, 26.93, 0.69, 4.74, 0.61}, {380.197353, 11.67, 1.048, 28.11, 0.54, 5.063, 0.89},
          {390.134508, 0.0045, 7.347, 21.52, 0.63, 4.81, 0.55}, {437.346667, 0.0632, 5.048, 18.45, 0.6, 4.23, 0.48},
          {439.150807, 0.9098, 3.595, 20.07, 0.63, 4.483, 0.52}, {443.018343, 0.192, 5.048, 15.55, 0.6, 5.083, 0.5},
          {448.001085, 10.41, 1.405, 25.64, 0.66, 5.028, 0.67}, {470.888999, 0.3254, 3.597, 21.34, 0.66, 4.506, 0.65},
          {474.689092, 1.26, 2.379, 23.2, 0.65, 4.804, 0.64},  {488.490108, 0.2529, 2.852, 25.86, 0.69, 5.201, 0.72},
          {503.568532, 0.0372, 6.731, 16.12, 0.61, 3.98, 0.43}, {504.482692, 0.0124, 6.731, 16.12, 0.61, 4.01, 0.45},
          {547.67644, 0.9785, 0.158, 26, 0.7, 4.5, 1},         {552.02096, 0.184, 0.158, 26, 0.7, 4.5, 1},
          {556.935985, 497, 0.159, 30.86, 0.69, 4.552, 1},     {620.700807, 5.015, 2.391, 24.38, 0.71, 4.856, 0.68},
          {645.766085, 0.0067, 8.633, 18, 0.6, 4, 0.5},        {658.00528, 0.2732, 7.816, 32.1, 0.69, 4.14, 1},
          {752.033113, 243.4, 0.396, 30.86, 0.68, 4.352, 0.84}, {841.051732, 0.0134, 8.177, 15.9, 0.33, 5.76, 0.45},
          {859.965698, 0.1325, 8.055, 30.6, 0.68, 4.09, 0.84}, {899.303175, 0.0547, 7.914, 29.85, 0.68, 4.53, 0.9},
          {902.611085, 0.0386, 8.429, 28.65, 0.7, 5.1, 0.95},  {906.205957, 0.1836, 5.11, 24.08, 0.7, 4.7, 0.53},
          {916.171582, 8.4, 1.441, 26.73, 0.7, 5.15, 0.78},    {923.112692, 0.0079, 10.293, 29, 0.7, 5, 0.8},
          {970.315022, 9.009, 1.919, 25.5, 0.64, 4.94, 0.67},  {987.926764, 134.6, 0.257, 29.85, 0.68, 4.55, 0.9},
      }
{
    // Height profile of the layers, accumulated exactly as the path walk does so the cached
    // values are the ones it would compute.
    const size_t rows = oxygen_lines.size() + water_vapour_lines.size();
    // One block of 44 + 34 = 78 entries per layer, so 922 × 78 = 71,916 line terms in a single
    // flat array.
    layers.resize(LAYER_COUNT);
    layer_lines.resize(LAYER_COUNT * rows);
    double height = 0;
    for (unsigned long n = 1; n <= (unsigned long)LAYER_COUNT; n++)
    {
        // The thickness is added before sampling, so each layer takes its values from its upper
        // edge: layer 1 is sampled at 0.1 m, not at the ground.
        height += layer_thickness(n);
        Layer &layer = layers[n - 1];
        layer.temperature = get_temperature(height);
        layer.pressure = get_pressure(height);
        layer.water_vapour_pressure = get_water_vapour_pressure(height);
        layer.refractive_index = nh(layer.temperature, layer.pressure, layer.water_vapour_pressure);
        // The added term equals layer_thickness(n + 1), which puts this height at the top of the
        // following layer. For the last layer it looks about 1 km beyond the stack, to roughly
        // 101.5 km.
        double next = height + 0.0001 * std::exp((double)n / 100.0);
        layer.next_refractive_index = nh(get_temperature(next), get_pressure(next), get_water_vapour_pressure(next));

        // line_terms() takes its inputs from the current-layer fields, so they must be set before
        // the two loops below.
        temperature = layer.temperature;
        pressure = layer.pressure;
        water_vapour_pressure = layer.water_vapour_pressure;
        LineTerms *terms = &layer_lines[(n - 1) * rows];
        // Oxygen rows first, then water vapour, each in table order. layer_gamma() reads the block
        // back with a running pointer and depends on exactly this sequence.
        for (unsigned long i = 0; i < oxygen_lines.size(); i++)
            *terms++ = line_terms(i, OXYGEN);
        for (unsigned long i = 0; i < water_vapour_lines.size(); i++)
            *terms++ = line_terms(i, WATER_VAPOUR);
    }
    // Back to the state of no layer loaded. At zero temperature the spectroscopic methods would
    // divide by zero, so they need a layer in these fields first.
    temperature = pressure = water_vapour_pressure = 0;
}

// Thickness in km of layer n, counted from 1. It grows by about 1% per layer: 0.1 m for n = 1,
// 0.27 m for n = 101 and about 1 km for n = 922.
double AtmosphericGasesITU::layer_thickness(unsigned long n) { return 0.0001 * std::exp(((double)n - 1.0) / 100.0); }

double AtmosphericGasesITU::geometric_to_geopotential(double h) { return EARTH_RADIUS_KM * h / (EARTH_RADIUS_KM + h); }

// Exact inverse of the function above, for heights below EARTH_RADIUS_KM, where the denominator
// reaches zero.
double AtmosphericGasesITU::geopotential_to_geometric(double h) { return EARTH_RADIUS_KM * h / (EARTH_RADIUS_KM - h); }

// Piecewise profile whose limits are compared in geopotential height although h is geometric.
// Heights below ground return 0 rather than an extrapolated value. The pieces meet at their
// limits, for example 288.15 - 6.5 × 11 = 216.65 at 11 km.
double AtmosphericGasesITU::get_temperature(double h)
{
    double hp = geometric_to_geopotential(h);
    if (hp < 0)
        return 0;
    if (hp <= 11)
        return 288.15 - 6.5 * hp;
    if (hp <= 20)
        return 216.65;
    if (hp <= 32)
        return 216.65 + (hp - 20);
    if (hp <= 47)
        return 228.65 + 2.8 * (hp - 32);
    if (hp <= 51)
        return 270.65;
    if (hp <= 71)
        return 270.65 - 2.8 * (hp - 51);
    if (hp <= 84.852)
        return 214.65 - 2.0 * (hp - 71);
    // From here on the formulas use geometric h instead of hp.
    if (h <= 91)
        return 186.8673;
    // At 91 km x is 0 and the result is 263.1905 - 76.3232 = 186.8673, which joins the constant
    // piece. The root stays real up to about 110.9 km, above the highest point the layer walk
    // samples.
    double x = (h - 91) / 19.9429;
    return 263.1905 - 76.3232 * std::sqrt(1 - x * x);
}

// Uses the same height limits as get_temperature(). Pieces of constant temperature fall off
// exponentially; pieces with a gradient use a power law whose base is a temperature ratio and
// whose exponent is 34.1632 divided by the gradient, such as 34.1632 / 2.8 = 12.2011. A change to
// the temperature profile therefore has to be carried over here.
double AtmosphericGasesITU::get_pressure(double h)
{
    double hp = geometric_to_geopotential(h);
    if (hp < 0)
        return 0;
    if (hp <= 11)
        return 1013.25 * std::pow(288.15 / (288.15 - 6.5 * hp), -5.255876923076924);
    if (hp <= 20)
        return 226.3226 * std::exp(-34.1632 * (hp - 11) / 216.65);
    if (hp <= 32)
        return 54.7498 * std::pow(216.65 / (216.65 + (hp - 20)), 34.1632);
    if (hp <= 47)
        return 8.680422 * std::pow(228.65 / (228.65 + 2.8 * (hp - 32)), 12.201142857142859);
    if (hp <= 51)
        return 1.109106 * std::exp(-34.1632 * (hp - 47) / 270.65);
    if (hp <= 71)
        return 0.6694167 * std::pow(270.65 / (270.65 - 2.8 * (hp - 51)), -12.201142857142859);
    if (hp <= 84.852)
        return 0.03956649 * std::pow(214.65 / (214.65 - 2 * (hp - 71)), -17.0816);
    // Above 84.852 km geopotential, the logarithm of the pressure is a fourth-degree polynomial in
    // geometric height.
    return std::exp(95.571899 - 4.011801 * h + 0.06424731 * h * h - 0.000478966 * h * h * h + 1.340543e-6 * h * h * h * h);
}

// Decays the surface density with height and converts it to a pressure using the local
// temperature. A density of 7.5 at the ground gives 7.5 × 288.15 / 216.7 ≈ 9.97 hPa. Below ground
// the temperature is 0, so this is 0 too.
double AtmosphericGasesITU::get_water_vapour_pressure(double h)
{
    return surface_water_vapour_density * std::exp(-0.5 * h) * get_temperature(h) / 216.7;
}

const std::vector<double> &AtmosphericGasesITU::row(unsigned long line, atmo_element gas) const
{
    const auto &table = gas == OXYGEN ? oxygen_lines : water_vapour_lines;
    // Any value other than OXYGEN has already been bound to the water-vapour table, so this test
    // must come before a row is returned.
    if (gas != OXYGEN && gas != WATER_VAPOUR)
        throw std::runtime_error("Invalid atmosphere element!");
    if (line >= table.size())
        throw std::out_of_range("Spectral line " + std::to_string(line) + " does not exist (" + std::to_string(table.size()) + " lines)");
    return table[line];
}

// Computes the parts of a line that do not depend on frequency, from the current-layer fields. The
// temperature must be above zero. At 300 K theta is 1, so the exponential and the powers of theta
// drop out.
AtmosphericGasesITU::LineTerms AtmosphericGasesITU::line_terms(unsigned long line, atmo_element gas) const
{
    const std::vector<double> &r = row(line, gas);
    const double theta = 300.0 / temperature, p = pressure, e = water_vapour_pressure;
    LineTerms terms;
    if (gas == OXYGEN)
    {
        terms.strength = r[1] * 1e-7 * p * theta * theta * theta * std::exp(r[2] * (1 - theta));
        // r[4] is 0 in every oxygen row of the table, so the exponent works out as 0.8.
        terms.width = r[3] * 1e-4 * (p * std::pow(theta, 0.8 - r[4]) + 1.1 * e * theta);
        terms.mixing = (r[5] + r[6] * theta) * 1e-4 * (p + e) * std::pow(theta, 0.8);
    }
    else
    {
        terms.strength = r[1] * 0.1 * e * std::pow(theta, 3.5) * std::exp(r[2] * (1 - theta));
        terms.width = r[3] * 1e-4 * (p * std::pow(theta, r[4]) + r[5] * e * std::pow(theta, r[6]));
        // Without mixing, shape() reduces to two plain resonance terms.
        terms.mixing = 0;
    }
    return terms;
}

// Takes only the line frequency from the row; width and mixing come from terms, which may be
// freshly computed or cached. At the line centre without mixing, the first fraction is 1 / width
// and dominates for narrow lines.
double AtmosphericGasesITU::shape(const std::vector<double> &r, const LineTerms &terms) const
{
    const double f = frequency, f0 = r[0], df = terms.width, d = terms.mixing;
    const double below = f0 - f, above = f0 + f;
    return (f / f0) * ((df - d * below) / (below * below + df * df) + (df - d * above) / (above * above + df * df));
}

double AtmosphericGasesITU::S(unsigned long line, atmo_element gas) { return line_terms(line, gas).strength; }

// Recomputes the line terms on each call, as S() does, so it follows the current-layer fields.
double AtmosphericGasesITU::F(unsigned long line, atmo_element gas) { return shape(row(line, gas), line_terms(line, gas)); }

// The continuum depends on frequency as well as on the layer, so it is evaluated on each call and
// is not part of the cache.
double AtmosphericGasesITU::ND()
{
    const double f = frequency, p = pressure, e = water_vapour_pressure, theta = 300.0 / temperature;
    const double d = 5.6e-4 * (p + e) * std::pow(theta, 0.8);
    return f * p * theta * theta *
           (6.14e-5 / (d * (1 + (f / d) * (f / d))) + 1.4e-12 * p * std::pow(theta, 1.5) / (1 + 1.9e-5 * std::pow(f, 1.5)));
}

double AtmosphericGasesITU::N(atmo_element gas)
{
    if (gas != OXYGEN && gas != WATER_VAPOUR)
        throw std::runtime_error("Invalid atmosphere element!");
    const auto &table = gas == OXYGEN ? oxygen_lines : water_vapour_lines;
    double sum = 0;
    for (unsigned long i = 0; i < table.size(); i++)
    {
        LineTerms terms = line_terms(i, gas);
        sum += terms.strength * shape(table[i], terms);
    }
    // The dry continuum goes into the oxygen sum only, so gamma() counts it once.
    return gas == OXYGEN ? sum + ND() : sum;
}

double AtmosphericGasesITU::gamma() { return 0.182 * frequency * (N(OXYGEN) + N(WATER_VAPOUR)); }

// gamma() of a cached layer; the current-layer fields must already hold that layer.
double AtmosphericGasesITU::layer_gamma(size_t layer_index)
{
    const size_t rows = oxygen_lines.size() + water_vapour_lines.size();
    // Start of this layer's block: index 2 begins at entry 2 × 78 = 156.
    const LineTerms *terms = &layer_lines[layer_index * rows];
    double oxygen = 0, water = 0;
    for (const auto &r : oxygen_lines)
    {
        oxygen += terms->strength * shape(r, *terms);
        terms++;
    }
    for (const auto &r : water_vapour_lines)
    {
        water += terms->strength * shape(r, *terms);
        terms++;
    }
    // ND() reads the current-layer fields, not the cache, which is why they have to match
    // layer_index. The terms are added in the same order as in gamma().
    return 0.182 * frequency * (oxygen + ND() + water);
}

// Expects T in K and both pressures in hPa. With 288.15 K, 1013.25 hPa and 9.97 hPa of vapour the
// result is about 1.00032.
double AtmosphericGasesITU::nh(double T, double p, double e) { return 1 + 1e-6 * (77.6 * p / T + 72 * e / T + 375000 * e / (T * T)); }

// Solves the triangle with sides r, r + delta and a_prev by the law of cosines, giving the angle
// between ray and vertical at the outer side. A vertical ray has a_prev equal to delta, so x is -1
// and the angle 0.
double AtmosphericGasesITU::a(double a_prev, double r, double delta)
{
    double x = (-a_prev * a_prev - 2 * r * delta - delta * delta) / (2 * a_prev * r + 2 * a_prev * delta);
    // Rounding can push x just past ±1 for near-vertical rays, and acos would then return NaN.
    if (x < -1)
        x = -1;
    else if (x > 1)
        x = 1;
    return 3.141592653589793 - std::acos(x);
}

// Angle from the vertical, in radians. The current-layer fields must hold layer n, and r must
// already include delta, because next_height adds the thickness of layer n + 1 on top of it.
double AtmosphericGasesITU::beta(unsigned long n, double r, double delta, double a_prev)
{
    if (n == 1)
        return 1.5707963268 - elevation_angle;
    double exit_angle = a(a_prev, r - delta, layer_thickness(n - 1));
    double n_cur = nh(temperature, pressure, water_vapour_pressure);
    double next_height = (r - EARTH_RADIUS_KM) + 0.0001 * std::exp((double)n / 100.0);
    double n_next = nh(get_temperature(next_height), get_pressure(next_height), get_water_vapour_pressure(next_height));
    return std::asin(n_cur / n_next * std::sin(exit_angle));
}

// Positive root of the quadratic for the chord between radii r and r + delta. For a vertical ray
// the cosine is 1 and the path is simply delta.
double AtmosphericGasesITU::alpha(unsigned long n, double r, double delta, double a_prev)
{
    double b = beta(n, r, delta, a_prev);
    double c = std::cos(b);
    return -r * c + 0.5 * std::sqrt(4 * r * r * c * c + 8 * r * delta + 4 * delta * delta);
}

// Overwrites the current-layer fields and leaves the top layer in them, so one object must not be
// evaluated from two threads at once.
double AtmosphericGasesITU::get_attenuation()
{
    // Written as a negated range so that a NaN frequency, which fails every comparison, also
    // throws.
    if (!(frequency > 0 && frequency <= 1000))
        throw std::domain_error("Gaseous attenuation is modelled from above 0 to 1000 GHz, got " + std::to_string(frequency) + " GHz");
    // NaN would pass the elevation test below unnoticed and make every path NaN.
    if (std::isnan(elevation_angle))
        throw std::domain_error("Gaseous attenuation needs an elevation angle, got NaN");
    if (elevation_angle < ONE_DEGREE)
        return 0;

    double total = 0, a_prev = 0, r = EARTH_RADIUS_KM;
    for (unsigned long n = 1; n <= (unsigned long)LAYER_COUNT; n++)
    {
        const double delta = layer_thickness(n);
        // r grows before it is used, as beta() and alpha() expect of their callers.
        r += delta;
        const Layer &layer = layers[n - 1];
        temperature = layer.temperature;
        pressure = layer.pressure;
        water_vapour_pressure = layer.water_vapour_pressure;

        // alpha() with the layer's refractive indices taken from the cache
        double b;
        // The first layer has no previous path to derive an angle from, so it starts from the
        // elevation: 30° gives b = 60° and a path of about 0.2 m through the 0.1 m layer.
        if (n == 1)
            b = 1.5707963268 - elevation_angle;
        else
            b = std::asin(layer.refractive_index / layer.next_refractive_index * std::sin(a(a_prev, r - delta, layer_thickness(n - 1))));
        double c = std::cos(b);
        double path = -r * c + 0.5 * std::sqrt(4 * r * r * c * c + 8 * r * delta + 4 * delta * delta);

        double contribution = layer_gamma(n - 1) * path;
        // A refraction argument above 1 makes asin return NaN. Skipping it keeps the loss summed
        // so far from being lost.
        if (!std::isnan(contribution))
            total += contribution;
        a_prev = path;
    }
    return total;
}
