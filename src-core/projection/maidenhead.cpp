/*
 * Turns a position into a grid locator by peeling off one pair of characters at a time, coarsest
 * first, and turns a locator back into degrees by summing its characters. Encoding divides by the
 * decimal step tables, while mh2lon and mh2lat use exact fractions, after complete_mh has brought
 * the locator to full length. Decoding expects upper-case letters.
 */
#include "projection/maidenhead.h"

#include <cmath>
#include <cstring>

namespace
{
    // Degrees per character, pair by pair. The decimal constants (not the exact 1/12, 1/24,
    // ...) are part of the encoder: they decide the characters of positions near an edge.
    constexpr double LON_STEP[5] = {20, 2, 0.083333, 0.008333, 0.0003472083333333333};
    constexpr double LAT_STEP[5] = {10, 1, 0.0416665, 0.004166, 0.0001735833333333333};
    constexpr char COMPLETION[] = "LL55LL55LL";

    thread_local char locator_buffer[11];
    thread_local char completion_buffer[11];
} // namespace

extern "C"
{
    int letterize(int n) { return 'A' + n; }

    char *get_mh(double latitude, double longitude, int size)
    {
        const int pairs = size >= 1 && size <= 10 ? size / 2 : 3;
        double lon = longitude + 180, lat = latitude + 90;
        for (int j = 0; j < pairs; j++)
        {
            // For latitude 48.14666 and longitude 11.60833, 191.60833 / 20 gives 9 ('J') and
            // 138.14666 / 10 gives 13 ('N'). The remainders 11.60833 and 8.14666 then give '5' and
            // '8', and the third pair completes JN58TD.
            const double q_lon = lon / LON_STEP[j], q_lat = lat / LAT_STEP[j];
            if (j % 2 == 0)
            {
                locator_buffer[2 * j] = (char)letterize((int)q_lon);
                locator_buffer[2 * j + 1] = (char)letterize((int)q_lat);
            }
            else
            {
                locator_buffer[2 * j] = (char)(int)(q_lon + 48);
                locator_buffer[2 * j + 1] = (char)(int)(q_lat + 48);
            }
            lon = std::fmod(lon, LON_STEP[j]);
            lat = std::fmod(lat, LAT_STEP[j]);
        }
        locator_buffer[2 * pairs] = '\0';
        return locator_buffer;
    }

    const char *complete_mh(const char *locator)
    {
        const size_t length = locator == nullptr ? 0 : std::strlen(locator);
        if (length > 9)
            return locator;
        // The whole tail goes in first, terminator included, and the locator is copied over its
        // start without its own terminator, so JN58 becomes JN58LL55LL.
        std::memcpy(completion_buffer, COMPLETION, sizeof(completion_buffer));
        if (length > 0)
            std::memcpy(completion_buffer, locator, length);
        return completion_buffer;
    }

    double mh2lon(const char *locator)
    {
        if (locator == nullptr || std::strlen(locator) > 10)
            return 0.0;
        const char *c = complete_mh(locator);
        return (c[0] - 'A') * 20.0 + (c[2] - '0') * 2.0 + (c[4] - 'A') / 12.0 + (c[6] - '0') / 120.0 + (c[8] - 'A') / 2880.0 - 180.0;
    }

    double mh2lat(const char *locator)
    {
        if (locator == nullptr || std::strlen(locator) > 10)
            return 0.0;
        const char *c = complete_mh(locator);
        return (c[1] - 'A') * 10.0 + (c[3] - '0') * 1.0 + (c[5] - 'A') / 24.0 + (c[7] - '0') / 240.0 + (c[9] - 'A') / 5760.0 - 90.0;
    }
}
