#pragma once

// An environment variable set (or removed) for one scope, as it was afterwards.

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support
{
    class ScopedEnv
    {
        std::string name;
        std::optional<std::string> previous;

    public:
        // value nullptr removes the variable.
        ScopedEnv(const char *variable, const char *value) : name(variable)
        {
            if (const char *old = std::getenv(variable))
                previous = old;
            if (value)
                setenv(variable, value, 1);
            else
                unsetenv(variable);
        }
        ~ScopedEnv()
        {
            if (previous)
                setenv(name.c_str(), previous->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        ScopedEnv(const ScopedEnv &) = delete;
        ScopedEnv &operator=(const ScopedEnv &) = delete;
    };
} // namespace test_support
