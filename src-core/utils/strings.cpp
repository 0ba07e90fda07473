/*
 * Helpers for text, and a median, that keep no state between calls. ws2s and s2ws convert between
 * wide strings and UTF-8 by hand, one code point per wchar_t, and throw std::range_error on input
 * they cannot convert. shownText shortens a text for display without splitting a UTF-8 character,
 * while the other text helpers work byte by byte.
 */
#include "utils/strings.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace corvane
{
    double get_median(std::vector<double> values)
    {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        // An even count gives the upper of the two middle values: {4, 1, 3, 2} gives 3.
        return values[values.size() / 2];
    }

    std::string fileNamePart(std::string text)
    {
        // The cast keeps bytes from 128 up from counting as negative, and so below 32; UTF-8
        // letters stay whole.
        for (char &c : text)
            if ((unsigned char)c < 32 || (unsigned char)c == 127)
                c = '_';
        return text;
    }

    void replaceAllStr(std::string &text, const std::string &search, const std::string &replacement)
    {
        // An empty search matches at every position, so the loop would not end.
        if (search.empty())
            return;
        size_t pos = 0;
        while ((pos = text.find(search, pos)) != std::string::npos)
        {
            text.replace(pos, search.size(), replacement);
            // Inserted text is not searched again; otherwise replacing "a" with "aa" would never
            // finish.
            pos += replacement.size();
        }
    }

    bool isStringPresent(std::string text, std::string search)
    {
        auto lower = [](std::string &s) {
            for (char &c : s)
                c = (char)std::tolower((unsigned char)c);
        };
        lower(text);
        lower(search);
        return text.find(search) != std::string::npos;
    }

    // A delimiter at the end adds no empty field, but one in the middle does: "a,,b," gives "a",
    // "" and "b". An empty text gives no fields.
    std::vector<std::string> splitString(std::string text, char delimiter)
    {
        std::vector<std::string> fields;
        std::stringstream stream(text);
        std::string field;
        while (std::getline(stream, field, delimiter))
            fields.push_back(field);
        return fields;
    }

    std::string ws2s(const std::wstring &wide)
    {
        std::string out;
        out.reserve(wide.size());
        for (wchar_t wc : wide)
        {
            uint32_t cp = (uint32_t)wc;
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                throw std::range_error("wstring_convert::to_bytes");
            if (cp < 0x80)
                out.push_back((char)cp);
            else if (cp < 0x800)
            {
                out.push_back((char)(0xC0 | (cp >> 6)));
                out.push_back((char)(0x80 | (cp & 0x3F)));
            }
            else if (cp < 0x10000)
            {
                // U+20AC becomes E2 82 AC: its top 4 bits, then 6, then 6.
                out.push_back((char)(0xE0 | (cp >> 12)));
                out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back((char)(0x80 | (cp & 0x3F)));
            }
            else
            {
                out.push_back((char)(0xF0 | (cp >> 18)));
                out.push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
                out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back((char)(0x80 | (cp & 0x3F)));
            }
        }
        return out;
    }

    std::wstring s2ws(const std::string &text)
    {
        std::wstring out;
        size_t i = 0;
        auto bad = []() { return std::range_error("wstring_convert::from_bytes"); };
        while (i < text.size())
        {
            uint8_t b = (uint8_t)text[i];
            int extra;
            // min is the smallest value that needs this length: C0 80 decodes to 0, below 0x80,
            // and is refused.
            uint32_t cp, min;
            if (b < 0x80)
                extra = 0, cp = b, min = 0;
            else if ((b & 0xE0) == 0xC0)
                extra = 1, cp = b & 0x1F, min = 0x80;
            else if ((b & 0xF0) == 0xE0)
                extra = 2, cp = b & 0x0F, min = 0x800;
            else if ((b & 0xF8) == 0xF0)
                extra = 3, cp = b & 0x07, min = 0x10000;
            else
                throw bad();
            // Tested before the loop below, which would otherwise read past the end of a sequence
            // cut short.
            if (i + extra >= text.size())
                throw bad();
            for (int k = 1; k <= extra; k++)
            {
                uint8_t c = (uint8_t)text[i + k];
                if ((c & 0xC0) != 0x80)
                    throw bad();
                cp = (cp << 6) | (c & 0x3F);
            }
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
            if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                throw bad();
            out.push_back((wchar_t)cp);
            i += extra + 1;
        }
        return out;
    }

    std::string shownText(std::string_view text, size_t max_bytes, size_t max_lines)
    {
        // The limit covers the text kept; the ellipsis comes on top of it.
        size_t end = std::min(text.size(), max_bytes);
        // A character cut in two would show as a replacement mark, or end the text early.
        if (end < text.size())
            while (end > 0 && ((unsigned char)text[end] & 0xC0) == 0x80)
                end--;
        size_t lines = 1;
        // The cut falls before the newline that would open one line too many: with max_lines 2,
        // "a\nb\nc" keeps "a\nb".
        for (size_t i = 0; i < end; i++)
            if (text[i] == '\n' && ++lines > max_lines)
            {
                end = i;
                break;
            }
        if (end == text.size())
            return std::string(text);
        return std::string(text.substr(0, end)) + "\u2026";
    }
} // namespace corvane
