#pragma once

// The explorer's handler tree on the event bus: adding and selecting handlers, and questions
// about the tree. Any code can fire them without linking against the explorer; the main
// explorer answers them on the firing thread (events match by type name).

#include "handlers/handler.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace explorer
    {
        // Adds `handler` to the tree: under the processing root when `is_processing`, else
        // under the category its ID belongs to, else under the master root; it becomes the
        // selected handler when `open`.
        struct ExplorerAddHandlerEvent
        {
            std::shared_ptr<handlers::Handler> handler;
            bool open = false;
            bool is_processing = false;
        };

        // `handler` becomes the selected handler (dropped at the next tree drawing when it is
        // not in the tree).
        struct ExplorerSelectHandlerEvent
        {
            std::shared_ptr<handlers::Handler> handler;
        };

        // The explorer appends every handler of its tree whose getID() equals `type` (the
        // roots are never listed); entries already in `handlers` stay.
        struct GetAllOfTypeEvent
        {
            std::string type;
            std::vector<std::shared_ptr<handlers::Handler>> &handlers;
        };

        // The explorer sets `parent` to the tree node whose sub-handlers hold `handler`
        // (compared by identity); it stays empty when the handler is not in the tree.
        struct GetParentOfHandlerEvent
        {
            std::shared_ptr<handlers::Handler> &handler;
            std::shared_ptr<handlers::Handler> &parent;
        };
    } // namespace explorer
} // namespace corvane
