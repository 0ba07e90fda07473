#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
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
        using ColumnMap = std::array<size_t, COLUMN_COUNT>;
        const ColumnMap STANDARD_ORDER = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16};
        constexpr size_t UNMAPPED = SIZE_MAX;

        // One field of a line as the text holds it: between its quotes when quoted (a doubled
        // quote still doubled), otherwise whole.
        struct RawField
        {
            std::string_view text;
            bool quoted = false;
        };

        std::string fieldText(const RawField &field)
        {
            if (!field.quoted)
                return std::string(field.text);
            std::string text;
            text.reserve(field.text.size());
            for (size_t i = 0; i < field.text.size(); i++)
            {
                text += field.text[i];
                if (field.text[i] == '"')
                    i++; // the second of a doubled quote
            }
            return text;
        }

        // Hands every field of one line to `see(index, field)` in turn without keeping any,
        // so that a line of millions of commas costs no more than its own text: commas
        // separate, a field in double quotes may hold commas and doubled quotes. False, at the
        // first fault, when the quoting is broken.
        template <typename See>
        bool forEachField(std::string_view line, See &&see)
        {
            size_t i = 0;
            // Every field but the last ends at a comma: a line has at most one field more than
            // it has characters.
            for (size_t index = 0; index <= line.size(); index++)
            {
                RawField field;
                // Blanks before an opening quote are allowed.
                size_t j = i;
                while (j < line.size() && (line[j] == ' ' || line[j] == '\t'))
                    j++;
                if (j < line.size() && line[j] == '"')
                {
                    const size_t open = j + 1;
                    bool closed = false;
                    for (i = open; i < line.size(); i++)
                    {
                        if (line[i] != '"')
                            continue;
                        if (i + 1 < line.size() && line[i + 1] == '"')
                        {
                            i++;
                            continue;
                        }
                        closed = true;
                        break;
                    }
                    if (!closed)
                        return false;
                    field = RawField{line.substr(open, i - open), true};
                    i++;
                    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                        i++;
                    if (i < line.size() && line[i] != ',')
                        return false; // text after the closing quote
                }
                else
                {
                    const size_t start = i;
                    for (; i < line.size() && line[i] != ','; i++)
                        if (line[i] == '"')
                            return false; // a stray quote inside an unquoted field
                    field = RawField{line.substr(start, i - start), false};
                }
                see(index, field);
                if (i >= line.size())
                    return true;
                i++; // the comma
            }
            return true;
        }

        std::string_view trim(std::string_view s)
        {
            const char *blank = " \t";
            size_t a = s.find_first_not_of(blank);
            if (a == std::string_view::npos)
                return {};
            size_t b = s.find_last_not_of(blank);
            return s.substr(a, b - a + 1);
        }

        // A field's text, blanks around it aside. Only a field without a doubled quote can be a
        // keyword, and its text is what the line holds.
        std::string_view keywordOf(const RawField &field) { return trim(field.text); }

        // The whole field (blanks around it aside) must be one finite decimal number.
        bool wholeNumber(const std::string &field, double &value) { return predict_parse_decimal(std::string(trim(field)), value, true); }

        bool parseDigits(std::string_view s, size_t &pos, int count, int &value)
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
        bool parseEpoch(std::string_view field, double &unix_seconds)
        {
            std::string_view s = trim(field);
            if (!s.empty() && s.back() == 'Z')
                s.remove_suffix(1);
            size_t pos = 0;
            int year, month = 1, day = 1, hour, minute, whole_seconds;
            if (!parseDigits(s, pos, 4, year) || pos >= s.size() || s[pos++] != '-')
                return false;
            size_t t = s.find('T', pos);
            if (t == std::string_view::npos)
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

        // What the first reading of a line tells: whether its quoting holds, how many fields
        // it has and whether it is a header line.
        struct LineShape
        {
            bool readable = false;
            size_t fields = 0;
            bool header = false;
        };

        LineShape shapeOf(std::string_view line)
        {
            LineShape shape;
            shape.readable = forEachField(line, [&](size_t, const RawField &field) {
                shape.fields++;
                const std::string_view t = keywordOf(field);
                if (t == "OBJECT_NAME" || t == "EPOCH" || t == "MEAN_MOTION" || t == "NORAD_CAT_ID")
                    shape.header = true;
            });
            return shape;
        }

        // Column positions named by a header line; nothing when a needed keyword is missing.
        std::optional<ColumnMap> mapFromHeader(std::string_view line)
        {
            ColumnMap map;
            map.fill(UNMAPPED);
            bool ambiguous = false;
            forEachField(line, [&](size_t index, const RawField &field) {
                const std::string_view t = keywordOf(field);
                for (int c = 0; c < COLUMN_COUNT; c++)
                    if (t == KEYWORDS[c])
                    {
                        ambiguous = ambiguous || map[c] != UNMAPPED; // a keyword twice makes the columns ambiguous
                        map[c] = index;
                    }
            });
            if (ambiguous)
                return std::nullopt;
            for (size_t index : map)
                if (index == UNMAPPED)
                    return std::nullopt;
            return map;
        }

        // Converts one data line of `fields` fields; the record is only written when every
        // field passes. Only the fields of the mapped columns are kept while it is read.
        bool convertLine(std::string_view line, size_t fields, const ColumnMap &map, KeplerData &record)
        {
            for (size_t index : map)
                if (index >= fields)
                    return false;
            std::array<std::string, COLUMN_COUNT> columns;
            forEachField(line, [&](size_t index, const RawField &field) {
                for (int c = 0; c < COLUMN_COUNT; c++)
                    if (map[c] == index)
                        columns[c] = fieldText(field);
            });
            auto f = [&](Column c) -> const std::string & { return columns[c]; };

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
            record = std::move(k);
            return true;
        }

        std::string_view stripLineEnd(std::string_view line)
        {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.remove_suffix(1);
            return line;
        }
    } // namespace

    bool ccsdsOmmToKepler(std::string_view line, KeplerData &record)
    {
        line = stripLineEnd(line);
        const LineShape shape = shapeOf(line);
        if (!shape.readable || shape.fields < 17 || shape.header)
            return false;
        return convertLine(line, shape.fields, STANDARD_ORDER, record);
    }

    namespace
    {
        // Calls `use` with each line of the text that is not blank, its end stripped, and its shape.
        template <typename Use>
        void forEachFilledLine(std::string_view text, Use use)
        {
            size_t start = 0;
            while (start <= text.size())
            {
                size_t end = text.find('\n', start);
                std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
                start = end == std::string_view::npos ? text.size() + 1 : end + 1;
                if (line.find_first_not_of(" \t\r\n") == std::string_view::npos)
                    continue;
                line = stripLineEnd(line);
                use(line, shapeOf(line));
            }
        }
    } // namespace

    std::vector<KeplerData> parseCcsdsOmmFile(std::string_view text)
    {
        size_t record_lines = 0;
        return parseCcsdsOmmFile(text, SIZE_MAX, record_lines);
    }

    std::vector<KeplerData> parseCcsdsOmmFile(std::string_view text, size_t max_records, size_t &record_lines)
    {
        // A record costs more than its line (some 180 bytes for 110): the list is made once at
        // the size of the lines that could be records, rather than grown, which would hold it
        // twice as it moves. Counting them first also refuses a document beyond its bound
        // before a record is made.
        size_t could_be_records = 0;
        forEachFilledLine(text, [&](std::string_view, const LineShape &shape) {
            could_be_records += shape.readable && !shape.header && shape.fields >= COLUMN_COUNT;
        });
        record_lines = could_be_records;
        if (could_be_records > max_records)
            return {};
        std::vector<KeplerData> result;
        result.reserve(could_be_records);

        int counted = 0;
        int refused = 0;
        std::optional<ColumnMap> map = STANDARD_ORDER;
        bool header_broken = false;
        forEachFilledLine(text, [&](std::string_view line, const LineShape &shape) {
            counted++;
            if (!shape.readable)
            {
                refused++;
                return;
            }
            if (shape.header)
            {
                map = mapFromHeader(line);
                header_broken = !map.has_value();
                return;
            }
            KeplerData record;
            if (map && (map != STANDARD_ORDER || shape.fields >= 17) && convertLine(line, shape.fields, *map, record))
                result.push_back(std::move(record));
            else
                refused++;
        });

        if (header_broken)
            logger->warn("OMM header lacks a needed column; its lines were refused");
        if (result.empty() && counted > 0)
            logger->warn("Parsed no valid Kepler out of %d OMM lines! The feed format may have changed.", counted);
        else if (refused > 0)
            logger->debug("Refused %d malformed OMM lines", refused);
        return result;
    }
} // namespace corvane
