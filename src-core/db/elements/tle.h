#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace corvane
{
    // One NORAD two-line element set with the object's name: the text form of an orbit
    // that propagation, tracking and Doppler correction consume.
    struct TLE
    {
        int32_t norad = -1;  // catalogue number; -1 when no set
        std::string name;    // may be empty
        std::string line1;   // 69 characters when well formed
        std::string line2;
        uint64_t epoch = 0;  // whole UTC seconds the set belongs to, 0 when read from text
    };

    // One orbit in numbers: a row of the Kepler element database. Numbers start at zero so
    // a record filled only in part never carries stray values.
    struct KeplerData
    {
        int32_t satellite_number = 0;
        int64_t element_number = 0;
        std::string name;
        std::string designator;        // "98067A" from TLE text, "1998-067A" from OMM
        double epoch = 0;                  // UTC seconds since 1970, with fraction
        double inclination = 0;            // degrees
        double right_ascension = 0;        // degrees
        double eccentricity = 0;
        double argument_of_perigee = 0;    // degrees
        double mean_anomaly = 0;           // degrees
        double mean_motion = 0;            // revolutions per day
        double derivative_mean_motion = 0;        // revolutions per day squared, divided by 2
        double second_derivative_mean_motion = 0; // revolutions per day cubed, divided by 6
        double bstar_drag_term = 0;               // per earth radius
        int32_t revolutions_at_epoch = 0;
    };

    // Reads every three-line element set (name, line 1, line 2) from the stream and
    // appends it to `sets`; then sorts `sets` by name and drops neighbours with the same
    // catalogue number. Returns how many sets this call appended. Never throws for bad text.
    int parseTLEStream(std::istream &stream, std::vector<TLE> &sets);

    // A copy of the first set of the list with that catalogue number.
    std::optional<TLE> get_from_norad_in_vec(std::vector<TLE> sets, int norad);

    // {"norad": n, "name": s, "line1": s, "line2": s}, every key optional; epoch untouched.
    void from_json(const nlohmann::json &j, TLE &tle);

    // The checksum digit of one element line: digits add their value, minus signs add 1,
    // over every character except the last.
    int tleLineChecksum(const std::string &line);
    // Whether `line` is element line `number` (1 or 2) with a correct checksum.
    bool tleLineValid(const std::string &line, int number);
} // namespace corvane
