/*
 * Reads the text of a command-line flag by the kind its parameter declares. First a JSON
 * description is reduced to typeid(std::string), typeid(double) or nothing; the caller then hands
 * that kind back together with the flag's text. Numbers pass through one strict decimal check
 * before the choice between integer and double is made. A false return leaves the output
 * untouched, so the caller can fall back on its own reading. The only state kept between calls is
 * constant lookup sets.
 */
#include "pipeline/declared_values.h"
#include "core/exception.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>

namespace corvane
{
    namespace pipeline
    {
        namespace
        {
            // Booleans, null, arrays and objects give no kind, so a default of true leaves the
            // parameter undecided.
            std::optional<std::type_index> kindOfValue(const nlohmann::json &value)
            {
                if (value.is_string())
                    return std::type_index(typeid(std::string));
                if (value.is_number())
                    return std::type_index(typeid(double));
                return std::nullopt;
            }

            bool declaresText(const std::type_index &type) { return type == std::type_index(typeid(std::string)); }

            bool declaresNumber(const std::type_index &type)
            {
                static const std::set<std::type_index> numbers = {typeid(double), typeid(float), typeid(int), typeid(long), typeid(long long),
                                                                  typeid(unsigned), typeid(unsigned long), typeid(unsigned long long)};
                return numbers.count(type) > 0;
            }

            // Whole numbers written without a point become integers (exactly, however long),
            // those with a point stay floating point, as JSON would keep them.
            bool readNumber(const std::string &text, nlohmann::json &value)
            {
                double number;
                if (!readDecimal(text, number))
                    return false;
                // A text with an exponent skips this branch, since strtoll would stop at the "e"
                // and read 6e6 as 6.
                if (text.find_first_of(".eE") == std::string::npos)
                {
                    // Exactly, where a double would round: 9223372036854775807.
                    const char *start = text.c_str();
                    char *end = nullptr;
                    // strtoll sets errno on overflow but does not clear it on success, so an older
                    // error would be mistaken for one here.
                    errno = 0;
                    long long whole = std::strtoll(start, &end, 10);
                    if (end == start + text.size() && errno == 0)
                    {
                        value = (int64_t)whole;
                        return true;
                    }
                }
                // The bound lies just under 2^63 (about 9.223e18), which keeps the cast defined.
                // 9223372036854775808 overflows strtoll, fails this test too and stays a double;
                // 1e-1 stays one because it is not whole.
                if (text.find('.') == std::string::npos && std::trunc(number) == number && std::fabs(number) < 9.2e18)
                    value = (int64_t)number; // 6e6 is meant as a whole number of samples or hertz
                else
                    value = number;
                return true;
            }
        } // namespace

        std::optional<std::type_index> declaredType(const nlohmann::json &description)
        {
            if (!description.is_object())
                return kindOfValue(description);
            if (description.contains("type") && description["type"].is_string())
            {
                static const std::set<std::string> texts = {"string", "password", "options", "path", "baseband_type", "labeled_options"};
                static const std::set<std::string> numbers = {"int", "float", "timestamp", "notated_int"};
                const std::string &type = description["type"].get_ref<const std::string &>();
                if (texts.count(type))
                    return std::type_index(typeid(std::string));
                if (numbers.count(type))
                    return std::type_index(typeid(double));
                // A type in neither set ends the search here: its "value" is not consulted, even
                // when that is a number.
                return std::nullopt;
            }
            if (description.contains("value"))
                return kindOfValue(description["value"]);
            return std::nullopt;
        }

        bool readDecimal(const std::string &text, double &value)
        {
            // strtod alone would also take hexadecimal, inf, nan and leading spaces.
            if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string::npos)
                return false;
            const char *start = text.c_str();
            char *end = nullptr;
            errno = 0;
            const double number = std::strtod(start, &end);
            // The end check refuses texts that only begin with a number: "2024-05-01" stops after
            // 2024, and "-" converts nothing.
            if (end != start + text.size() || !std::isfinite(number) || errno == ERANGE)
                return false;
            value = number;
            return true;
        }

        bool readDeclaredValue(const std::string &name, const std::string *text, const std::optional<std::type_index> &declared, nlohmann::json &value)
        {
            if (!declared)
                return false;
            // A number flag given without a value returns false rather than throwing;
            // parse_common_flags then stores true for it.
            if (declaresNumber(*declared))
                return text != nullptr && readNumber(*text, value);
            if (!declaresText(*declared))
                return false;
            if (text == nullptr)
                throw TESSARY_ERROR("Parameter --" + name + " takes a text, and none was given");
            // A text some shell or script already quoted as JSON keeps its content.
            nlohmann::json quoted = text->size() >= 2 && text->front() == '"' ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
            // Parsing with exceptions off yields a discarded value for malformed JSON, which is
            // not a string, so a text with only an opening quote is kept as typed.
            value = quoted.is_string() ? quoted : nlohmann::json(*text);
            return true;
        }
    } // namespace pipeline
} // namespace corvane
