// Where the explorer learns of the handlers that other parts of the program build: the file
// kinds it opens through them (externalLoaders) and the "Add" menu items that create them
// (setAddMenuFactory). Runs once, before the first explorer is made.

#include "explorer/explorer.h"
#include "handlers/experimental/decoupled/experimental_panels.h"

#include "core/logger.h"
#include "handlers/dataset/flowgraph/processing_flowgraph_handler.h"
#include "handlers/dsp_flowgraph/dsp_flowgraph_handler.h"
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
            externalLoaders().dsp_flowgraph = [](std::string path, ExplorerApplication *explorer) {
                logger->trace("Viewer loading DSP flowgraph %s", path.c_str());
                explorer->addHandler(std::make_shared<handlers::DSPFlowGraphHandler>(path), true, false);
            };
            externalLoaders().processing_flowgraph = [](std::string path, ExplorerApplication *explorer) {
                logger->trace("Viewer loading Processing flowgraph %s", path.c_str());
                explorer->addHandler(std::make_shared<handlers::ProcessingFlowGraphHandler>(path), true, false);
            };
            setAddMenuFactory("DSP Flowgraph", [] { return std::make_shared<handlers::DSPFlowGraphHandler>(""); });
            setAddMenuFactory("Processing Flowgraph", [] { return std::make_shared<handlers::ProcessingFlowGraphHandler>(""); });
            for (const std::string &label : handlers::experimentalPanelLabels())
                setAddMenuFactory(label, [label]() { return handlers::makeExperimentalPanel(label); });
            externalLoaders().shapefile = [](std::string path, ExplorerApplication *e) { e->addHandler(std::make_shared<handlers::ShapefileHandler>(path), true, false); };
            setAddMenuFactory("Projection", [] { return std::make_shared<handlers::ProjectionHandler>(); });
        }
    } // namespace explorer
} // namespace corvane
