// Where the explorer learns of the handlers that other parts of the program build: the file
// kinds it opens through them (externalLoaders) and the "Add" menu items that create them
// (setAddMenuFactory). Runs once, before the first explorer is made.

#include "explorer/explorer.h"
#include "handlers/projection/projection_handler.h"
#include "handlers/vector/shapefile_handler.h"

namespace corvane
{
    namespace explorer
    {
        void wireExplorerHandlers()
        {
            // One line per handler kind, as each joins the program: a loader for its files and
            // the factory of its "Add" menu item.
            externalLoaders().shapefile = [](std::string path, ExplorerApplication *e) { e->addHandler(std::make_shared<handlers::ShapefileHandler>(path), false, false); };
            setAddMenuFactory("Projection", [] { return std::make_shared<handlers::ProjectionHandler>(); });
        }
    } // namespace explorer
} // namespace corvane
