// The built-in modules in the registry, in their fixed order (demodulators first), each made by its factory.

#include "core/event_bus.h"
#include "pipeline/module.h"
#include "pipeline/modules/modules.h"
#include "support/log_capture.h"
#include "widgets/style.h"

#include <gtest/gtest.h>

TEST(ModuleRegistry, BuiltInModulesInOrderThenPlugins)
{
    auto &registry = corvane::pipeline::modules_registry;
    registry.clear();
    test_support::LogCapture log;
    uint64_t handler = corvane::eventBus->register_handler<corvane::pipeline::RegisterModulesEvent>(
        [](corvane::pipeline::RegisterModulesEvent e) { e.modules_registry.push_back({"plugin_module", nullptr, nullptr}); });
    corvane::pipeline::registerModules();
    corvane::eventBus->unregister_handler(handler);

    std::vector<std::string> ids;
    for (auto &entry : registry)
        ids.push_back(entry.id);
    const std::vector<std::string> expected = {"psk_demod", "fsk_demod", "gfsk_demod", "pm_demod", "sdpsk_demod", "xfsk_burst_demod", "network_server", "network_client", "xrit_goesrecv_publisher", "s2_udp_cadu_extractor", "ccsds_conv_concat_decoder", "ccsds_simple_psk_decoder", "ccsds_ldpc_decoder", "ccsds_turbo_decoder", "products_processor", "soft2hard", "ndsp_demod", "plugin_module"};
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(log.contains("Registered modules (" + std::to_string(expected.size()) + ") : "));
    for (auto &id : expected)
        EXPECT_TRUE(log.contains(" - " + id)) << id;

    // Each factory makes the module registered under its id.
    auto decoder = corvane::pipeline::getModuleInstance(
        "ccsds_conv_concat_decoder", "", "/tmp/x",
        {{"constellation", "bpsk"}, {"cadu_size", 8192}, {"viterbi_outsync_after", 5}, {"viterbi_ber_thresold", 0.3}, {"rs_i", 0}});
    EXPECT_EQ(decoder->getIDM(), "ccsds_conv_concat_decoder");
    // Every built-in module describes its parameters, for the module command's flags.
    for (size_t i = 0; i + 1 < registry.size(); i++)
        EXPECT_TRUE(registry[i].params.is_object()) << registry[i].id;
    EXPECT_EQ(corvane::pipeline::getModuleInstance("soft2hard", "", "", {})->getIDM(), "soft2hard");
    EXPECT_EQ(corvane::pipeline::getModuleInstance("network_client", "", "", {{"pkt_size", 8}, {"server_address", "a"}, {"server_port", 1}})->getIDM(),
              "network_client");
    registry.clear();
}

// Each state in the theme's colour of its name, which the theme makes read on its grounds:
// fixed full yellow and light green were about 1.1 and 1.6 to 1 on the Light theme's window.
TEST(ModuleRegistry, InstrumentStatusTexts)
{
    const style::Theme saved = style::theme;
    // A colour of its own for each name, told apart by its red component.
    style::theme.yellow = ImColor(0.1f, 0.0f, 0.0f, 1.0f);
    style::theme.magenta = ImColor(0.2f, 0.0f, 0.0f, 1.0f);
    style::theme.light_green = ImColor(0.3f, 0.0f, 0.0f, 1.0f);
    style::theme.green = ImColor(0.4f, 0.0f, 0.0f, 1.0f);
    style::theme.red = ImColor(0.5f, 0.0f, 0.0f, 1.0f);
    struct Case
    {
        int value;
        const char *text;
        float red;
    };
    for (const Case &c : std::vector<Case>{{0, "Decoding...", 0.1f}, {1, "Processing...", 0.2f}, {2, "Saving...", 0.3f}, {3, "Done", 0.4f}, {7, "Invalid!", 0.5f}})
    {
        float rgba[4];
        EXPECT_STREQ(instrumentStatusText((instrument_status_t)c.value, rgba), c.text);
        EXPECT_FLOAT_EQ(rgba[0], c.red) << c.value;
        EXPECT_FLOAT_EQ(rgba[3], 1.0f) << c.value;
    }
    style::theme = saved;
}
