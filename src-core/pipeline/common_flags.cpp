#include "pipeline/common_flags.h"
#include "pipeline/declared_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace
{
    // The value as a JSON number when the whole text is one, else null. A number here is
    // made of "-", ".", the digits and a lower-case "e" only, with one point at most: "1E5",
    // "+5" and "0x10" are texts, as a file may well be named. The whole text must be the
    // number: "2024-05-01" is a date, not 2024.
    nlohmann::json asNumber(const std::string &text)
    {
        if (text.empty() || text.find_first_not_of("-.0123456789e") != std::string::npos || std::count(text.begin(), text.end(), '.') > 1)
            return nullptr;
        double value;
        size_t used = 0;
        try
        {
            value = std::stod(text, &used);
        }
        catch (std::exception &)
        {
            return nullptr; // no number, or beyond the range of a double
        }
        if (used != text.size() || !std::isfinite(value))
            return nullptr;
        return value;
    }

    // A number is stored as an integer when it is whole, however it was written ("2.0" is 2),
    // declared or not: the commands' readers of whole numbers expect one. Whole numbers beyond
    // 64 bits stay doubles rather than overflow.
    nlohmann::json wholeAsInteger(const nlohmann::json &number)
    {
        if (!number.is_number_float())
            return number;
        const double value = number.get<double>();
        double whole;
        if (std::modf(value, &whole) == 0.0 && whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)
            return (int64_t)whole;
        return number;
    }
} // namespace

nlohmann::json parse_common_flags(int argc, char **argv, std::map<std::string, std::optional<std::type_index>> types)
{
    nlohmann::json result; // null until the first option
    for (int i = 0; i < argc;)
    {
        std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (arg.rfind("--", 0) != 0)
        {
            i++;
            continue;
        }
        std::string key = arg.substr(2);
        // "--key=value" is one option, as every other command of ours takes it: read as a key
        // "key=value" set to true, a --timeout=5 would be passed over without a word.
        const size_t equals = key.find('=');
        const bool joined = equals != std::string::npos;
        std::string value;
        if (joined)
        {
            value = key.substr(equals + 1);
            key.resize(equals);
        }
        auto declared = types.find(key);
        nlohmann::json typed;
        if (!joined && (i + 1 >= argc || argv[i + 1] == nullptr || std::strncmp(argv[i + 1], "--", 2) == 0))
        {
            bool read = declared != types.end() && corvane::pipeline::readDeclaredValue(key, nullptr, declared->second, typed);
            result[key] = read ? typed : nlohmann::json(true);
            i++;
            continue;
        }
        if (!joined)
            value = argv[i + 1];
        i += joined ? 1 : 2;

        if (declared != types.end() && corvane::pipeline::readDeclaredValue(key, &value, declared->second, typed))
            result[key] = wholeAsInteger(typed);
        else if (value == "true" || value == "false")
            result[key] = value == "true";
        else if (nlohmann::json number = asNumber(value); !number.is_null())
            result[key] = wholeAsInteger(number);
        else
            result[key] = value;
    }
    return result;
}
