/*
 * Reads single values out of a module's JSON parameters and checks kind and range before the
 * caller sees them. The required forms fetch the value through required(), test its type, then its
 * range, and end in refuse() when a test fails, so a bad value throws with its name, what was
 * wanted and what it held. The optional forms ask has() first and then run the required form, so a
 * value that is present gets the same checks.
 */
#include "pipeline/module_parameters.h"
#include "core/exception.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace corvane
{
    namespace pipeline
    {
        namespace params
        {
            namespace
            {
                std::string shown(const nlohmann::json &value)
                {
                    // The replace handler swaps invalid UTF-8 for a replacement character; the
                    // strict default would throw the library's own error while this message is
                    // being built.
                    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                    // 61 bytes plus three dots keep the text at 64, so a large array cannot flood
                    // the message.
                    return text.size() > 64 ? text.substr(0, 61) + "..." : text;
                }

                std::string numberText(double v)
                {
                    // Whole bounds print without a point: 5.0 gives "5", while 0.5 goes to the
                    // JSON writer and stays "0.5". Below 1e15 the cast cannot overflow.
                    if (std::fabs(v) < 1e15 && std::trunc(v) == v)
                        return std::to_string((int64_t)v);
                    return nlohmann::json(v).dump();
                }

                [[noreturn]] void refuse(const std::string &name, const std::string &wanted, const nlohmann::json &value)
                {
                    throw TESSARY_ERROR("Parameter " + name + " must be " + wanted + ", not " + shown(value));
                }

                std::string rangeText(const char *kind, double min, double max)
                {
                    // Bounds this far out count as no bound: INT64_MIN and INT64_MAX are about
                    // -9.22e18 and 9.22e18 as doubles. With 0 and INT64_MAX the text is "a whole
                    // number of at least 0".
                    const double big = 9e18;
                    if (min <= -big && max >= big)
                        return kind;
                    if (max >= big)
                        return std::string(kind) + " of at least " + numberText(min);
                    if (min <= -big)
                        return std::string(kind) + " of at most " + numberText(max);
                    return std::string(kind) + " from " + numberText(min) + " to " + numberText(max);
                }

                // The result refers into parameters, so it must not outlive that object.
                const nlohmann::json &required(const nlohmann::json &parameters, const std::string &name)
                {
                    if (!has(parameters, name))
                        throw TESSARY_ERROR("Parameter " + name + " must be given");
                    return parameters.at(name);
                }
            } // namespace

            // A key holding null counts as present, so an optional read of it is refused for its
            // kind instead of giving the fallback.
            bool has(const nlohmann::json &parameters, const std::string &name) { return parameters.is_object() && parameters.contains(name); }

            double number(const nlohmann::json &parameters, const std::string &name, double min, double max)
            {
                const nlohmann::json &value = required(parameters, name);
                if (!value.is_number())
                    refuse(name, rangeText("a number", min, max), value);
                double v = value.get<double>();
                // NaN compares false with both bounds, so only the isfinite test catches it.
                if (!std::isfinite(v) || v < min || v > max)
                    refuse(name, rangeText("a number", min, max), value);
                return v;
            }

            int64_t integer(const nlohmann::json &parameters, const std::string &name, int64_t min, int64_t max, Booleans booleans)
            {
                const nlohmann::json &value = required(parameters, name);
                const std::string wanted = rangeText("a whole number", (double)min, (double)max);
                // true and false become 1 and 0 but must still fit the range: with min 2, true is
                // refused. With Booleans::Refused they fall through to the is_number test below,
                // which turns them away.
                if (value.is_boolean() && booleans == Booleans::AsZeroOrOne)
                {
                    const int64_t v = value.get<bool>() ? 1 : 0;
                    if (v < min || v > max)
                        refuse(name, wanted, value);
                    return v;
                }
                if (value.is_number_integer())
                {
                    // An unsigned value past INT64_MAX reads as negative: compare it as unsigned.
                    if (value.is_number_unsigned() && value.get<uint64_t>() > (uint64_t)INT64_MAX)
                        refuse(name, wanted, value);
                    // Compared as integers, so values past 2^53 keep every digit, which a detour
                    // through double could lose.
                    int64_t v = value.get<int64_t>();
                    if (v < min || v > max)
                        refuse(name, wanted, value);
                    return v;
                }
                if (!value.is_number())
                    refuse(name, wanted, value);
                // Written with a point or an exponent (31.0, 1e3) it is still whole; a fraction
                // (31.5) is refused, not cut to a count nobody gave. Checked in double before
                // converting: past the integer's range the conversion itself would be undefined.
                const double v = value.get<double>();
                // (double)INT64_MAX rounds up to 2^63, so the comparison with max alone would let
                // 9223372036854775808.0 through; the 9.2e18 cap stops it before the cast.
                if (!std::isfinite(v) || std::trunc(v) != v || v < (double)min || v > (double)max || std::fabs(v) >= 9.2e18)
                    refuse(name, wanted, value);
                return (int64_t)v;
            }

            bool flag(const nlohmann::json &parameters, const std::string &name)
            {
                const nlohmann::json &value = required(parameters, name);
                if (!value.is_boolean())
                    refuse(name, "true or false", value);
                return value.get<bool>();
            }

            std::string text(const nlohmann::json &parameters, const std::string &name)
            {
                const nlohmann::json &value = required(parameters, name);
                if (!value.is_string())
                    refuse(name, "a text", value);
                return value.get<std::string>();
            }

            double number(const nlohmann::json &parameters, const std::string &name, double min, double max, double fallback)
            {
                // The fallback is returned as it is, without a check against min and max.
                return has(parameters, name) ? number(parameters, name, min, max) : fallback;
            }

            int64_t integer(const nlohmann::json &parameters, const std::string &name, int64_t min, int64_t max, int64_t fallback, Booleans booleans)
            {
                return has(parameters, name) ? integer(parameters, name, min, max, booleans) : fallback;
            }

            bool flag(const nlohmann::json &parameters, const std::string &name, bool fallback)
            {
                return has(parameters, name) ? flag(parameters, name) : fallback;
            }

            std::string text(const nlohmann::json &parameters, const std::string &name, const std::string &fallback)
            {
                return has(parameters, name) ? text(parameters, name) : fallback;
            }
        } // namespace params
    } // namespace pipeline
} // namespace corvane
