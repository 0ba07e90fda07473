#include "db/elements/kepler_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "core/exception.h"
#include "libs/predict/predict.h"

namespace corvane
{
    namespace
    {
        // Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's algorithm).
        int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
        {
            y -= m <= 2;
            const int64_t era = (y >= 0 ? y : y - 399) / 400;
            const unsigned yoe = (unsigned)(y - era * 400);
            const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
            const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
            return era * 146097 + (int64_t)doe - 719468;
        }

        int utcYearOf(double unix_seconds)
        {
            time_t t = (time_t)std::floor(unix_seconds);
            struct tm parts
            {
            };
            gmtime_r(&t, &parts);
            return parts.tm_year + 1900;
        }

        // Two-digit epoch years follow the published pivot: 57 to 99 are 1957 to 1999,
        // 00 to 56 are 2000 to 2056.
        int fullYearOfTwoDigits(int two_digits)
        {
            return two_digits < 57 ? 2000 + two_digits : 1900 + two_digits;
        }

        std::string tleDesignator(const std::string &designator)
        {
            std::string out;
            // OMM form: four-digit year, hyphen, launch number, piece ("1998-067A").
            if (designator.size() >= 9 && designator.size() <= 11 && designator[4] == '-')
                out = designator.substr(2, 2) + designator.substr(5);
            else
                out = designator;
            out.resize(8, ' ');
            return out;
        }

        std::string withChecksum(const std::string &line)
        {
            return line + (char)('0' + tleLineChecksum(line + "0"));
        }
    } // namespace

    double utcFromCalendar(int year, int month, int day, int hour, int minute, double second)
    {
        return (double)daysFromCivil(year, (unsigned)month, (unsigned)day) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
    }

    template <typename T>
    std::string strL(T value, int width, bool drop_leading_zero_point)
    {
        std::string text;
        if constexpr (std::is_floating_point_v<T>)
        {
            std::ostringstream out;
            out << std::fixed << std::setprecision(30) << value;
            text = out.str();
        }
        else
        {
            text = std::to_string(value);
        }

        if (text.size() > 2 && text.compare(0, 2, "0.") == 0)
            text = drop_leading_zero_point ? text.substr(2) : text.substr(1);
        if (text.size() > 3 && text.compare(0, 3, "-0.") == 0)
            text = drop_leading_zero_point ? "-" + text.substr(3) : "-" + text.substr(2);

        if ((int)text.size() > width)
            text.resize(width > 0 ? width : 0);
        else if ((int)text.size() < width)
            text.insert(0, width - text.size(), ' ');
        return text;
    }

    template std::string strL<long>(long, int, bool);
    template std::string strL<double>(double, int, bool);
    template std::string strL<int>(int, int, bool);

    std::string strLE(double value, int width)
    {
        const int digits = width - 3; // mantissa digits after the assumed point
        if (value == 0.0)
            return std::string(width - 2, '0') + "-0";
        if (!(value < 1.0) || !(value > -1.0))
            throw TESSARY_ERROR("Error, value must be below 1!");

        // The shortest exact decimal form first: n decimals make the value whole.
        for (int n = 0; n <= width + 6; n++)
        {
            double scaled = std::pow(10.0, n) * value;
            if (std::fmod(scaled, 1.0) != 0.0)
                continue;
            int e = n - digits;
            if (std::fabs(scaled) > 2147483647.0)
                break;
            long k = (long)scaled;
            std::string k_text = std::to_string(k);
            std::string e_text = std::to_string(e);
            // Taken only where the columns hold it exactly and every reader takes it: a
            // full mantissa (a positive one may spill one digit into the sign column).
            long magnitude = k < 0 ? -k : k;
            bool full = magnitude >= (long)std::pow(10.0, digits - 1);
            if (e >= 0 && e <= 9 && (int)k_text.size() <= width - 2 && full)
            {
                int mantissa_width = width - 1 - (int)e_text.size();
                if ((int)k_text.size() < mantissa_width)
                    k_text.insert(0, mantissa_width - k_text.size(), ' ');
                return k_text + "-" + e_text;
            }
            break;
        }

        // Otherwise the nearest value with a normalised mantissa (0.1 <= m < 1).
        double magnitude = std::fabs(value);
        long limit = (long)std::llround(std::pow(10.0, digits));
        long mantissa = 0;
        int e = 0;
        for (; e <= 9; e++)
        {
            mantissa = (long)std::llround(magnitude * std::pow(10.0, digits + e));
            if (mantissa >= limit / 10)
                break;
        }
        if (e > 9)
            e = 9;
        if (mantissa >= limit)
        {
            // Rounding carried into a new digit.
            mantissa /= 10;
            e -= 1;
            if (e < 0)
            {
                e = 0;
                mantissa = limit - 1;
            }
        }
        if (mantissa == 0)
            return std::string(width - 2, '0') + "-0";
        std::ostringstream out;
        out << (value < 0 ? '-' : ' ') << std::setw(digits) << std::setfill('0') << mantissa << '-' << e;
        return out.str();
    }

    namespace
    {
        // printf into a string of exactly the width the format gives.
        template <typename... Args>
        std::string format(const char *fmt, Args... args)
        {
            char buf[64];
            int n = std::snprintf(buf, sizeof(buf), fmt, args...);
            return std::string(buf, n > 0 ? (size_t)n : 0);
        }

