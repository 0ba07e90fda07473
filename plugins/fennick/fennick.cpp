// The plugin's entry: the core finds this library in a plugin directory, checks its ABI
// number, creates the plugin with loader() and calls init(), which is the one place the
// plugin hooks into the core.

#include "fennick_module.h"

#include "core/event_bus.h"
#include "core/plugin.h"
#include "pipeline/module.h"

class Fennick : public corvane::Plugin
{
public:
    std::string getID() override { return "fennick"; }

    void init() override { corvane::eventBus->register_handler<corvane::pipeline::RegisterModulesEvent>(registerPluginsHandler); }

    // Appended after the built-in modules, so a built-in module of the same id would win.
    static void registerPluginsHandler(const corvane::pipeline::RegisterModulesEvent &event)
    {
        event.modules_registry.push_back({apid::FennickModule::getID(), apid::FennickModule::getParams(), apid::FennickModule::getInstance});
    }
};

CORVANE_PLUGIN_LOADER(Fennick)
