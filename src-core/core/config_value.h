/*
 * Converts JSON to a requested type, with a fallback.
 */
#pragma once

#include "core/config.h"

#include <nlohmann/json.hpp>

template <typename T>
T getValueOrDefault(nlohmann::json data, T default_value)
{
    try
    {
        /* Null throws here for numbers and strings, so yields the default. */
        return data.get<T>();
    }
    catch (std::exception &)
    {
        return default_value;
    }
}