        // A value in the columns of the published layout: rounded to the column's last
        // decimal, blank-padded on the left, never wider than the field.
        std::string fixedColumn(double value, int width, int decimals, double low, double high)
        {
            if (!(value >= low))
                value = low;
            if (!(value <= high))
                value = high;
            return format("%*.*f", width, decimals, value);
        }

        // Assumed-decimal exponent field "SMMMMM-E": sign column, five mantissa digits with
        // a normalised mantissa (0.1 <= m < 1) and the power of ten.
        std::string exponentColumn(double value)
        {
            std::string text = strLE(value, 8);
            if (value == 0.0)
                return " 00000-0";
            // strLE keeps its shortest exact form when it has a full five-digit mantissa; a
            // six-digit one would spill into the sign column, which readers refuse.
            if (text[0] != ' ' && text[0] != '-')
            {
                double magnitude = std::fabs(value);
                int e = 0;
                long mantissa = 0;
                for (; e <= 9; e++)
                {
                    mantissa = std::llround(magnitude * std::pow(10.0, 5 + e));
                    if (mantissa >= 10000)
                        break;
                }
                if (mantissa >= 100000)
                {
                    mantissa /= 10;
                    e = std::max(0, e - 1);
                }
                text = format("%c%05ld-%d", value < 0 ? '-' : ' ', mantissa, std::min(e, 9));
            }
            return text;
        }

        // First derivative of the mean motion: sign column and eight decimals after the point.
        std::string derivativeColumn(double value)
        {
            if (!(value < 1.0) || !(value > -1.0))
                throw TESSARY_ERROR("Error, value must be below 1!");
            long digits = std::llround(std::fabs(value) * 1e8);
            if (digits > 99999999)
                digits = 99999999;
            return format("%c.%08ld", value < 0 && digits != 0 ? '-' : ' ', digits);
        }
    } // namespace

    TLE keplerToTle(KeplerData record)
    {
        TLE set;
        set.name = record.name;
        set.norad = record.satellite_number;
        set.epoch = record.epoch > 0.0 ? (uint64_t)record.epoch : 0;

        int catalogue = std::max(0, std::min(record.satellite_number, 99999));
        int year = utcYearOf(record.epoch);
        double day_zero = utcFromCalendar(year, 1, 1, 0, 0, 0.0) - 86400.0;
        double epoch_day = (record.epoch - day_zero) / 86400.0;
        // Readers take two-digit years 57 to 99 as 1957 to 1999 and 00 to 56 as 2000 to 2056.
        int year_field = ((year % 100) + 100) % 100;
        long element_number = (long)(record.element_number % 10000);
        if (element_number < 0)
            element_number = 0;
        long revolutions = record.revolutions_at_epoch % 100000;
        if (revolutions < 0)
            revolutions = 0;
        long eccentricity = std::llround(record.eccentricity * 1e7);
        eccentricity = std::max(0L, std::min(eccentricity, 9999999L));

        // The published layout, which every element set reader takes: zero-padded catalogue
        // number and epoch, fixed decimal points, values rounded to their last column.
        std::string line1 = "1 " + format("%05d", catalogue) + "U " + tleDesignator(record.designator) + " " +
                            format("%02d", year_field) + format("%012.8f", epoch_day) + " " +
                            derivativeColumn(record.derivative_mean_motion) + " " +
                            exponentColumn(record.second_derivative_mean_motion) + " " +
                            exponentColumn(record.bstar_drag_term) + " 0 " + format("%4ld", element_number);
        std::string line2 = "2 " + format("%05d", catalogue) + " " + fixedColumn(record.inclination, 8, 4, 0.0, 180.0) + " " +
                            fixedColumn(record.right_ascension, 8, 4, 0.0, 360.0) + " " + format("%07ld", eccentricity) + " " +
                            fixedColumn(record.argument_of_perigee, 8, 4, 0.0, 360.0) + " " +
                            fixedColumn(record.mean_anomaly, 8, 4, 0.0, 360.0) + " " +
                            fixedColumn(record.mean_motion, 11, 8, 0.0, 99.99999999) + format("%5ld", revolutions);
        set.line1 = withChecksum(line1);
        set.line2 = withChecksum(line2);
        return set;
    }

    bool tleToKepler(TLE set, KeplerData &record)
    {
        predict_orbital_elements_t *el = predict_parse_tle(set.line1.c_str(), set.line2.c_str());
        if (el == nullptr)
            return false;
        KeplerData k;
        k.satellite_number = el->satellite_number;
        k.element_number = el->element_number;
        k.name = set.name;
        k.designator = el->designator;
        int year = fullYearOfTwoDigits(el->epoch_year);
        k.epoch = utcFromCalendar(year, 1, 1, 0, 0, 0.0) - 86400.0 + el->epoch_day * 86400.0;
        k.inclination = el->inclination;
        k.right_ascension = el->right_ascension;
        k.eccentricity = el->eccentricity;
        k.argument_of_perigee = el->argument_of_perigee;
        k.mean_anomaly = el->mean_anomaly;
        k.mean_motion = el->mean_motion;
        k.derivative_mean_motion = el->derivative_mean_motion;
        k.second_derivative_mean_motion = el->second_derivative_mean_motion;
        k.bstar_drag_term = el->bstar_drag_term;
        k.revolutions_at_epoch = el->revolutions_at_epoch;
        predict_destroy_orbital_elements(el);
        record = k;
        return true;
    }
} // namespace corvane
