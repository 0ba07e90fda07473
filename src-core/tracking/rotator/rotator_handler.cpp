/*
 * Lists the rotator backends, each with a factory; listeners append through a reference to the
 * local vector, so they must not keep it afterwards.
 */
#include "tracking/rotator/rotator_handler.h"

#include "core/event_bus.h"
#include "tracking/rotator/rotctl.h"

namespace rotator
{
    std::vector<RotatorHandlerOption> getRotatorHandlerOptions()
    {
        std::vector<RotatorHandlerOption> options;
        options.push_back({"rotctl", []() -> std::shared_ptr<RotatorHandler> { return std::make_shared<RotctlHandler>(); }});
        corvane::eventBus->fire_event<RequestRotatorHandlerOptionsEvent>({options});
        return options;
    }
} // namespace rotator
