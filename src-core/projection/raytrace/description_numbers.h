#pragma once

// Numbers of a projection description, read as the JSON library reads them (any number or a
// boolean; fractions truncated towards zero; another kind is its type error), but kept within
// the type they land in: a value an int cannot hold is refused with "<key> is out of range!"
// instead of being converted with an undefined result, and one beyond a float's range
// becomes an infinity.

#include "core/exception.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane
{
    namespace projection
    {
        inline float narrow_to_float(double v)
        {
            if (v > std::numeric_limits<float>::max())
                return std::numeric_limits<float>::infinity();
            if (v < -std::numeric_limits<float>::max())
                return -std::numeric_limits<float>::infinity();
            return (float)v;
        }

        inline int description_int(const nlohmann::json &v, const std::string &key)
        {
            if (v.is_boolean())
                return v.get<bool>() ? 1 : 0;
            if (v.is_number_unsigned() || v.is_number_integer())
            {
                if (v.is_number_unsigned() ? v.get<uint64_t>() > (uint64_t)INT32_MAX : (v.get<int64_t>() > INT32_MAX || v.get<int64_t>() < INT32_MIN))
                    throw TESSARY_ERROR(key + " is out of range!");
                return (int)v.get<int64_t>();
            }
            const double d = v.get<double>(); // the library's type error for other kinds
            if (!(d > -2147483649.0 && d < 2147483648.0))
                throw TESSARY_ERROR(key + " is out of range!");
            return (int)d;
        }

        inline float description_float(const nlohmann::json &v, const std::string &key)
        {
            if (v.is_boolean())
                return v.get<bool>() ? 1.0f : 0.0f;
            return narrow_to_float(v.get<double>());
        }

        inline std::vector<int> description_ints(const nlohmann::json &v, const std::string &key)
        {
            if (!v.is_array())
                (void)v.get<std::vector<int>>(); // the library's type error
            std::vector<int> out;
            for (const auto &e : v)
                out.push_back(description_int(e, key));
            return out;
        }
    } // namespace projection
} // namespace corvane
