// A plugin as a third party would write one: it registers handlers on the core's event
// bus in init() and adds a module and a product type when the core asks.

#include "core/corvane.h"
#include "core/event_bus.h"
#include "core/logger.h"
#include "core/plugin.h"
#include "pipeline/module.h"
#include "products/product.h"

#include <stdexcept>

#ifdef TESSARY_SAMPLE_SECOND
#define TESSARY_SAMPLE_PLUGIN_ID "sample_two"
#else
#define TESSARY_SAMPLE_PLUGIN_ID "sample"
#endif

namespace
{
    // The ID is part of each registered name, so the two builds of this source do not clash: one
    // adds sample_module, the other sample_two_module.
    class SamplePlugin : public corvane::Plugin
    {
    public:
        std::string getID() override { return TESSARY_SAMPLE_PLUGIN_ID; }

        void init() override
        {
            // Registering only stores the handler; the module entry is added when the event is
            // fired.
            corvane::eventBus->register_handler<corvane::pipeline::RegisterModulesEvent>([](corvane::pipeline::RegisterModulesEvent event) {
                event.modules_registry.push_back({std::string(TESSARY_SAMPLE_PLUGIN_ID) + "_module", nullptr, nullptr});
            });
            corvane::eventBus->register_handler<corvane::products::RegisterProductsEvent>([](corvane::products::RegisterProductsEvent event) {
                event.product_loaders[std::string(TESSARY_SAMPLE_PLUGIN_ID) + "_product"] = [](std::string) { return nullptr; };
            });
            corvane::eventBus->register_handler<corvane::CorvaneStartedEvent>([](corvane::CorvaneStartedEvent) {
                logger->warn("%s plugin saw the core start", TESSARY_SAMPLE_PLUGIN_ID);
            });
#ifdef TESSARY_SAMPLE_FAILING_INIT
            // Thrown after the three registrations, so the host meets a plugin that fails with its
            // handlers already on the bus.
            throw std::runtime_error("sample plugin refuses to start");
#endif
        }
    };
} // namespace

#ifndef TESSARY_SAMPLE_NO_ABI
// A const at namespace scope would normally be local to its file. The extern "C" gives it external
// linkage and an unmangled name, and the visibility attribute exports it even from a build that
// hides symbols by default.
extern "C" __attribute__((visibility("default"))) const int CORVANE_ABI_VERSION =
#ifdef TESSARY_SAMPLE_WRONG_ABI
    2;
#else
    1;
#endif
#endif

#ifndef TESSARY_SAMPLE_NO_LOADER
// Hands out a new object through a raw pointer, or null in the variant that tests that case.
extern "C" __attribute__((visibility("default"))) corvane::Plugin *loader()
{
#ifdef TESSARY_SAMPLE_NULL_LOADER
    return nullptr;
#else
    return new SamplePlugin();
#endif
}
#endif
