#include "core/event_bus.h"

namespace corvane
{
    std::shared_ptr<EventBus> eventBus = std::make_shared<EventBus>();
}
