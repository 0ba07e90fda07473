#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "libs/predict/decimal_text.h"
#include "libs/predict/predict.h"
#include "libs/predict/sgp4_model.h"

namespace
{
    constexpr double PI = 3.14159265358979323846;
    constexpr double DEG_TO_RAD = PI / 180.0;
    constexpr double MINUTES_PER_DAY = 1440.0;

    // Columns `first` to `last` (1-based, inclusive) with every blank removed. Columns past
    // the end of the line read as blanks.
    std::string field(const char *line, size_t length, int first, int last)
    {
        std::string out;
        for (int c = first; c <= last; c++)
        {
            size_t i = (size_t)(c - 1);
            if (i >= length)
                break;
            char ch = line[i];
            if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n')
                out += ch;
        }
        return out;
    }

    bool toLong(const std::string &text, long &value, long low, long high)
    {
        if (text.empty())
            return false;
        for (size_t i = 0; i < text.size(); i++)
            if (!((text[i] >= '0' && text[i] <= '9') || (i == 0 && (text[i] == '-' || text[i] == '+'))))
                return false;
        errno = 0;
        char *end = nullptr;
        long v = std::strtol(text.c_str(), &end, 10);
        if (errno == ERANGE || v < low || v > high || end == text.c_str())
            return false;
        value = v;
        return true;
    }

    // Fields that may be left blank in real element sets read as zero.
    bool optionalLong(const std::string &text, long &value, long low, long high)
    {
        if (text.empty())
        {
            value = 0;
            return true;
        }
        return toLong(text, value, low, high);
    }

    // The assumed-decimal exponent form "SMMMMMSE": sign, five mantissa digits read as
    // 0.MMMMM, and a signed one-digit power of ten. A blank field is zero.
    bool exponentField(const char *line, size_t length, int first, double &value)
    {
        std::string mantissa = field(line, length, first, first + 5);
        std::string exponent = field(line, length, first + 6, first + 7);
        if (mantissa.empty() && exponent.empty())
        {
            value = 0.0;
            return true;
        }
        bool negative = false;
        if (!mantissa.empty() && (mantissa[0] == '-' || mantissa[0] == '+'))
        {
            negative = mantissa[0] == '-';
            mantissa.erase(0, 1);
        }
        long digits = 0, power = 0;
        if (!toLong(mantissa, digits, 0, 99999) || mantissa.size() > 5)
            return false;
        if (exponent.empty())
            exponent = "0";
        if (!toLong(exponent, power, -9, 9))
            return false;
        // Fewer than five digits after blank removal still mean 0.DDDDD in their columns.
        double m = (double)digits / std::pow(10.0, (double)mantissa.size());
        value = (negative ? -m : m) * std::pow(10.0, (double)power);
        return true;
    }

    // Julian date of 00:00 UTC on 1 January of `year` (proleptic Gregorian, 1901-2099 exact).
    double julianDateOfNewYear(int year)
    {
        long y = year - 1;
        // Days from 0001-01-01 to year-01-01, then the Julian date of 0001-01-01 00:00.
        long days = y * 365 + y / 4 - y / 100 + y / 400;
        return 1721425.5 + (double)days;
    }
} // namespace

