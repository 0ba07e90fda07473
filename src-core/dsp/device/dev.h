#pragma once

#include "dsp/block.h"

// DeviceInfo holds JSON values, so the full header is needed here.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace corvane::ndsp
{
    // A sample device as a provider (a plugin) describes it. JSON form:
    // {"type": string, "name": string, "cfg": any, "params": any}, all four keys required.
    struct DeviceInfo
    {
        std::string type;       // the provider's kind: how it recognises its own devices
        std::string name;       // shown in lists, logs and errors
        nlohmann::json cfg;     // settings applied when the device is opened
        nlohmann::json params;  // what the parameters are, for display

        DeviceInfo() = default;
        DeviceInfo(std::string type, std::string name, nlohmann::json cfg, nlohmann::json params)
            : type(std::move(type)), name(std::move(name)), cfg(std::move(cfg)), params(std::move(params))
        {
        }
    };

    void to_json(nlohmann::json &j, const DeviceInfo &v);
    void from_json(const nlohmann::json &j, DeviceInfo &v);

    // Base of every device block a provider defines. In MODE_RX and MODE_RX_TX output 0
    // carries receive stream 0; in MODE_RX_TX input 0 feeds transmit stream 0.
    class DeviceBlock : public Block
    {
    public:
        enum device_mode_t : int32_t
        {
            MODE_ANY = 0,
            MODE_RX = 1,
            MODE_TX = 2,
            MODE_RX_TX = 3,
        };

        DeviceInfo dev_info;
        device_mode_t dev_mode = MODE_ANY;

        using Block::Block;
        using Block::get_cfg;
        using Block::set_cfg;

        // Stores the description and mode and applies info.cfg key by key (a refused key
        // is skipped, the others still applied).
        virtual void setDevInfo(DeviceInfo info, device_mode_t mode);
        virtual double getSamplerate(int stream, bool tx) = 0;
        virtual void setSamplerate(int stream, bool tx, double samplerate) = 0;
        virtual double getFrequency(int stream, bool tx) = 0;
    };

    // Fired on the event bus to collect the devices offered for a mode: each provider
    // appends its own.
    struct RequestDeviceListEvent
    {
        std::vector<DeviceInfo> &devices;
        DeviceBlock::device_mode_t mode;
    };

    // Fired to open a device: the provider whose kind info.type is appends one new block.
    struct RequestDeviceInstanceEvent
    {
        DeviceInfo info;
        std::vector<std::shared_ptr<DeviceBlock>> &instances;
    };

    // Every device the providers offer for `mode`, in registration order.
    std::vector<DeviceInfo> getDeviceList(DeviceBlock::device_mode_t mode);
    // The block for `info`, carrying it and `mode` with its settings applied. Throws when no
    // provider, or more than one, answered.
    std::shared_ptr<DeviceBlock> getDeviceInstanceFromInfo(DeviceInfo info, DeviceBlock::device_mode_t mode);
} // namespace corvane::ndsp
