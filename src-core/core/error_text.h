#pragma once

// The text of an error as the user reads it. The system's errors (TESSARY_ERROR of
// core/exception.h) end with where they were raised, for the log; the user is shown what
// happened.

#include <cstring>
#include <string>

namespace corvane
{
    // The message without the " => <source file>:<line>" that errors carry for the log (one
    // or more, at the end); anything else is kept.
    inline std::string withoutSourcePosition(const std::string &text)
    {
        static const char *const source_kinds[] = {".cpp", ".cc", ".c", ".h", ".hpp"};
        std::string shown = text;
        for (;;)
        {
            const std::size_t arrow = shown.rfind(" => ");
            if (arrow == std::string::npos)
                return shown;
            const std::string place = shown.substr(arrow + 4);
            const std::size_t colon = place.rfind(':');
            if (colon == std::string::npos || colon + 1 == place.size() || place.find_first_not_of("0123456789", colon + 1) != std::string::npos ||
                place.find_first_of(" \t\n") != std::string::npos)
                return shown;
            const std::string file = place.substr(0, colon);
            bool source = false;
            for (const char *kind : source_kinds)
            {
                const std::size_t n = std::strlen(kind);
                source |= file.size() > n && file.compare(file.size() - n, n, kind) == 0;
            }
            if (!source)
                return shown;
            shown.erase(arrow);
        }
    }
} // namespace corvane
