/*
 * Reads the system clock as fractional UNIX seconds and turns such times into date text.
 */
#include "utils/time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace corvane
{
    double getTime()
    {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
        // Dividing by a double keeps the fraction: 1500 ms gives 1.5.
        return ms / 1000.0;
    }

    std::string timestamp_to_string(double timestamp, bool local)
    {
        if (timestamp < 0)
            timestamp = 0;
        std::time_t seconds = (std::time_t)timestamp;
        std::tm t;
        // The _r forms fill the local t instead of a shared static buffer, and return null when
        // the year does not fit.
        bool ok = local ? localtime_r(&seconds, &t) != nullptr : gmtime_r(&seconds, &t) != nullptr;
        char buf[128];
        if (!ok)
        {
            std::snprintf(buf, sizeof(buf), "%f", timestamp);
            return buf;
        }
        std::snprintf(buf, sizeof(buf), "%d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        std::string out(buf);
        if (local && t.tm_zone != nullptr)
            out += std::string(" ") + t.tm_zone;
        return out;
    }
} // namespace corvane
