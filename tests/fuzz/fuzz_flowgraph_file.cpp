// Flowgraph files: CBOR documents (or, to reach deeper faster, the same document as JSON
// text) read into a flowgraph of splitters and down-converters. Whatever loads must save and
// load again to the same document.

#include "core/logger.h"
#include "dsp/ddc/ddc.h"
#include "dsp/ddc/fft_ddc.h"
#include "dsp/flowgraph/flowgraph.h"
#include "dsp/flowgraph/node_int.h"
#include "dsp/path/splitter.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace corvane::ndsp;
using namespace corvane::ndsp::flowgraph;

namespace
{
    template <typename B>
    std::shared_ptr<NodeInternal> body(const Flowgraph *f)
    {
        return std::make_shared<NodeInternal>(f, std::make_shared<B>());
    }

    void registerTypes(Flowgraph &fg)
    {
        fg.registerNodeType("splitter_cc", "Path/Splitter CC", body<SplitterBlock<complex_t>>);
        fg.registerNodeType("splitter_ff", "Path/Splitter FF", body<SplitterBlock<float>>);
        // Down-converters: output counts and numbered per-output keys come from the document.
        fg.registerNodeType("ddc_c", "DDC/DDC", body<DDC_Block>);
        fg.registerNodeType("fft_ddc_c", "DDC/FFT DDC", body<FFTDDCBlock>);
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
    Flowgraph fg;
    registerTypes(fg);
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
    Flowgraph again;
    registerTypes(again);
    again.setJSON(saved);
    // Compared as text: a NaN read from CBOR is unequal to itself but prints the same.
    if (jsonText(again.getJSON()) != jsonText(saved))
        std::abort();
    return 0;
}
