#include "db/elements/tle.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <nlohmann/json.hpp>

namespace corvane
{
    // Digits count as their value, a minus as 1, other characters as nothing. The last character
    // is left out as the checksum's own place, so callers computing a new one must append a
    // placeholder: "1 25-0" gives 1+2+5+1 = 9.
    int tleLineChecksum(const std::string &line)
    {
        int sum = 0;
        for (size_t i = 0; i + 1 < line.size(); i++)
        {
            char c = line[i];
            if (c >= '0' && c <= '9')
                sum += c - '0';
            else if (c == '-')
                sum += 1;
        }
        return sum % 10;
    }

    bool tleLineValid(const std::string &line, int number)
    {
        if (line.empty())
            return false;
        char last = line.back();
        if (last < '0' || last > '9')
            return false;
        if (line[0] != (char)('0' + number))
            return false;
        return tleLineChecksum(line) == last - '0';
    }

    namespace
    {
        // In place: a line may be as long as the whole text, and is not copied.
        void trimLine(std::string &s)
        {
            const char *blank = " \t\n\r";
            // On an all-blank line the first search returns npos, which min() cuts to the size, so
            // everything is erased; below, npos + 1 wraps to 0, which is valid on the empty
            // string.
            s.erase(0, std::min(s.size(), s.find_first_not_of(blank)));
            s.erase(s.find_last_not_of(blank) + 1);
        }

        // Catalogue number of line 2: from its third character to the first blank after it.
        bool catalogueNumber(const std::string &line2, int &norad)
        {
            if (line2.size() < 3)
                return false;
            // Read where it lies: the number must end before the blank (strtol would skip a
            // blank before its digits, which the text before the blank does not have).
            const char *start = line2.c_str() + 2;
            const size_t blank = line2.find(' ', 2);
            const char *stop = blank == std::string::npos ? line2.c_str() + line2.size() : line2.c_str() + blank;
            char *end = nullptr;
            errno = 0;
            long v = std::strtol(start, &end, 10);
            // For "2 25544 ..." both end and stop lie just after the last 4. With a blank in the
            // third column stop equals start, so a number found further on is refused.
            if (end == start || end > stop || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
                return false;
            norad = (int)v;
            return true;
        }
    } // namespace

    int parseTLEStream(std::istream &stream, std::vector<TLE> &sets)
    {
        std::deque<std::string> window;
        int added = 0;
        std::string line;
        while (std::getline(stream, line))
        {
            trimLine(line);
            if (line.empty())
                continue;
            window.push_back(std::move(line));
            if (window.size() < 3)
                continue;

            int norad = 0;
            if (tleLineValid(window[1], 1) && tleLineValid(window[2], 2) && catalogueNumber(window[2], norad))
            {
                TLE set;
                set.norad = norad;
                set.name = std::move(window[0]);
                set.line1 = std::move(window[1]);
                set.line2 = std::move(window[2]);
                set.epoch = 0;
                sets.push_back(std::move(set));
                added++;
                window.clear();
            }
            else
            {
                // Dropping only the oldest line lets the parser recover after a stray one: X,
                // NAME, 1 fails, then NAME, 1, 2 matches.
                window.pop_front();
            }
        }

        // Reorders the whole vector, including sets from before this call.
        std::sort(sets.begin(), sets.end(), [](const TLE &a, const TLE &b) { return a.name < b.name; });
        auto last = std::unique(sets.begin(), sets.end(), [](const TLE &a, const TLE &b) { return a.norad == b.norad; });
        sets.erase(last, sets.end());
        sets.shrink_to_fit();
        // Counts sets read from this stream, including those the erase removed.
        return added;
    }

    std::optional<TLE> get_from_norad_in_vec(std::vector<TLE> sets, int norad)
    {
        for (auto &s : sets)
            if (s.norad == norad)
                return s;
        return std::nullopt;
    }

    // Absent keys leave their fields unchanged; a value of the wrong type throws.
    void from_json(const nlohmann::json &j, TLE &tle)
    {
        if (j.contains("norad"))
            tle.norad = j["norad"].get<int32_t>();
        if (j.contains("name"))
            tle.name = j["name"].get<std::string>();
        if (j.contains("line1"))
            tle.line1 = j["line1"].get<std::string>();
        if (j.contains("line2"))
            tle.line2 = j["line2"].get<std::string>();
    }
} // namespace corvane
