#include "pipeline/modules/modules.h"
#include "core/event_bus.h"
#include "core/logger.h"
#include "pipeline/module.h"
#include "pipeline/modules/demod/module_fsk_demod.h"
#include "pipeline/modules/demod/module_psk_demod.h"

namespace corvane
{
    namespace pipeline
    {
        void registerModules()
        {
            // Built-in modules join here, in their fixed order, as they are written.
            modules_registry.push_back({demod::PSKDemodModule::getID(), demod::PSKDemodModule::getParams(), demod::PSKDemodModule::getInstance});
            modules_registry.push_back({demod::FSKDemodModule::getID(), demod::FSKDemodModule::getParams(), demod::FSKDemodModule::getInstance});

            eventBus->fire_event<RegisterModulesEvent>({modules_registry});

            logger->debug("Registered modules (%d) : ", (int)modules_registry.size());
            for (auto &entry : modules_registry)
                logger->debug(" - %s", entry.id.c_str());
        }
    } // namespace pipeline
} // namespace corvane
