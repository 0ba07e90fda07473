#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/logger.h"
#include "db/elements/kepler_utils.h"
#include "libs/predict/decimal_text.h"

namespace corvane
{
    namespace
    {
        // The fifteen OMM columns that carry a KeplerData field.
        enum Column
        {
            OBJECT_NAME,
            OBJECT_ID,
            EPOCH,
            MEAN_MOTION,
            ECCENTRICITY,
            INCLINATION,
            RA_OF_ASC_NODE,
            ARG_OF_PERICENTER,
            MEAN_ANOMALY,
            NORAD_CAT_ID,
            ELEMENT_SET_NO,
            REV_AT_EPOCH,
            BSTAR,
            MEAN_MOTION_DOT,
            MEAN_MOTION_DDOT,
            COLUMN_COUNT
        };

        const std::array<const char *, COLUMN_COUNT> KEYWORDS = {
            "OBJECT_NAME", "OBJECT_ID", "EPOCH", "MEAN_MOTION", "ECCENTRICITY", "INCLINATION", "RA_OF_ASC_NODE",
            "ARG_OF_PERICENTER", "MEAN_ANOMALY", "NORAD_CAT_ID", "ELEMENT_SET_NO", "REV_AT_EPOCH", "BSTAR",
            "MEAN_MOTION_DOT", "MEAN_MOTION_DDOT",
        };

        // Field index of each column; the standard order when a document has no header.
        using ColumnMap = std::array<int, COLUMN_COUNT>;
        const ColumnMap STANDARD_ORDER = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16};

        // Splits one line into fields: commas separate, a field in double quotes may hold
        // commas and doubled quotes. Nothing when the quoting is broken.
        std::optional<std::vector<std::string>> splitCsvLine(const std::string &line)
        {
            std::vector<std::string> fields;
            std::string current;
            size_t i = 0;
            for (;;)
            {
                current.clear();
                // Blanks before an opening quote are allowed.
                size_t j = i;
                while (j < line.size() && (line[j] == ' ' || line[j] == '\t'))
                    j++;
                if (j < line.size() && line[j] == '"')
                {
                    i = j + 1;
                    bool closed = false;
                    while (i < line.size())
                    {
                        if (line[i] == '"')
                        {
                            if (i + 1 < line.size() && line[i + 1] == '"')
                            {
                                current += '"';
                                i += 2;
                                continue;
                            }
                            closed = true;
                            i++;
                            break;
                        }
                        current += line[i++];
                    }
                    if (!closed)
                        return std::nullopt;
                    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                        i++;
                    if (i < line.size() && line[i] != ',')
                        return std::nullopt; // text after the closing quote
                }
                else
                {
                    while (i < line.size() && line[i] != ',')
                    {
                        if (line[i] == '"')
                            return std::nullopt; // a stray quote inside an unquoted field
                        current += line[i++];
                    }
                }
                fields.push_back(current);
                if (i >= line.size())
                    break;
                i++; // the comma
            }
            return fields;
        }

        std::string trim(const std::string &s)
        {
            const char *blank = " \t";
            size_t a = s.find_first_not_of(blank);
            if (a == std::string::npos)
                return "";
            size_t b = s.find_last_not_of(blank);
            return s.substr(a, b - a + 1);
        }

        // The whole field (blanks around it aside) must be one finite decimal number.
        bool wholeNumber(const std::string &field, double &value) { return predict_parse_decimal(trim(field), value, true); }

        bool parseDigits(const std::string &s, size_t &pos, int count, int &value)
        {
            value = 0;
            for (int i = 0; i < count; i++, pos++)
            {
                if (pos >= s.size() || s[pos] < '0' || s[pos] > '9')
                    return false;
                value = value * 10 + (s[pos] - '0');
            }
            return true;
        }

        bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

        int daysInMonth(int y, int m)
        {
            static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            return m == 2 && isLeap(y) ? 29 : days[m - 1];
        }

