#pragma once

// Questions about the explorer's tree of handlers, answered by the explorer on the event bus.
// Fired from any thread: the explorer walks its tree on the firing thread.

#include "handlers/handler.h"

#include <memory>

namespace corvane
{
    namespace explorer
    {
        // The explorer sets `parent` to the tree node whose sub-handlers hold `handler`
        // (compared by identity); it stays empty when the handler is not in the tree.
        struct GetParentOfHandlerEvent
        {
            std::shared_ptr<handlers::Handler> &handler;
            std::shared_ptr<handlers::Handler> &parent;
        };
    } // namespace explorer
} // namespace corvane
