#pragma once

#include <string>
#include <vector>

namespace corvane
{
    // Median without averaging: the upper middle element for an even count; 0 when empty.
    double get_median(std::vector<double> values);

    // Replaces every occurrence, scanning on after each inserted replacement (so a
    // replacement that contains the search text does not loop). Empty `search` does nothing.
    void replaceAllStr(std::string &text, const std::string &search, const std::string &replacement);

    // `text` (a product's instrument, source or preset name) as part of a file name: each
    // control character (a line feed, an escape) becomes "_", so the name splits no listing
    // or log line and sends no terminal sequence. Other characters, UTF-8 ones included, stay.
    std::string fileNamePart(std::string text);

    // Case-insensitive (ASCII) substring test; the empty text is present everywhere.
    bool isStringPresent(std::string text, std::string search);

    // Fields as line-wise reading with `delimiter` as line end gives them: empty fields
    // stay, one trailing delimiter makes no empty last field, an empty text gives none.
    std::vector<std::string> splitString(std::string text, char delimiter);

    // UTF-8 and 32-bit wide text; invalid input throws std::range_error.
    std::string ws2s(const std::wstring &wide);
    std::wstring s2ws(const std::string &text);
} // namespace corvane
