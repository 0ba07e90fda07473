// Flowgraph files against the whole node catalogue: every node type's settings are applied
// from the document, so this reaches each block's set_cfg with values nobody chose. Whatever
// loads must save and load again to the same document.

#include "core/logger.h"
#include "dsp/catalogue/node_catalogue.h"
#include "dsp/flowgraph/flowgraph.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>

using namespace corvane::ndsp;
using namespace corvane::ndsp::flowgraph;

namespace
{
    // Filling a registry builds one block of every type: done once per flowgraph kept.
    Flowgraph &catalogueFlowgraph(int which)
    {
        static std::unique_ptr<Flowgraph> graphs[2];
        if (!graphs[which])
        {
            graphs[which] = std::make_unique<Flowgraph>();
            registerNodesInFlowgraph(*graphs[which]);
        }
        return *graphs[which];
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT); // every dropped element logs an error
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Flowgraph &fg = catalogueFlowgraph(0);
    try
    {
        if (size > 0 && data[0] == '{')
            fg.setJSON(nlohmann::json::parse(data, data + size));
        else
            loadFlowgraphCBOR(fg, data, size);
    }
    catch (std::exception &)
    {
        return 0; // refused with an error: fine
    }

    nlohmann::json saved = fg.getJSON();
    Flowgraph &again = catalogueFlowgraph(1);
    again.setJSON(saved);
    // Compared as text: a NaN read from CBOR is unequal to itself but prints the same.
    if (jsonText(again.getJSON()) != jsonText(saved))
        std::abort();
    return 0;
}
