#include "dsp/catalogue/node_catalogue.h"

#include "core/event_bus.h"
#include "dsp/catalogue/families.h"

namespace corvane::ndsp::flowgraph
{
    void registerNodesInFlowgraph(Flowgraph &fg)
    {
        // The built-in types, by family. The id of a type is the block id its block is
        // constructed with; flowgraph files store it, so a block's id never changes.
        registerDisplayNodes(fg);
        registerIONodes(fg);
        registerSyncNodes(fg);
        registerUtilityNodes(fg);
        registerFilterNodes(fg);
        registerModemNodes(fg);
        registerConversionNodes(fg);

        if (eventBus) // absent in programs that never started the core
            eventBus->fire_event<RegisterNodesEvent>({fg});
    }
} // namespace corvane::ndsp::flowgraph
