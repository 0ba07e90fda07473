/*
 * Translates device descriptions to and from JSON, and finds or opens devices by asking providers
 * over the event bus. Both lookups fire an event that refers to a local vector, which the handlers
 * fill before the vector is read. An opened block is handed its description and mode before the
 * caller receives it.
 */
#include "dsp/device/dev.h"

#include "core/event_bus.h"
#include "core/logger.h"

#include <nlohmann/json.hpp>

namespace corvane::ndsp
{
    void to_json(nlohmann::json &j, const DeviceInfo &v)
    {
        j["type"] = v.type;
        j["name"] = v.name;
        j["cfg"] = v.cfg;
        j["params"] = v.params;
    }

    void from_json(const nlohmann::json &j, DeviceInfo &v)
    {
        // Everything is read before anything is stored: a bad object leaves v as it was.
        DeviceInfo read(j.at("type").get<std::string>(), j.at("name").get<std::string>(), j.at("cfg"), j.at("params"));
        v = std::move(read);
    }

    void DeviceBlock::setDevInfo(DeviceInfo info, device_mode_t mode)
    {
        // Description and mode are stored first, so they are already in place when set_cfg applies
        // the settings.
        dev_info = info;
        dev_mode = mode;
        set_cfg(nlohmann::json(dev_info.cfg));
    }

    std::vector<DeviceInfo> getDeviceList(DeviceBlock::device_mode_t mode)
    {
        std::vector<DeviceInfo> devices;
        corvane::eventBus->fire_event<RequestDeviceListEvent>({devices, mode});
        logger->trace("Device list :");
        for (auto &d : devices)
            logger->trace(" - %s", d.name.c_str());
        return devices;
    }

    std::shared_ptr<DeviceBlock> getDeviceInstanceFromInfo(DeviceInfo info, DeviceBlock::device_mode_t mode)
    {
        std::vector<std::shared_ptr<DeviceBlock>> instances;
        corvane::eventBus->fire_event<RequestDeviceInstanceEvent>({info, instances});
        // Exactly one answer is accepted: with none there is nothing to open, and with several the
        // choice would depend on handler order.
        if (instances.empty())
            throw TESSARY_ERROR("Could not get device instance! " + info.name);
        if (instances.size() > 1)
            throw TESSARY_ERROR("Got more than one device instance! " + info.name);
        instances[0]->setDevInfo(info, mode);
        return instances[0];
    }
} // namespace corvane::ndsp
