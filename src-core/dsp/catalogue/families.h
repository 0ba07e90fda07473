#pragma once

// The built-in node types, registered by family, one source file each (nodes_<family>.cpp),
// so that a change to one family's blocks recompiles only its own list.

#include "dsp/catalogue/node_catalogue.h"

#include <memory>
#include <string>

namespace corvane::ndsp::flowgraph
{
    void registerDisplayNodes(Flowgraph &fg);
    void registerIONodes(Flowgraph &fg);
    void registerSyncNodes(Flowgraph &fg);
    void registerUtilityNodes(Flowgraph &fg);
    void registerFilterNodes(Flowgraph &fg);
    void registerModemNodes(Flowgraph &fg);
    void registerConversionNodes(Flowgraph &fg);

    // A node body of the generic kind around a block that needs constructor arguments.
    template <typename T, typename... Args>
    void registerNodeMade(Flowgraph &fg, std::string menu_name, Args... args)
    {
        std::string id = T(args...).block_id;
        fg.registerNodeType(id, menu_name, [args...](const Flowgraph *f) { return std::make_shared<NodeInternal>(f, std::make_shared<T>(args...)); });
    }
} // namespace corvane::ndsp::flowgraph
