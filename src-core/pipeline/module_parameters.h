#pragma once

// Typed reads of a module's parameters. A value of the wrong kind, out of its range or
// missing when required throws an error that names the parameter and what it held
// ("Parameter rrc_alpha must be a number from 0 to 1, not 5"), instead of the JSON
// library's bare type error or an out-of-range conversion.

#include "pipeline/parameter_booleans.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <limits>
#include <string>

namespace corvane
{
    namespace pipeline
    {
        namespace params
        {
            using Booleans = ParameterBooleans;

            bool has(const nlohmann::json &parameters, const std::string &name);

            // Required: a missing parameter throws "Parameter <name> must be given".
            double number(const nlohmann::json &parameters, const std::string &name, double min = -std::numeric_limits<double>::max(),
                          double max = std::numeric_limits<double>::max());
            // A whole number, also written as one with a point or an exponent (31.0, 1e3); a
            // fraction (31.5) is refused.
            int64_t integer(const nlohmann::json &parameters, const std::string &name, int64_t min = INT64_MIN, int64_t max = INT64_MAX,
                            Booleans booleans = Booleans::Refused);
            bool flag(const nlohmann::json &parameters, const std::string &name);
            std::string text(const nlohmann::json &parameters, const std::string &name);

            // Optional: `fallback` when the parameter is absent.
            double number(const nlohmann::json &parameters, const std::string &name, double min, double max, double fallback);
            int64_t integer(const nlohmann::json &parameters, const std::string &name, int64_t min, int64_t max, int64_t fallback,
                            Booleans booleans = Booleans::Refused);
            bool flag(const nlohmann::json &parameters, const std::string &name, bool fallback);
            std::string text(const nlohmann::json &parameters, const std::string &name, const std::string &fallback);
        } // namespace params
    } // namespace pipeline
} // namespace corvane
