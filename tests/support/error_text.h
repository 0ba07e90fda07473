#pragma once

// What a failing call says, without the " => file:line" position the system's error type
// appends, so tests can compare messages exactly.

#include <exception>
#include <functional>
#include <string>

namespace test_support
{
    inline std::string without_position(const std::string &text) { return text.substr(0, text.find(" => ")); }

    // The message `f` throws, or "" when it returns normally.
    inline std::string error_of(const std::function<void()> &f)
    {
        try
        {
            f();
        }
        catch (std::exception &e)
        {
            return without_position(e.what());
        }
        return "";
    }
} // namespace test_support
