#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace corvane::ndsp
{
    // The "address" and "port" settings both NNG blocks take, which a running block shows as
    // unchangeable, and the tcp:// URL they make.
    struct NNGEndpoint
    {
        std::string address = "0.0.0.0";
        int port = 8888;

        std::string url() const;
        void listSettings(nlohmann::ordered_json &list, bool running) const;
        // Whether the key is one of ours; the value is read or stored when it is.
        bool getSetting(const std::string &key, nlohmann::json &value) const;
        bool setSetting(const std::string &key, const nlohmann::json &value);
    };
} // namespace corvane::ndsp
