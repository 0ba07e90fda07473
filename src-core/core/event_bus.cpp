// The process-wide instance corvane::eventBus is defined in plugin.cpp, together with the
// plugin map and the task scheduler, so that the three are destroyed in a fixed order.
#include "core/event_bus.h"
