// Node types with a body of their own: the IQ source, the sample-rate meters and the
// displays.

#include "dsp/catalogue/families.h"

#include "dsp/catalogue/display_nodes.h"

namespace corvane::ndsp::flowgraph
{
    void registerDisplayNodes(Flowgraph &fg)
    {
        registerNode<NodeTestIQSource>(fg, "IO/IQ Source");
        registerNode<NodeSamplerateMeter<complex_t>>(fg, "Utils/Samplerate Meter CC");
        registerNode<NodeSamplerateMeter<float>>(fg, "Utils/Samplerate Meter FF");
        registerNode<NodeTestFFT>(fg, "FFT/FFT Pan");
        registerNode<NodeTestConst>(fg, "View/Constellation Display");
        registerNode<NodeTestHisto>(fg, "View/Histogram Display");
        registerNode<NodeTestTime>(fg, "View/Time Display");
        registerNode<NodeTestLevelHelper>(fg, "View/Level Helper Display");
    }
} // namespace corvane::ndsp::flowgraph