        // "YYYY-MM-DDThh:mm:ss[.fff][Z]" or the day-of-year form "YYYY-DDDThh:mm:ss[.fff][Z]".
        bool parseEpoch(const std::string &field, double &unix_seconds)
        {
            std::string s = trim(field);
            if (!s.empty() && s.back() == 'Z')
                s.pop_back();
            size_t pos = 0;
            int year, month = 1, day = 1, hour, minute, whole_seconds;
            if (!parseDigits(s, pos, 4, year) || pos >= s.size() || s[pos++] != '-')
                return false;
            size_t t = s.find('T', pos);
            if (t == std::string::npos)
                return false;
            if (t - pos == 3)
            {
                int day_of_year;
                if (!parseDigits(s, pos, 3, day_of_year) || day_of_year < 1 || day_of_year > (isLeap(year) ? 366 : 365))
                    return false;
                day = day_of_year;
            }
            else
            {
                if (!parseDigits(s, pos, 2, month) || month < 1 || month > 12 || s[pos++] != '-' ||
                    !parseDigits(s, pos, 2, day) || day < 1 || day > daysInMonth(year, month))
                    return false;
            }
            if (pos >= s.size() || s[pos++] != 'T')
                return false;
            if (!parseDigits(s, pos, 2, hour) || hour > 23 || pos >= s.size() || s[pos++] != ':' ||
                !parseDigits(s, pos, 2, minute) || minute > 59 || pos >= s.size() || s[pos++] != ':' ||
                !parseDigits(s, pos, 2, whole_seconds) || whole_seconds > 60)
                return false;
            double fraction = 0.0;
            if (pos < s.size())
            {
                if (s[pos] != '.' || pos + 1 >= s.size())
                    return false;
                double scale = 0.1;
                for (pos++; pos < s.size(); pos++, scale *= 0.1)
                {
                    if (s[pos] < '0' || s[pos] > '9')
                        return false;
                    fraction += (s[pos] - '0') * scale;
                }
            }
            // Day-of-year dates count days from 1 January.
            unix_seconds = utcFromCalendar(year, month, 1, hour, minute, whole_seconds + fraction) + (day - 1) * 86400.0;
            return true;
        }

        bool inRange(double v, double low, double high) { return v >= low && v <= high; }

        // Converts one data line; the record is only written when every field passes.
        bool convertFields(const std::vector<std::string> &fields, const ColumnMap &map, KeplerData &record)
        {
            for (int index : map)
                if (index < 0 || index >= (int)fields.size())
                    return false;
            auto f = [&](Column c) -> const std::string & { return fields[map[c]]; };

            KeplerData k;
            k.name = f(OBJECT_NAME);
            k.designator = f(OBJECT_ID);
            if (!parseEpoch(f(EPOCH), k.epoch))
                return false;

            double norad, element_set, revolutions;
            if (!wholeNumber(f(MEAN_MOTION), k.mean_motion) || !wholeNumber(f(ECCENTRICITY), k.eccentricity) ||
                !wholeNumber(f(INCLINATION), k.inclination) || !wholeNumber(f(RA_OF_ASC_NODE), k.right_ascension) ||
                !wholeNumber(f(ARG_OF_PERICENTER), k.argument_of_perigee) || !wholeNumber(f(MEAN_ANOMALY), k.mean_anomaly) ||
                !wholeNumber(f(NORAD_CAT_ID), norad) || !wholeNumber(f(ELEMENT_SET_NO), element_set) ||
                !wholeNumber(f(REV_AT_EPOCH), revolutions) || !wholeNumber(f(BSTAR), k.bstar_drag_term) ||
                !wholeNumber(f(MEAN_MOTION_DOT), k.derivative_mean_motion) ||
                !wholeNumber(f(MEAN_MOTION_DDOT), k.second_derivative_mean_motion))
                return false;

            // Values an orbit can have and the element-set columns can hold; anything else is
            // a broken or shifted line.
            if (!(k.mean_motion > 0.0 && k.mean_motion < 20.0) || !inRange(k.eccentricity, 0.0, 0.9999999) ||
                !inRange(k.inclination, 0.0, 180.0) || !inRange(k.right_ascension, 0.0, 360.0) ||
                !inRange(k.argument_of_perigee, 0.0, 360.0) || !inRange(k.mean_anomaly, 0.0, 360.0) ||
                !inRange(norad, 1.0, (double)INT32_MAX) || !inRange(element_set, 0.0, 9.2e18) ||
                !inRange(revolutions, 0.0, (double)INT32_MAX) || !(std::fabs(k.bstar_drag_term) < 1.0) ||
                !(std::fabs(k.derivative_mean_motion) < 1.0) || !(std::fabs(k.second_derivative_mean_motion) < 1.0))
                return false;
            if (trim(k.name).empty() && trim(k.designator).empty())
                return false;

            k.satellite_number = (int32_t)norad;
            k.element_number = (int64_t)element_set;
            k.revolutions_at_epoch = (int32_t)revolutions;
            record = k;
            return true;
        }

