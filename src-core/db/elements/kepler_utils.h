#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "db/elements/tle.h"

namespace corvane
{
    // Fixed-width text of a number as the TLE columns hold it: exactly `width` characters,
    // digits beyond the column cut (never rounded), blanks in front. `drop_leading_zero_point`
    // removes a leading "0." entirely (assumed decimal point) instead of only its zero.
    template <typename T>
    std::string strL(T value, int width, bool drop_leading_zero_point);

    // Assumed-decimal exponent form ("SMMMMM-E") of a value with magnitude below 1, exactly
    // `width` characters. Throws corvane_exception_t for values of magnitude 1 or more and
    // for not-a-number.
    std::string strLE(double value, int width);

    // The two lines of a set from a Kepler record. Throws what strLE throws.
    TLE keplerToTle(KeplerData record);

    // Fills `record` from the set's lines and name; false (record untouched) when the lines
    // cannot be read.
    bool tleToKepler(TLE set, KeplerData &record);

    // One data line of a comma-separated OMM document in the standard column order.
    // True when every field converted and lies in range; `record` is left untouched otherwise.
    bool ccsdsOmmToKepler(std::string_view line, KeplerData &record);

    // Every convertible data line of a comma-separated OMM document, in document order.
    // Columns are found by the keywords of the header line, so reordered feeds read
    // correctly; a line that fails any check is refused whole. Read where it lies: besides
    // the records, a line costs only the fields of its mapped columns while it is read.
    std::vector<KeplerData> parseCcsdsOmmFile(std::string_view text);
    // The same for a document that may hold at most `max_records` element sets. `record_lines`
    // learns how many lines could be sets (what the result holds at most); past the bound the
    // result is empty, and no record was made.
    std::vector<KeplerData> parseCcsdsOmmFile(std::string_view text, size_t max_records, size_t &record_lines);

    // UTC seconds since 1970 of a calendar date and time (proleptic Gregorian).
    double utcFromCalendar(int year, int month, int day, int hour, int minute, double second);
} // namespace corvane
