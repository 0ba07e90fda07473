// Where the explorer learns of the handlers that other parts of the program build: the file
// kinds it opens through them (externalLoaders) and the "Add" menu items that create them
// (setAddMenuFactory). Runs once, before the first explorer is made.

#include "explorer/explorer.h"

namespace corvane
{
    namespace explorer
    {
        void wireExplorerHandlers()
        {
            // One line per handler kind, as each joins the program: a loader for its files and
            // the factory of its "Add" menu item.
        }
    } // namespace explorer
} // namespace corvane