        std::string stripLineEnd(std::string line)
        {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            return line;
        }

        bool isHeader(const std::vector<std::string> &fields)
        {
            for (const auto &field : fields)
            {
                std::string t = trim(field);
                if (t == "OBJECT_NAME" || t == "EPOCH" || t == "MEAN_MOTION" || t == "NORAD_CAT_ID")
                    return true;
            }
            return false;
        }

        // Column positions named by a header line; nothing when a needed keyword is missing.
        std::optional<ColumnMap> mapFromHeader(const std::vector<std::string> &fields)
        {
            ColumnMap map;
            map.fill(-1);
            for (int i = 0; i < (int)fields.size(); i++)
            {
                std::string t = trim(fields[i]);
                for (int c = 0; c < COLUMN_COUNT; c++)
                    if (t == KEYWORDS[c])
                    {
                        if (map[c] != -1)
                            return std::nullopt; // a keyword twice makes the columns ambiguous
                        map[c] = i;
                    }
            }
            for (int index : map)
                if (index < 0)
                    return std::nullopt;
            return map;
        }
    } // namespace

    bool ccsdsOmmToKepler(std::string line, KeplerData &record)
    {
        auto fields = splitCsvLine(stripLineEnd(line));
        if (!fields || fields->size() < 17 || isHeader(*fields))
            return false;
        return convertFields(*fields, STANDARD_ORDER, record);
    }

    std::vector<KeplerData> parseCcsdsOmmFile(std::string text)
    {
        std::vector<KeplerData> result;
        int counted = 0;
        int refused = 0;
        std::optional<ColumnMap> map = STANDARD_ORDER;
        bool header_broken = false;

        size_t start = 0;
        while (start <= text.size())
        {
            size_t end = text.find('\n', start);
            std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? text.size() + 1 : end + 1;

            if (line.find_first_not_of(" \t\r\n") == std::string::npos)
                continue;
            counted++;

            auto fields = splitCsvLine(stripLineEnd(line));
            if (!fields)
            {
                refused++;
                continue;
            }
            if (isHeader(*fields))
            {
                map = mapFromHeader(*fields);
                header_broken = !map.has_value();
                continue;
            }
            KeplerData record;
            if (map && (map != STANDARD_ORDER || fields->size() >= 17) && convertFields(*fields, *map, record))
                result.push_back(record);
            else
                refused++;
        }

        if (header_broken)
            logger->warn("OMM header lacks a needed column; its lines were refused");
        if (result.empty() && counted > 0)
            logger->warn("Parsed no valid Kepler out of %d OMM lines! The feed format may have changed.", counted);
        else if (refused > 0)
            logger->debug("Refused %d malformed OMM lines", refused);
        return result;
    }
} // namespace corvane
