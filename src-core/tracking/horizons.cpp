/*
 * Builds query strings for the Horizons service and turns its plain-text replies into typed lists.
 * Times cross this boundary as UNIX seconds and are converted to and from Julian dates on the way.
 * Both parsers skip the free text up to a marker line, then read row by row and drop rows they
 * cannot use, so an unexpected reply yields an empty list rather than an error.
 */
#include "tracking/horizons.h"

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace corvane
{
    namespace
    {
        // Searched for as a whole, outer spaces included: a reply whose ruler differs yields no
        // bodies at all.
        const char *BODY_LIST_RULER = "  -------  ---------------------------------- -----------  ------------------- ";

        std::string fixed6(double v)
        {
            // Six decimals of a Julian date resolve about 0.09 s (0.000001 × 86400).
            char buf[64];
            std::snprintf(buf, sizeof(buf), "%f", v);
            return buf;
        }

        std::string signedFixed6(double v) { return (v >= 0 ? "+" : "") + fixed6(v); }
    } // namespace

    double julianDateFromUnix(double unix_seconds) { return unix_seconds / 86400.0 + 2440587.5; }
    double unixFromJulianDate(double julian_date) { return (julian_date - 2440587.5) * 86400.0; }

    std::string horizonsEphemerisQuery(int id, double start_time, double stop_time, int num_points, double lon, double lat, double alt)
    {
        std::string q = "?format=text";
        q += "&OBJ_DATA=NO";
        q += "&MAKE_EPHEM=YES";
        q += "&COMMAND=" + std::to_string(id);
        q += "&CAL_FORMAT=JD";
        q += "&EPHEM_TYPE=OBSERVER";
        q += "&CENTER='coord@399'";
        q += "&COORD_TYPE=GEODETIC";
        // The altitude goes out in kilometres, so 500 m is sent as 0.500000.
        q += "&SITE_COORD='" + signedFixed6(lon) + "," + signedFixed6(lat) + "," + fixed6(alt / 1000.0) + "'";
        q += "&START_TIME='JD%20" + fixed6(julianDateFromUnix(start_time)) + "'";
        q += "&STOP_TIME='JD%20" + fixed6(julianDateFromUnix(stop_time)) + "'";
        q += "&STEP_SIZE='" + std::to_string(num_points) + "'";
        q += "&QUANTITIES='4,20'";
        return q;
    }

    std::string horizonsBodyListQuery() { return "?format=text&COMMAND='*'"; }

    std::vector<HorizonsPoint> parseHorizonsEphemeris(const std::string &reply)
    {
        std::vector<HorizonsPoint> points;
        std::istringstream in(reply);
        std::string line;
        bool in_data = false;
        while (std::getline(in, line))
        {
            if (!in_data)
            {
                in_data = line.find("$$SOE") != std::string::npos;
                continue;
            }
            bool last = line.find("$$EOE") != std::string::npos;

            // The first two layouts carry a marker column after the date.
            double v[6];
            const char *s = line.c_str();
            // The order of the layouts matters. For "2460400.5 *m 123.4 -12.3 0.98 -0.12" the
            // first finds only five numbers and fails, and the second skips "*m" and succeeds.
            // Without the marker, %*s swallows the azimuth, both come up short and the third
            // matches.
            bool ok = std::sscanf(s, "%lf%*s    %lf %lf %lf  %lf  %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6 ||
                      std::sscanf(s, "%lf %*s   %lf %lf %lf  %lf  %*f", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5 ||
                      std::sscanf(s, "%lf %lf %lf %lf  %lf", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5 ||
                      std::sscanf(s, "%lf    %lf %lf %lf  %lf  %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6;
            // %lf also accepts "nan" and "inf", which must not reach the interpolation or pass
            // search.
            if (ok && std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]))
                points.push_back({unixFromJulianDate(v[0]), (float)v[1], (float)v[2]});
            if (last)
                break;
        }
        return points;
    }

    std::vector<std::pair<int, std::string>> parseHorizonsBodyList(const std::string &reply)
    {
        std::vector<std::pair<int, std::string>> bodies;
        std::istringstream in(reply);
        std::string line;
        bool in_list = false;
        while (std::getline(in, line))
        {
            if (!in_list)
            {
                in_list = line.find(BODY_LIST_RULER) != std::string::npos;
                continue;
            }
            // Keeps the fixed-column substr calls below within the line, since substr throws when
            // its start lies past the end.
            if (line.size() < 59)
                continue;
            std::string id_text = line.substr(0, 9);
            char *end = nullptr;
            // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a
            // good id.
            errno = 0;
            long id = std::strtol(id_text.c_str(), &end, 10);
            if (end == id_text.c_str() || errno == ERANGE || id < INT_MIN || id > INT_MAX)
                continue;
            // The name keeps its column padding, trailing spaces included.
            std::string name = line.substr(11, 35);
            if (name.find_first_not_of(' ') == std::string::npos || name.find("simulation") != std::string::npos)
                continue;
            bodies.push_back({(int)id, name});
        }
        return bodies;
    }
} // namespace corvane
