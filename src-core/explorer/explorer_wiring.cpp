// Where the explorer learns of the handlers that other parts of the program build: the file
// kinds it opens through them (externalLoaders) and the "Add" menu items that create them
// (setAddMenuFactory). Runs once, before the first explorer is made.

#include "explorer/explorer.h"
#include "handlers/experimental/decoupled/experimental_panels.h"

namespace corvane
{
    namespace explorer
    {
        void wireExplorerHandlers()
        {
            // One line per handler kind, as each joins the program: a loader for its files and
            // the factory of its "Add" menu item.
            for (const std::string &label : handlers::experimentalPanelLabels())
                setAddMenuFactory(label, [label]() { return handlers::makeExperimentalPanel(label); });
        }
    } // namespace explorer
} // namespace corvane
