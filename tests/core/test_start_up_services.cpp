// The neighbouring services start-up drives: the DSP buffer size, the module and product
// registries and the pipeline list.

#include "common/dsp/block.h"
#include "core/config.h"
#include "core/corvane.h"
#include "core/event_bus.h"
#include "libs/novas/novas.h"
#include "pipeline/module.h"
#include "pipeline/modules/modules.h"
#include "pipeline/pipeline.h"
#include "products/product.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <typeinfo>

namespace fs = std::filesystem;

// Checks the services that start-up drives by calling them in-process and reading the global state
// they leave behind. The registry tests subscribe to the event bus, trigger registration and look
// for what their handlers added. The pipeline test writes JSON into temporary directories and
// compares the loaded list with the ids and names it expects. Registries, the user path and buffer
// sizes are process-wide, so a test sets up its state before the call under test, and the buffer
// size changes run in a child process.
class BufferSize : public ::testing::Test
{
protected:
    // The threadsafe style runs the death test by starting the test binary afresh instead of just
    // forking, so threads already running here cannot upset the child.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BufferSize, AcceptsItsRangeUntilLocked)
{
    // The child exits with 0 when every step held, and the lock dies with it, leaving this
    // process's sizes alone. Both ends, 16384 and 125000000, are accepted. A refused value is not
    // clamped: 16383 returns the current 125000000, not 16384. After the lock even the valid
    // 3000000 returns 2000000.
    EXPECT_EXIT(
        {
            bool ok = dsp::STREAM_BUFFER_SIZE == 1000000 && dsp::RING_BUF_SZ == 1000000;
            ok &= dsp::setDefaultBufferSize(16384) == 16384 && dsp::RING_BUF_SZ == 16384;
            ok &= dsp::setDefaultBufferSize(125000000) == 125000000;
            ok &= dsp::setDefaultBufferSize(16383) == 125000000;
            ok &= dsp::setDefaultBufferSize(125000001) == 125000000;
            ok &= dsp::setDefaultBufferSize(2000000) == 2000000;
            dsp::lockDefaultBufferSize();
            ok &= dsp::setDefaultBufferSize(3000000) == 2000000 && dsp::STREAM_BUFFER_SIZE == 2000000;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Registries, ModulesAndProductsFromPluginsJoinTheBuiltInOnes)
{
    // Must exist before registerModules() runs, since the list of module ids it logs is checked
    // below.
    test_support::LogCapture log;
    uint64_t m = corvane::eventBus->register_handler<corvane::pipeline::RegisterModulesEvent>([](corvane::pipeline::RegisterModulesEvent e) {
        e.modules_registry.push_back({"extra_demod", nullptr, [](std::string, std::string, nlohmann::json) { return nullptr; }});
        // Duplicate ids both stay in the registry, and lookup has to pick the earlier entry, the
        // one with a factory.
        e.modules_registry.push_back({"extra_demod", nullptr, nullptr}); // shadowed by the first
    });
    uint64_t p = corvane::eventBus->register_handler<corvane::products::RegisterProductsEvent>([](corvane::products::RegisterProductsEvent e) {
        e.product_loaders["extra"] = [](std::string) { return nullptr; };
    });
    size_t before = corvane::pipeline::modules_registry.size();
    corvane::pipeline::registerModules();
    // Handlers run in registration order: ours (registered last) added the last two.
    auto &registry = corvane::pipeline::modules_registry;
    // Fatal on failure, because the unsigned size() - 2 below would wrap around in a registry that
    // is too short.
    ASSERT_GE(registry.size(), before + 2);
    EXPECT_EQ(registry[registry.size() - 1].id, "extra_demod");
    EXPECT_EQ(registry[registry.size() - 2].id, "extra_demod");
    EXPECT_TRUE(corvane::pipeline::moduleExists("extra_demod"));
    EXPECT_FALSE(corvane::pipeline::moduleExists("Extra_demod"));
    // A null result here is the factory's own return value; an unknown id is reported by an
    // exception instead.
    EXPECT_EQ(corvane::pipeline::getModuleInstance("extra_demod", "", "", nullptr), nullptr);
    EXPECT_THROW(corvane::pipeline::getModuleInstance("no_such_module", "", "", nullptr), std::exception);
    EXPECT_TRUE(log.contains(" - extra_demod")) << log.all();

    // Planted before registration to show that an old entry with a null loader does not survive
    // registerProducts().
    corvane::products::product_loaders["stale"] = nullptr;
    corvane::products::registerProducts();
    EXPECT_EQ(corvane::products::product_loaders.count("stale"), 0u);
    EXPECT_EQ(corvane::products::product_loaders.count("extra"), 1u);

    // The bus outlives this test, so handlers left on it would add their entries again at the next
    // registration.
    corvane::eventBus->unregister_handler(m);
    corvane::eventBus->unregister_handler(p);
}

TEST(Pipelines, OnlyPipelinesWhoseModulesAreAllPresentAreListed)
{
    test_support::TempDir dir, user;
    corvane::user_path = user.path;
    // A null factory is enough, as loading is expected to check the id without creating the
    // module.
    corvane::pipeline::modules_registry.push_back({"known_module", nullptr, nullptr});
    // One case per entry: zeta has a step without a module but is kept for its known one, missing
    // names an unknown module, bare names none, and broken has a number where its name belongs.
    std::ofstream(dir.path + "/b.json") << R"({
        // comments are allowed in system files
        "zeta": {"name": "zeta link", "parameters": {}, "work": {"baseband": {}, "soft": {"module": "known_module"}}},
        "missing": {"name": "Missing", "parameters": {}, "work": {"soft": {"module": "unknown_module"}}},
        "bare": {"name": "Bare", "parameters": {}, "work": {"baseband": {}}},
        "broken": {"name": 5, "parameters": {}, "work": {}}
    })";
    std::ofstream(dir.path + "/a.json") << R"({"alpha": {"name": "Alpha", "parameters": {}, "work": {"x": {"module": "known_module"}}}})";
    // The name contains .json but ends in .inc.
    std::ofstream(dir.path + "/part.json.inc") << "not even JSON";
    // Overrides the name alone: alpha keeps its work from a.json and is listed as beta.
    std::ofstream(user.path + "/pipelines.json") << R"({"alpha": {"name": "beta"}})";

    test_support::LogCapture log;
    corvane::pipeline::loadPipelines(dir.path);
    std::vector<std::string> ids, names;
    for (auto &p : corvane::pipeline::pipelines)
        ids.push_back(p.id), names.push_back(p.name);
    EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(names, (std::vector<std::string>{"beta", "zeta link"}));
    EXPECT_TRUE(log.contains("Module unknown_module is not loaded. Skipping pipeline!")) << log.all();
    EXPECT_TRUE(log.contains("Pipeline bare has no modules!")) << log.all();
    EXPECT_TRUE(log.contains("Couldn't load pipeline (broken)!")) << log.all();
    EXPECT_EQ(corvane::pipeline::user_cfg_path, user.path + "/pipelines.json");
    // Takes known_module off again, which relies on it still being the last entry.
    corvane::pipeline::modules_registry.pop_back();
}

TEST(Ephemeris, OnlyAnSpkFileOpensAndTheKitRefusesNoHandle)
{
    test_support::TempDir dir;
    std::string spk = dir.path + "/tiny.bsp", other = dir.path + "/other.bin";
    std::string record(1024, ' ');
    // Eight characters replace eight, so the record stays 1024 bytes long, the size of a DAF file
    // record, and other.bin differs in content but not in size.
    record.replace(0, 8, "DAF/SPK ");
    std::ofstream(spk, std::ios::binary) << record;
    std::ofstream(other, std::ios::binary) << std::string(1024, 'x');

    const char *missing[] = {"/nonexistent/de440s.bsp"};
    const char *not_spk[] = {other.c_str()};
    const char *good[] = {spk.c_str()};
    EXPECT_EQ(calceph_open_array(1, missing), nullptr);
    EXPECT_EQ(calceph_open_array(1, not_spk), nullptr);
    EXPECT_EQ(novas_use_calceph(nullptr), -1);
    t_calcephbin *eph = calceph_open_array(1, good);
    ASSERT_NE(eph, nullptr);
    EXPECT_EQ(novas_use_calceph(eph), 0);
    // The same pointer comes back, so the kit holds this handle itself and not a copy.
    EXPECT_EQ(novas_get_calceph(), eph);
}

// Plugins built elsewhere match events by these names: they must not change.
TEST(Registries, EventKeysAreTheStableTypeNames)
{
    // These are Itanium ABI names as GCC and Clang give them, each part preceded by its length, as
    // in 7corvane. Renaming an event or moving it to another namespace therefore changes its key.
    EXPECT_STREQ(typeid(corvane::config::RegisterPluginConfigHandlersEvent).name(), "N7corvane6config33RegisterPluginConfigHandlersEventE");
    EXPECT_STREQ(typeid(corvane::CorvaneStartedEvent).name(), "N7corvane19CorvaneStartedEventE");
    EXPECT_STREQ(typeid(corvane::StyleOrUINeedUpdateEvent).name(), "N7corvane24StyleOrUINeedUpdateEventE");
    EXPECT_STREQ(typeid(corvane::pipeline::RegisterModulesEvent).name(), "N7corvane8pipeline20RegisterModulesEventE");
    EXPECT_STREQ(typeid(corvane::products::RegisterProductsEvent).name(), "N7corvane8products21RegisterProductsEventE");
}