bool predict_parse_decimal(const std::string &text, double &value, bool allow_exponent)
{
    if (text.empty())
        return false;
    // strtod also accepts hexadecimal and "inf"/"nan" spellings the formats never have.
    for (char ch : text)
        if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '+' || (allow_exponent && (ch == 'e' || ch == 'E'))))
            return false;
    const char *start = text.c_str();
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(start, &end);
    if (end != start + text.size() || errno == ERANGE || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

predict_orbital_elements_t *predict_parse_tle(const char *tle_line_1, const char *tle_line_2)
{
    if (tle_line_1 == nullptr || tle_line_2 == nullptr)
        return nullptr;
    size_t n1 = std::strlen(tle_line_1);
    size_t n2 = std::strlen(tle_line_2);
    const char *l1 = tle_line_1;
    const char *l2 = tle_line_2;

    // Every field up to B* on line 1 and up to the mean motion on line 2 must be present;
    // the element and revolution numbers may be missing from old sets.
    if (n1 < 61 || n2 < 63)
        return nullptr;

    predict_orbital_elements_t e{};
    long number = 0;
    if (!toLong(field(l2, n2, 3, 7), number, 0, 99999) && !toLong(field(l1, n1, 3, 7), number, 0, 99999))
        return nullptr;
    e.satellite_number = (int)number;

    std::string designator = field(l1, n1, 10, 17);
    std::strncpy(e.designator, designator.c_str(), 8);
    e.designator[8] = '\0';

    long year = 0;
    if (!toLong(field(l1, n1, 19, 20), year, 0, 99))
        return nullptr;
    e.epoch_year = (int)year;
    if (!predict_parse_decimal(field(l1, n1, 21, 32), e.epoch_day, false) || e.epoch_day < 0.0 || e.epoch_day >= 367.0)
        return nullptr;

    std::string ndot = field(l1, n1, 34, 43);
    if (ndot.empty())
        e.derivative_mean_motion = 0.0;
    else if (!predict_parse_decimal(ndot, e.derivative_mean_motion, false))
        return nullptr;
    if (!exponentField(l1, n1, 45, e.second_derivative_mean_motion))
        return nullptr;
    if (!exponentField(l1, n1, 54, e.bstar_drag_term))
        return nullptr;
    if (!optionalLong(field(l1, n1, 65, 68), number, 0, 9999))
        return nullptr;
    e.element_number = number;

    if (!predict_parse_decimal(field(l2, n2, 9, 16), e.inclination, false) ||
        !predict_parse_decimal(field(l2, n2, 18, 25), e.right_ascension, false) ||
        !predict_parse_decimal(field(l2, n2, 35, 42), e.argument_of_perigee, false) ||
        !predict_parse_decimal(field(l2, n2, 44, 51), e.mean_anomaly, false) ||
        !predict_parse_decimal(field(l2, n2, 53, 63), e.mean_motion, false))
        return nullptr;
    std::string ecc = field(l2, n2, 27, 33);
    long ecc_digits = 0;
    if (!toLong(ecc, ecc_digits, 0, 9999999) || ecc[0] == '-' || ecc[0] == '+')
        return nullptr;
    e.eccentricity = std::strtod(("0." + ecc).c_str(), nullptr);
    if (!optionalLong(field(l2, n2, 64, 68), number, 0, 99999))
        return nullptr;
    e.revolutions_at_epoch = (int)number;

    if (e.mean_motion <= 0.0)
        return nullptr;

    // Two-digit years: 57 to 99 are 1957 to 1999, 00 to 56 are 2000 to 2056.
    int full_year = e.epoch_year < 57 ? 2000 + e.epoch_year : 1900 + e.epoch_year;
    double new_year = julianDateOfNewYear(full_year);
    // Day 1.0 is 1 January 00:00. The whole-day offsets are exact in double.
    e.epoch = (new_year - PREDICT_JULIAN_OFFSET - 1.0) + e.epoch_day;

    predict_model::Sgp4Elements m{};
    m.epoch_days_1950 = (new_year - 2433281.5 - 1.0) + e.epoch_day;
    m.bstar = e.bstar_drag_term;
    m.ecco = e.eccentricity;
    m.argpo = e.argument_of_perigee * DEG_TO_RAD;
    m.inclo = e.inclination * DEG_TO_RAD;
    m.mo = e.mean_anomaly * DEG_TO_RAD;
    m.nodeo = e.right_ascension * DEG_TO_RAD;
    m.no_kozai = e.mean_motion * 2.0 * PI / MINUTES_PER_DAY;

    auto *state = new (std::nothrow) predict_sgp4_state;
    if (state == nullptr)
        return nullptr;
    e.initialisation_error = predict_model::initialise(m, *state);
    e.deep_space = state->deep_space ? 1 : 0;
    e.propagator = state;

    auto *out = new (std::nothrow) predict_orbital_elements_t(e);
    if (out == nullptr)
    {
        delete state;
        return nullptr;
    }
    return out;
}

void predict_destroy_orbital_elements(predict_orbital_elements_t *orbital_elements)
{
    if (orbital_elements == nullptr)
        return;
    delete orbital_elements->propagator;
    delete orbital_elements;
}

bool predict_is_deep_space(const predict_orbital_elements_t *orbital_elements)
{
    return orbital_elements != nullptr && orbital_elements->deep_space != 0;
}

bool predict_is_geosynchronous(const predict_orbital_elements_t *m)
{
    // Period within about a tenth of a sidereal day, nearly circular and not far from the
    // equator: such a satellite stays over one region and has no passes to search.
    return m != nullptr && m->mean_motion >= 0.9 && m->mean_motion <= 1.1 && m->eccentricity < 0.2 && m->inclination < 70.0;
}

int predict_sgp4_minutes(const predict_orbital_elements_t *m, double minutes_since_epoch, double position[3], double velocity[3])
{
    if (m == nullptr || m->propagator == nullptr)
        return PREDICT_SGP4_BAD_MEAN_ELEMENTS;
    return predict_model::propagate(*m->propagator, minutes_since_epoch, position, velocity);
}

int predict_orbit(const predict_orbital_elements_t *m, struct predict_position *orbit, predict_julian_date_t time)
{
    orbit->time = time;
    if (m == nullptr)
    {
        orbit->decayed = PREDICT_SGP4_BAD_MEAN_ELEMENTS;
        return orbit->decayed;
    }
    double tsince = (time - m->epoch) * MINUTES_PER_DAY;
    int error = predict_sgp4_minutes(m, tsince, orbit->position, orbit->velocity);
    orbit->decayed = error;
    if (error != 0 && error != PREDICT_SGP4_DECAYED)
    {
        // The model stopped before it had a state: say so in every number rather than
        // leave an earlier one behind.
        for (int i = 0; i < 3; i++)
            orbit->position[i] = orbit->velocity[i] = std::nan("");
    }

    geodetic_t g{};
    Calculate_LatLonAlt(time, orbit->position, &g);
    orbit->latitude = g.lat;
    orbit->longitude = g.lon;
    orbit->altitude = g.alt;

    // Diameter of the circle on the ground from which the satellite is above the horizon.
    const double earth_radius_km = 6378.137;
    double ratio = earth_radius_km / (earth_radius_km + (g.alt > 0.0 ? g.alt : 0.0));
    orbit->footprint = 2.0 * earth_radius_km * std::acos(ratio);

    double age_days = time - m->epoch;
    double orbits = m->mean_motion * age_days + (m->mean_anomaly + m->argument_of_perigee) / 360.0;
    // Elements of a damaged set can give a count no long holds.
    orbit->revolutions = std::fabs(orbits) < 1e18 ? (long)std::floor(orbits) + m->revolutions_at_epoch : m->revolutions_at_epoch;
    return error;
}
