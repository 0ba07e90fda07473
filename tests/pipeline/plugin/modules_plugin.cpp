// Registers the pipeline tests' modules, so the tessary program can run test pipelines.

#include "core/event_bus.h"
#include "core/plugin.h"
#include "pipeline/test_modules.h"

namespace
{
    // Subscribes in init() and adds the test modules only when the registration event fires, to
    // the registry that event carries.
    class PipelineTestModulesPlugin : public corvane::Plugin
    {
    public:
        std::string getID() override { return "pipeline_test_modules"; }
        void init() override
        {
            corvane::eventBus->register_handler<corvane::pipeline::RegisterModulesEvent>(
                [](corvane::pipeline::RegisterModulesEvent event) { test_pipeline::registerTestModules(event.modules_registry); });
        }
    };
} // namespace

// A namespace-scope const is normally internal to its file; extern "C" in this unbraced form gives
// it external linkage and an unmangled name.
extern "C" __attribute__((visibility("default"))) const int CORVANE_ABI_VERSION = 1;
extern "C" __attribute__((visibility("default"))) corvane::Plugin *loader() { return new PipelineTestModulesPlugin(); }
