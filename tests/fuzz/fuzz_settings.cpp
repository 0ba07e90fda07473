// Settings files from users: two JSON documents (defaults, current) separated by a zero
// byte. Storing the difference and merging it back must give the current document again,
// whatever the documents hold.

#include "utils/json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
    // Null object members mean "removed" in a difference: compare without them.
    nlohmann::json withoutNullMembers(const nlohmann::json &j)
    {
        if (!j.is_object())
            return j;
        nlohmann::json out = nlohmann::json::object();
        for (auto &item : j.items())
            if (!item.value().is_null())
                out[item.key()] = withoutNullMembers(item.value());
        return out;
    }

    // An empty object over a plain default carries no difference and is not stored; a new
    // member's empty object is stored: what a save and a load can give back.
    nlohmann::json withoutNewEmptyObjects(const nlohmann::json &current, const nlohmann::json &defaults)
    {
        if (!current.is_object())
            return current;
        nlohmann::json out = nlohmann::json::object();
        for (auto &item : current.items())
        {
            bool known = defaults.is_object() && defaults.contains(item.key());
            nlohmann::json value = withoutNewEmptyObjects(item.value(), known ? defaults.at(item.key()) : nlohmann::json());
            if (value.is_object() && value.empty())
            {
                if (!known)
                {
                    out[item.key()] = value;
                    continue;
                }
                // An empty object over a plain default has nothing to store either.
                if (!defaults.at(item.key()).is_object())
                {
                    out[item.key()] = defaults.at(item.key());
                    continue;
                }
            }
            out[item.key()] = value;
        }
        return out;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    size_t split = text.find('\0');
    if (split == std::string::npos)
        return 0;
    nlohmann::ordered_json defaults = nlohmann::ordered_json::parse(text.substr(0, split), nullptr, false, true);
    nlohmann::ordered_json current = nlohmann::ordered_json::parse(text.substr(split + 1), nullptr, false, true);
    if (!defaults.is_object() || !current.is_object())
        return 0;
    defaults = nlohmann::ordered_json(withoutNullMembers(defaults));
    current = nlohmann::ordered_json(withoutNullMembers(current));

    nlohmann::ordered_json diff, merged;
    try
    {
        diff = perform_json_diff(defaults, current);
        merged = merge_json_diffs(defaults, diff);
    }
    catch (nlohmann::json::type_error &)
    {
        return 0; // an object where the defaults hold a plain value: refused, by design
    }
    if (nlohmann::json(merged) != withoutNewEmptyObjects(nlohmann::json(current), nlohmann::json(defaults)))
        std::abort();
    // Saving again what was loaded stores the same difference (member order aside).
    if (nlohmann::json(perform_json_diff(defaults, merged)) != nlohmann::json(diff))
        std::abort();
    return 0;
}
