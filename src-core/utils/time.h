#pragma once

#include <string>

namespace corvane
{
    // UNIX time in seconds, millisecond resolution.
    double getTime();

    // "YYYY/MM/DD hh:mm:ss" of a UNIX time (negative counts as 0, fraction dropped), in UTC
    // or, with `local`, in local time followed by the zone abbreviation.
    std::string timestamp_to_string(double timestamp, bool local = false);
} // namespace corvane
