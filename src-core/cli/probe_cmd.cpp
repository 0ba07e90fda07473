#include "cli/probe_cmd.h"

#include "core/logger.h"
#include "dsp/device/dev.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

namespace corvane
{
    void ProbeCmdHandler::reg(CLI::App *app)
    {
        CLI::App *sub = app->add_subcommand("probe", "Probe for SDR Devices");
        CLI::Option_group *mode = sub->add_option_group("--tx,--rx", "");
        mode->add_flag("--tx")->description("Only list devices with at least 1 TX Channel");
        mode->add_flag("--rx")->description("Only list devices with at least 1 RX Channel");
        sub->add_flag("--params")->description("Dump full device parameters");
    }

    void ProbeCmdHandler::run(CLI::App *, CLI::App *subcom, bool)
    {
        auto given = [&](const char *name) { return subcom->get_option(name)->count() > 0; };
        probeDevices(given("--tx"), given("--rx"), given("--params"));
    }

    void ProbeCmdHandler::probeDevices(bool tx, bool rx, bool params)
    {
        using ndsp::DeviceBlock;
        DeviceBlock::device_mode_t mode = rx ? DeviceBlock::MODE_RX : tx ? DeviceBlock::MODE_TX : DeviceBlock::MODE_ANY;
        std::vector<ndsp::DeviceInfo> devices = ndsp::getDeviceList(mode); // logs the list itself
        if (!params)
            return;

        for (const auto &info : devices)
        {
            // Every device is opened for transmitting, whatever the list was made for, so
            // the dump shows all of its settings. A driver that cannot open one of its own
            // devices is an error, not a device to skip quietly.
            std::shared_ptr<DeviceBlock> dev = ndsp::getDeviceInstanceFromInfo(info, DeviceBlock::MODE_TX);

            ndsp::DeviceInfo described = info;
            described.params = nlohmann::json(dev->get_cfg_list()); // null when the class keeps the base list

            nlohmann::json dump;
            dump["type"] = described.type;
            dump["name"] = described.name;
            dump["cfg"] = described.cfg;
            dump["params"] = described.params;
            // Device names and values are data, never format directives.
            logger->debug("%s", ("\n" + dump.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\n").c_str());
        }
    }
} // namespace corvane
