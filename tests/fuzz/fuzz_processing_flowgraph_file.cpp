// Processing flowgraph files: CBOR documents (or, to reach deeper faster, the same document as
// JSON text) read into a graph of every node type. A document is either refused whole or
// loaded; whatever loads must save and load again to the same document.

#include "core/logger.h"
#include "handlers/dataset/flowgraph/flowgraph.h"
#include "handlers/dataset/flowgraph/processing_nodes.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

using corvane::Flowgraph;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Flowgraph graph;
    corvane::registerProcessingNodeTypes(graph, nullptr);
    nlohmann::json before = graph.getJSON();
    try
    {
        if (size > 0 && data[0] == '{')
            graph.setJSON(nlohmann::json::parse(data, data + size));
        else
            corvane::loadProcessingFlowgraphCBOR(graph, data, size);
    }
    catch (std::exception &)
    {
        // Refused: nothing of it may have reached the graph.
        if (graph.getJSON() != before)
            std::abort();
        return 0;
    }

    nlohmann::json saved = graph.getJSON();
    Flowgraph again;
    corvane::registerProcessingNodeTypes(again, nullptr);
    again.setJSON(saved);
    // Compared as text: a NaN read from CBOR is unequal to itself but prints the same. Texts
    // from CBOR need not be valid UTF-8.
    auto text = [](const nlohmann::json &j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    if (text(again.getJSON()) != text(saved))
        std::abort();
    return 0;
}
