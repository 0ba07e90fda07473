// The probe command: device listing by mode and the parameter dump, against stand-in device
// providers on the event bus; and the subcommand as the program offers it.

#include "cli/command_handler.h"
#include "cli/probe_cmd.h"
#include "core/event_bus.h"
#include "dsp/device/dev.h"
#include "support/error_text.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane::ndsp;

namespace
{
    // A device of kind "fake". With `own_list` its class describes its settings ("gain");
    // without, it keeps the base class's empty list.
    class FakeDevice : public DeviceBlock
    {
    public:
        bool own_list;
        explicit FakeDevice(bool own_list) : DeviceBlock("fake_dev", {}, {{"out", COMPLEX, nullptr, nullptr}}), own_list(own_list) {}
        bool work() override { return true; }
        nlohmann::ordered_json get_cfg_list() override
        {
            // DeviceBlock's own list comes through as null, which is why the dump expected for
            // "Plain" ends in "params": null.
            if (!own_list)
                return DeviceBlock::get_cfg_list();
            nlohmann::ordered_json p;
            add_param_simple(p, "gain", "float", "Gain");
            add_param_simple(p, "agc", "bool");
            return p;
        }
        // Throws for whatever key is asked, so the "cfg" values expected in the dumps can only
        // come from the DeviceInfo that was listed, not from the opened device.
        nlohmann::json get_cfg(std::string key) override { throw TESSARY_ERROR(key); }
        int set_cfg(std::string, nlohmann::json) override { return 0; }
        double getSamplerate(int, bool) override { return 2.4e6; }
        void setSamplerate(int, bool, double) override {}
        double getFrequency(int, bool) override { return 137.1e6; }
    };

    // Stand-in providers for the life of a test, recording what they were asked.
    struct Providers
    {
        std::vector<uint64_t> ids;
        std::vector<int> list_modes;
        std::vector<int> open_modes;
        // Shared ownership keeps each device alive after the probe has let go of it, so a test can
        // still check its dev_mode and running() once probeDevices has returned.
        std::vector<std::shared_ptr<DeviceBlock>> opened;

        ~Providers()
        {
            // The handlers hold a pointer to this object and the bus outlives it, so they have to
            // be unregistered before the vectors they write to are destroyed. It also keeps these
            // devices out of the next test's listing.
            for (auto id : ids)
                corvane::eventBus->unregister_handler(id);
        }

        // `devices` are offered in every mode; names listed in `unopenable` get no block.
        void add(std::vector<DeviceInfo> devices, std::vector<std::string> unopenable = {})
        {
            // `devices` is captured by copy because the handler runs long after add() has
            // returned. `this` is captured as a pointer, so a Providers must stay where it is once
            // add() has been called.
            ids.push_back(corvane::eventBus->register_handler<RequestDeviceListEvent>([this, devices](RequestDeviceListEvent e) {
                list_modes.push_back(e.mode);
                for (auto &d : devices)
                    e.devices.push_back(d);
            }));
            ids.push_back(corvane::eventBus->register_handler<RequestDeviceInstanceEvent>([this, unopenable](RequestDeviceInstanceEvent e) {
                // Returning with no instance added is how a driver that fails to open its device
                // is played. Such a request is not recorded in `opened` either.
                if (e.info.type != "fake" || std::find(unopenable.begin(), unopenable.end(), e.info.name) != unopenable.end())
                    return;
                // The name picks the variant: "Plain" gets the device without a list of its own,
                // any other name the one with "gain" and "agc".
                auto dev = std::make_shared<FakeDevice>(e.info.name != "Plain");
                e.instances.push_back(dev);
                opened.push_back(dev);
            }));
        }
    };

    // The JSON documents logged at debug level, in order.
    std::vector<nlohmann::json> dumps(test_support::LogCapture &log)
    {
        std::vector<nlohmann::json> out;
        // A dump is told from other debug lines by the newline at both ends. The size check asks
        // for something between them: "\n\n" is skipped, "\n{}\n" is parsed. Text framed this way
        // that isn't JSON makes parse throw, which fails the test.
        for (auto &m : log.messages())
            if (m.level == slog::LOG_DEBUG && m.text.size() > 2 && m.text.front() == '\n' && m.text.back() == '\n')
                out.push_back(nlohmann::json::parse(m.text));
        return out;
    }
} // namespace

TEST(ProbeCommand, ModeFollowsTheFlagsAndRxWins)
{
    Providers providers;
    providers.add({DeviceInfo("fake", "Fake 1", {{"gain", 3}}, nullptr)});
    corvane::ProbeCmdHandler probe;
    const struct
    {
        bool tx, rx;
        int mode;
    } cases[] = {{false, false, DeviceBlock::MODE_ANY}, {false, true, DeviceBlock::MODE_RX}, {true, false, DeviceBlock::MODE_TX}, {true, true, DeviceBlock::MODE_RX}};
    for (const auto &c : cases)
    {
        // The providers are shared by all four cases, so the modes of the previous one are dropped
        // first. `opened` is deliberately left to accumulate, as it has to stay empty throughout.
        providers.list_modes.clear();
        test_support::LogCapture log;
        probe.probeDevices(c.tx, c.rx, false);
        // Comparing the whole vector also checks that the list was requested exactly once per
        // probe.
        EXPECT_EQ(providers.list_modes, std::vector<int>{c.mode}) << c.tx << c.rx;
        EXPECT_TRUE(log.hasLine("Device list :", slog::LOG_TRACE));
        EXPECT_TRUE(log.hasLine(" - Fake 1", slog::LOG_TRACE));
        EXPECT_TRUE(dumps(log).empty()) << "no dump without --params";
        EXPECT_TRUE(providers.opened.empty()) << "nothing opened without --params";
    }
}

