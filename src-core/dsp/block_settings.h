#pragma once

// Entries of a block's setting table bound to its members. Included by block sources only:
// it brings the whole JSON library.

#include "dsp/block.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

namespace corvane::ndsp
{
    namespace setting_detail
    {
        template <typename T>
        struct Stored
        {
            using type = T;
            static T load(const T &m) { return m; }
            static void store(T &m, T v) { m = std::move(v); }
        };
        template <typename T>
        struct Stored<std::atomic<T>>
        {
            using type = T;
            static T load(const std::atomic<T> &m) { return m.load(); }
            static void store(std::atomic<T> &m, T v) { m = v; }
        };
    } // namespace setting_detail

    // A setting bound to member: read back as its JSON value (floats as doubles), written
    // with read(value), which throws, leaving the member as it was, on a refused value.
    template <typename M, typename Read>
    BlockSetting boundSetting(std::string key, std::string type, M &member, Read read)
    {
        using S = setting_detail::Stored<M>;
        BlockSetting s;
        s.key = std::move(key);
        s.type = std::move(type);
        s.get = [&member]() -> nlohmann::json
        {
            auto v = S::load(member);
            if constexpr (std::is_same_v<decltype(v), float>)
                return (double)v;
            else
                return v;
        };
        s.set = [&member, read](const nlohmann::json &value)
        {
            S::store(member, read(value));
            return 0;
        };
        return s;
    }

    // The same with the JSON library's own conversion (value.get<T>()).
    template <typename M>
    BlockSetting boundSetting(std::string key, std::string type, M &member)
    {
        using T = typename setting_detail::Stored<M>::type;
        return boundSetting(std::move(key), std::move(type), member, [](const nlohmann::json &value) { return value.get<T>(); });
    }

    // A file path, chosen in the editor with a file picker.
    inline BlockSetting fileSetting(std::string key, std::string &member)
    {
        return boundSetting(std::move(key), "string", member).describedBy([](nlohmann::ordered_json &entry) { entry["picker"] = true; });
    }

    // A member of a type named by a string (from_string() and a conversion to std::string),
    // shown as a "string"; a name the type refuses leaves the member as it was.
    template <typename M>
    BlockSetting namedTypeSetting(std::string key, M &member)
    {
        BlockSetting s;
        s.key = std::move(key);
        s.type = "string";
        s.get = [&member]() -> nlohmann::json { return (std::string)member; };
        s.set = [&member](const nlohmann::json &value)
        {
            M t = member;
            t.from_string(value.get<std::string>());
            member = t;
            return 0;
        };
        return s;
    }

    // Every entry of a table shown as unchangeable while the block runs.
    inline std::vector<BlockSetting> fixedWhileRunning(std::vector<BlockSetting> table)
    {
        for (auto &s : table)
            s.fixedWhileRunning();
        return table;
    }

    // A value the block reports and the editor shows; writes are accepted and ignored.
    template <typename Get>
    BlockSetting statSetting(std::string key, Get get)
    {
        BlockSetting s;
        s.key = std::move(key);
        s.type = "stat";
        s.get = [get]() -> nlohmann::json { return get(); };
        return s;
    }

    // A reader of member under mutex, for a custom setting whose writer takes the same lock.
    template <typename M>
    auto lockedReader(std::mutex &mutex, const M &member)
    {
        return [&mutex, &member]
        {
            std::lock_guard<std::mutex> lock(mutex);
            return member;
        };
    }

    // A setting with its own reading and writing (set returns the result code).
    template <typename Get, typename Set>
    BlockSetting customSetting(std::string key, std::string type, Get get, Set set)
    {
        BlockSetting s;
        s.key = std::move(key);
        s.type = std::move(type);
        s.get = [get]() -> nlohmann::json { return get(); };
        s.set = [set](const nlohmann::json &value) -> int
        {
            if constexpr (std::is_void_v<decltype(set(value))>)
            {
                set(value);
                return 0;
            }
            else
                return set(value);
        };
        return s;
    }
} // namespace corvane::ndsp
