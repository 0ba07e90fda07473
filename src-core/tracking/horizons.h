#pragma once

// Requests to the JPL Horizons API in plain-text mode, and readers of its replies.
//
// Observer ephemeris reply (QUANTITIES='4,20', CAL_FORMAT=JD): free text, then the data
// between the marker lines; each data line is the Julian date, an optional marker column
// (solar and lunar presence flags such as "*m"), apparent azimuth and elevation in degrees,
// then the observer range and range rate:
//     $$SOE
//      2460400.500000000 *m  123.456789  -12.345678 0.98765432101234  -0.1234567
//     $$EOE
// Body list reply (COMMAND='*'): free text, then a column ruler; each line after it holds
// the id in characters 0-8, the name in 11-45, the designation in 45-57 and aliases from 59:
//       ID#      Name                               Designation  IAU/aliases/other
//       -------  ---------------------------------- -----------  -------------------
//          -234  STEREO-A (spacecraft)                           STA

#include <string>
#include <utility>
#include <vector>

namespace corvane
{
    constexpr const char *HORIZONS_API_URL = "https://ssd.jpl.nasa.gov/api/horizons.api";

    // One ephemeris point: UNIX seconds UTC, azimuth and elevation in degrees.
    struct HorizonsPoint
    {
        double timestamp;
        float az;
        float el;
    };

    double julianDateFromUnix(double unix_seconds);
    double unixFromJulianDate(double julian_date);

    // The query (after the endpoint) of an observer ephemeris of body `id` seen from the
    // station (longitude and latitude in degrees, altitude in metres), `num_points` equal
    // steps from `start_time` to `stop_time` (UNIX seconds).
    std::string horizonsEphemerisQuery(int id, double start_time, double stop_time, int num_points, double lon, double lat, double alt);
    // The query of the body list.
    std::string horizonsBodyListQuery();

    // Data lines between "$$SOE" and "$$EOE", in reply order; lines that match none of the
    // accepted layouts are skipped.
    std::vector<HorizonsPoint> parseHorizonsEphemeris(const std::string &reply);
    // (id, name) of every listed body with a name that is not a simulation, in reply order.
    std::vector<std::pair<int, std::string>> parseHorizonsBodyList(const std::string &reply);
} // namespace corvane
