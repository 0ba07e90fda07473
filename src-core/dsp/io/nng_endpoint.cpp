#include "dsp/io/nng_endpoint.h"

#include "dsp/block.h"

#include <nlohmann/json.hpp>

namespace corvane::ndsp
{
    std::string NNGEndpoint::url() const { return "tcp://" + address + ":" + std::to_string(port); }

    void NNGEndpoint::listSettings(nlohmann::ordered_json &list, bool running) const
    {
        add_param_simple(list, "address", "string");
        list["address"]["disable"] = running;
        add_param_simple(list, "port", "int");
        list["port"]["disable"] = running;
    }

    bool NNGEndpoint::getSetting(const std::string &key, nlohmann::json &value) const
    {
        if (key == "address")
            value = address;
        else if (key == "port")
            value = port;
        else
            return false;
        return true;
    }

    bool NNGEndpoint::setSetting(const std::string &key, const nlohmann::json &value)
    {
        if (key == "address")
            address = value.get<std::string>();
        else if (key == "port")
            port = readIntSetting(value);
        else
            return false;
        return true;
    }
} // namespace corvane::ndsp