TEST(ProbeCommand, ParamsDumpsEveryDeviceOpenedForTransmit)
{
    Providers providers;
    // The {"stale", 1} given as the first device's params must be gone from its dump, replaced by
    // what get_cfg_list returns.
    providers.add({DeviceInfo("fake", "Fake 100% \"quoted\" %s", {{"gain", 12.5}, {"serial", "00af"}}, {{"stale", 1}}),
                   DeviceInfo("fake", "Plain", nullptr, nullptr)});

    test_support::LogCapture log;
    corvane::ProbeCmdHandler().probeDevices(false, true, true);
    EXPECT_EQ(providers.list_modes, std::vector<int>{DeviceBlock::MODE_RX});
    ASSERT_EQ(providers.opened.size(), 2u);
    for (auto &dev : providers.opened)
    {
        EXPECT_EQ(dev->dev_mode, DeviceBlock::MODE_TX) << "opened in mode 2 whatever the list mode";
        EXPECT_FALSE(dev->running());
    }

    auto docs = dumps(log);
    ASSERT_EQ(docs.size(), 2u);
    // Name logged verbatim, percent signs included; the device's own list replaces "params".
    EXPECT_EQ(docs[0], nlohmann::json::parse(R"({"type": "fake", "name": "Fake 100% \"quoted\" %s", "cfg": {"gain": 12.5, "serial": "00af"},
        "params": {"gain": {"type": "float", "name": "Gain"}, "agc": {"type": "bool"}}})"));
    EXPECT_EQ(docs[1], nlohmann::json::parse(R"({"type": "fake", "name": "Plain", "cfg": null, "params": null})"));

    // Pretty printed at an indent of 4, keys in sorted order.
    std::string text;
    // The quotes are part of the search, so the listing line " - Plain" doesn't match and only the
    // JSON text is picked up.
    for (auto &m : log.messages())
        if (m.text.find("\"Plain\"") != std::string::npos)
            text = m.text;
    EXPECT_EQ(text, "\n{\n    \"cfg\": null,\n    \"name\": \"Plain\",\n    \"params\": null,\n    \"type\": \"fake\"\n}\n");
}

TEST(ProbeCommand, NoDevicesAndDevicesThatCannotOpen)
{
    {
        // No provider is registered yet: the heading is still logged, with no device line after it
        // and no error.
        test_support::LogCapture log;
        corvane::ProbeCmdHandler().probeDevices(false, false, true);
        EXPECT_TRUE(log.hasLine("Device list :", slog::LOG_TRACE));
        EXPECT_EQ(log.count(" - "), 0);
        EXPECT_TRUE(dumps(log).empty());
    }

    // A listed device its driver cannot open ends the command with the registry's error;
    // the devices dumped before it stay dumped.
    Providers providers;
    // "Good" comes first on purpose: its dump has to be logged before "Gone" ends the command.
    providers.add({DeviceInfo("fake", "Good", nullptr, nullptr), DeviceInfo("fake", "Gone", nullptr, nullptr)}, {"Gone"});
    test_support::LogCapture log;
    EXPECT_EQ(test_support::error_of([] { corvane::ProbeCmdHandler().probeDevices(false, false, true); }), "Could not get device instance! Gone");
    ASSERT_EQ(dumps(log).size(), 1u);
    EXPECT_EQ(dumps(log)[0]["name"], "Good");
}

TEST(ProbeCommand, ParsedFromTheCommandLine)
{
    Providers providers;
    providers.add({DeviceInfo("fake", "Fake 1", nullptr, nullptr)});

    const struct
    {
        std::vector<const char *> args;
        int list_mode;
        size_t dumps;
    } cases[] = {
        {{"tessary", "probe"}, DeviceBlock::MODE_ANY, 0},
        {{"tessary", "probe", "--tx"}, DeviceBlock::MODE_TX, 0},
        {{"tessary", "probe", "--rx", "--tx", "--params"}, DeviceBlock::MODE_RX, 1},
        {{"tessary", "probe", "--params", "--rx"}, DeviceBlock::MODE_RX, 1},
    };
    for (const auto &c : cases)
    {
        providers.list_modes.clear();
        test_support::LogCapture log;
        // A new handler for each case, so flags parsed in one can't carry over into the next.
        corvane::cli::CommandHandler commands(false);
        std::vector<char *> argv;
        for (auto a : c.args)
            argv.push_back(const_cast<char *>(a));
        ASSERT_EQ(commands.parse((int)argv.size(), argv.data()), 0);
        EXPECT_EQ(commands.run(), 0);
        // The argument count names the failing case, as it differs in each: 2, 3, 5 and 4.
        EXPECT_EQ(providers.list_modes, std::vector<int>{c.list_mode}) << argv.size();
        EXPECT_EQ(dumps(log).size(), c.dumps);
    }

    // The graphical program has no probe command.
    corvane::cli::CommandHandler gui(true);
    for (auto &h : gui.cmd_handlers)
        EXPECT_NE(h->cmd, "probe");
}
