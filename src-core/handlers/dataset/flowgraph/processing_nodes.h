#pragma once

// The node types of the processing flowgraph, registered under their type ids with the titles
// of the add-node menus. A type already registered is kept.

#include "handlers/dataset/flowgraph/flowgraph.h"
#include "handlers/handler.h"

namespace corvane
{
    // `owner` is the handler that owns the graph: image viewers of "image_handler_sink" hang
    // below it, and "dataset_product_source" looks for the dataset above it.
    void registerProcessingNodeTypes(Flowgraph &graph, handlers::Handler *owner);
} // namespace corvane
