// Device registry: providers answer on the event bus; devices open with their settings.

#include "core/event_bus.h"
#include "dsp/device/dev.h"
#include "support/error_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane::ndsp;

namespace
{
    // A receive-only device of kind "fake"; "gain" is its one setting, "broken" is refused.
    class FakeDevice : public DeviceBlock
    {
    public:
        // Starts at 0, so the 12.5 a provider offers can be told from a device nobody configured.
        double gain = 0;
        FakeDevice() : DeviceBlock("fake_dev", {}, {{"out", COMPLEX, nullptr, nullptr}}) {}
        bool work() override { return true; }
        nlohmann::ordered_json get_cfg_list() override
        {
            nlohmann::ordered_json p;
            add_param_simple(p, "gain", "float");
            return p;
        }
        nlohmann::json get_cfg(std::string key) override
        {
            if (key == "gain")
                return gain;
            throw TESSARY_ERROR(key);
        }
        // A value that is not a number makes `get` throw before `gain` is assigned, so the old
        // setting stays. Any other key, such as the "broken" the providers offer, ends in the
        // throw that opening a device has to survive.
        int set_cfg(std::string key, nlohmann::json v) override
        {
            if (key == "gain")
                gain = v.get<double>();
            else
                throw TESSARY_ERROR(key);
            return 0;
        }
        double getSamplerate(int, bool) override { return 2.4e6; }
        void setSamplerate(int, bool, double) override {}
        double getFrequency(int, bool) override { return 137.1e6; }
    };

    // Registers providers for the life of a test.
    struct Providers
    {
        // Two handler ids per `add`: one for listing, one for opening.
        std::vector<uint64_t> ids;
        // The bus is global and outlives the test. Handlers left on it would go on offering
        // devices, and the check for an empty list would fail if the test ran again in the same
        // process.
        ~Providers()
        {
            for (auto id : ids)
                corvane::eventBus->unregister_handler(id);
        }
        // `kind`: its devices; `rx_only`: not offered for transmitting.
        void add(std::string kind, std::vector<std::string> names, bool rx_only)
        {
            // Captured by value, since the handler runs long after the arguments of `add` are
            // gone. The event is a copy too, so the answer reaches the asker only because
            // `devices` refers to the asker's list.
            ids.push_back(corvane::eventBus->register_handler<RequestDeviceListEvent>([=](RequestDeviceListEvent e) {
                if (rx_only && (e.mode & DeviceBlock::MODE_TX))
                    return;
                for (auto &n : names)
                    e.devices.push_back(DeviceInfo(kind, n, {{"gain", 12.5}, {"broken", 1}}, nullptr));
            }));
            // Matches on the kind alone, not on name or mode. A second `add` of the same kind with
            // no names therefore lists nothing new, yet still answers here with a second instance.
            ids.push_back(corvane::eventBus->register_handler<RequestDeviceInstanceEvent>([=](RequestDeviceInstanceEvent e) {
                if (e.info.type == kind)
                    e.instances.push_back(std::make_shared<FakeDevice>());
            }));
        }
    };
} // namespace

TEST(DeviceRegistry, ListsOpensAndRefuses)
{
    EXPECT_TRUE(getDeviceList(DeviceBlock::MODE_ANY).empty()) << "the core itself offers no device";
    EXPECT_EQ(test_support::error_of([] { getDeviceInstanceFromInfo(DeviceInfo("fake", "Fake 1", nullptr, nullptr), DeviceBlock::MODE_RX); }),
              "Could not get device instance! Fake 1");

    Providers providers;
    providers.add("fake", {"Fake 1", "Fake 2"}, true);
    providers.add("other", {"Other"}, false);
    // Names are expected in order of registration. For MODE_TX and MODE_RX_TX the "fake" handler
    // returns early, which leaves "Other"; MODE_ANY has to lack the transmit bit for all three to
    // appear.
    struct Case
    {
        DeviceBlock::device_mode_t mode;
        std::vector<std::string> names;
    } cases[] = {{DeviceBlock::MODE_ANY, {"Fake 1", "Fake 2", "Other"}},
                 {DeviceBlock::MODE_RX, {"Fake 1", "Fake 2", "Other"}},
                 {DeviceBlock::MODE_TX, {"Other"}},
                 {DeviceBlock::MODE_RX_TX, {"Other"}}};
    for (const auto &c : cases)
    {
        std::vector<std::string> names;
        for (auto &d : getDeviceList(c.mode))
            names.push_back(d.name);
        EXPECT_EQ(names, c.names) << c.mode;
    }

    // Opening applies the settings it can; the refused key does not stop the others.
    DeviceInfo info = getDeviceList(DeviceBlock::MODE_RX)[1];
    auto dev = getDeviceInstanceFromInfo(info, DeviceBlock::MODE_RX);
    auto fake = std::dynamic_pointer_cast<FakeDevice>(dev);
    ASSERT_TRUE(fake);
    EXPECT_EQ(fake->gain, 12.5);
    // FakeDevice sets neither of these itself, so they show that opening filled in the info and
    // the mode.
    EXPECT_EQ(dev->dev_info.name, "Fake 2");
    EXPECT_EQ(dev->dev_mode, DeviceBlock::MODE_RX);

    // Two providers claiming one kind is an error, not a silent pick.
    providers.add("fake", {}, true);
    // Both "fake" handlers answer this request, giving two instances for one device.
    EXPECT_EQ(test_support::error_of([&] { getDeviceInstanceFromInfo(info, DeviceBlock::MODE_RX); }), "Got more than one device instance! Fake 2");
}

TEST(DeviceRegistry, JsonForm)
{
    DeviceInfo info("fake", "Fake 1", {{"gain", 3}}, {{"gain", {{"type", "float"}}}});
    nlohmann::json j = info;
    EXPECT_EQ(j, nlohmann::json::parse(R"({"type":"fake","name":"Fake 1","cfg":{"gain":3},"params":{"gain":{"type":"float"}}})"));
    DeviceInfo back = j.get<DeviceInfo>();
    EXPECT_EQ(back.name, "Fake 1");
    EXPECT_EQ(back.cfg["gain"], 3);

    // The first text lacks "params", the second has a number as its type.
    for (const char *bad : {R"({"type":"x","name":"y","cfg":null})", R"({"type":1,"name":"y","cfg":null,"params":null})"})
    {
        // Both texts carry the name "y", so finding "Fake 1" afterwards shows that a failed read
        // left the target's name alone.
        DeviceInfo kept = info;
        EXPECT_THROW(nlohmann::json::parse(bad).get_to(kept), nlohmann::json::exception) << bad;
        EXPECT_EQ(kept.name, "Fake 1");
    }
}
