#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

    // A text of another's making (a name read from a file, a message quoting one) as the window
    // and the log show it. Dear ImGui writes every glyph of a wrapped text, seen or not, as four
    // vertices into its window's 65,536 (16-bit indices): a notification quoting 16,384
    // characters of a file ended the program, and one quoting 60 MB grew to gigabytes first. It
    // also reserves room for four vertices (80 bytes) per byte of any text it draws before it
    // clips one. A shown text holds at most `max_bytes` bytes of `text`, cut at a character
    // boundary of its UTF-8, and `max_lines` lines of it, and ends with an ellipsis (U+2026)
    // where anything was left out; a text within both is shown whole.
    //
    // A message: at most 4,096 bytes, as long as the longest path the system takes (real
    // messages, paths included, take a few hundred), and 32 lines. Wrapped, it takes at most
    // 16,384 vertices, a quarter of a window's.
    inline constexpr size_t SHOWN_TEXT_BYTES = 4096;
    inline constexpr size_t SHOWN_TEXT_LINES = 32;
    std::string shownText(std::string_view text, size_t max_bytes = SHOWN_TEXT_BYTES, size_t max_lines = SHOWN_TEXT_LINES);
} // namespace corvane
