// Arithmetic, routing and signal utility nodes.

#include "dsp/catalogue/families.h"
#include "dsp/catalogue/node_sizes.h"

#include "dsp/path/selector.h"
#include "dsp/path/splitter.h"
#include "dsp/path/switch.h"
#include "dsp/utils/add.h"
#include "dsp/utils/blanker.h"
#include "dsp/utils/correct_iq.h"
#include "dsp/utils/cyclostationary_analysis.h"
#include "dsp/utils/delay_one_imag.h"
#include "dsp/utils/exponentiate.h"
#include "dsp/utils/freq_shift.h"
#include "dsp/utils/hilbert.h"
#include "dsp/utils/multiply.h"
#include "dsp/utils/multiply_const.h"
#include "dsp/utils/psk_snr_estimator.h"
#include "dsp/utils/quadrature_demod.h"
#include "dsp/utils/repeat.h"
#include "dsp/utils/reshape_buffer.h"
#include "dsp/utils/subtract.h"
#include "dsp/utils/throttle.h"
#include "dsp/utils/vco.h"
#include "dsp/utils/zero_fill.h"

namespace corvane::ndsp::flowgraph
{
    // Adds the arithmetic, routing and signal utility node types to a flowgraph, each as a block
    // class with a label under "Utils/". The calls differ in what they carry besides the label:
    // nothing, a memory function, or a construction string in the case of the VCO. Memory
    // functions are either given directly or wrapped by sizedAsBlock together with the block
    // class. Templates are registered once per element type, so float and complex versions appear
    // as separate nodes with FF and CC labels.
    void registerUtilityNodes(Flowgraph &fg)
    {
        // Multiply, Subtract and Add all use twoInputMemory, so a change there affects six nodes.
        // Its element type has to follow that of the block, because the wrapper names both
        // separately.
        registerNodeSized<MultiplyBlock<float>>(fg, "Utils/Multiply FF", sizedAsBlock<MultiplyBlock<float>, twoInputMemory<float>>);
        registerNodeSized<MultiplyBlock<complex_t>>(fg, "Utils/Multiply CC", sizedAsBlock<MultiplyBlock<complex_t>, twoInputMemory<complex_t>>);
        registerNodeSimple<MultiplyConstBlock<float>>(fg, "Utils/Multiply Const FF");
        registerNodeSimple<MultiplyConstBlock<complex_t>>(fg, "Utils/Multiply Const CC");
        registerNodeSized<SubtractBlock<float>>(fg, "Utils/Subtract FF", sizedAsBlock<SubtractBlock<float>, twoInputMemory<float>>);
        registerNodeSized<SubtractBlock<complex_t>>(fg, "Utils/Subtract CC", sizedAsBlock<SubtractBlock<complex_t>, twoInputMemory<complex_t>>);
        registerNodeSized<AddBlock<float>>(fg, "Utils/Add FF", sizedAsBlock<AddBlock<float>, twoInputMemory<float>>);
        registerNodeSized<AddBlock<complex_t>>(fg, "Utils/Add CC", sizedAsBlock<AddBlock<complex_t>, twoInputMemory<complex_t>>);
        registerNodeSimple<CyclostationaryAnalysis>(fg, "Utils/Cyclostationary Analysis");
        registerNodeSimple<DelayOneImagBlock>(fg, "Utils/Delay One Imag");
        registerNodeSimple<CorrectIQBlock<complex_t>>(fg, "Utils/Correct IQ");
        registerNodeSimple<FreqShiftBlock>(fg, "Utils/Frequency Shift");
        registerNodeSized<QuadratureDemodBlock>(fg, "Utils/Quadrature Demod", sizedAsBlock<QuadratureDemodBlock, quadratureDemodMemory>);
        registerNodeSized<HilbertBlock>(fg, "Utils/Hilbert Transform", hilbertMemory);
        // The VCO is the one node here that passes an extra string, "vco_fc"; the deviation
        // variant on the next line is a different class and needs none.
        registerNodeMade<VCOBlock>(fg, "Utils/VCO", std::string("vco_fc"));
        registerNodeSimple<VCOBlockDeviation>(fg, "Utils/VCO Dev");
        // Splitter and Switch are sized by outputsMemory, whereas Selector below uses
        // inputsMemory. When copying one of these lines for a new routing node, pick the function
        // for the side that fans out or in.
        registerNodeSized<SplitterBlock<complex_t>>(fg, "Utils/Splitter CC", sizedAsBlock<SplitterBlock<complex_t>, outputsMemory<complex_t>>);
        registerNodeSized<SplitterBlock<float>>(fg, "Utils/Splitter FF", sizedAsBlock<SplitterBlock<float>, outputsMemory<float>>);
        registerNodeSized<SwitchBlock<complex_t>>(fg, "Utils/Switch CC", sizedAsBlock<SwitchBlock<complex_t>, outputsMemory<complex_t>>);
        registerNodeSized<SwitchBlock<float>>(fg, "Utils/Switch FF", sizedAsBlock<SwitchBlock<float>, outputsMemory<float>>);
        registerNodeSized<SelectorBlock<complex_t>>(fg, "Utils/Selector CC", sizedAsBlock<SelectorBlock<complex_t>, inputsMemory<complex_t>>);
        registerNodeSized<SelectorBlock<float>>(fg, "Utils/Selector FF", sizedAsBlock<SelectorBlock<float>, inputsMemory<float>>);
        registerNodeSimple<ThrottleBlock<complex_t>>(fg, "Utils/Throttle CC");
        registerNodeSimple<ThrottleBlock<float>>(fg, "Utils/Throttle FF");
        registerNodeSimple<BlankerBlock<complex_t>>(fg, "Utils/Blanker CC");
        registerNodeSimple<BlankerBlock<float>>(fg, "Utils/Blanker FF");
        registerNodeSimple<ExponentiateBlock>(fg, "Utils/Exponentiate CC");
        registerNodeSimple<PSKSnrEstimatorBlock>(fg, "Utils/PSK SNR Estimator");
        // Unlike the arithmetic and routing nodes, Repeat and Zero Fill pass their memory function
        // directly, with no sizedAsBlock wrapper, and use the same function name for float and
        // complex.
        registerNodeSized<RepeatBlock<float>>(fg, "Utils/Repeat FF", repeatMemory);
        registerNodeSized<RepeatBlock<complex_t>>(fg, "Utils/Repeat CC", repeatMemory);
        registerNodeSized<ZeroFillBlock<float>>(fg, "Utils/Zero Fill FF", zeroFillMemory);
        registerNodeSized<ZeroFillBlock<complex_t>>(fg, "Utils/Zero Fill CC", zeroFillMemory);
        // Registered for complex samples only, so there is no FF label to go with this one.
        registerNodeSized<ReshapeBufferBlock<complex_t>>(fg, "Utils/Reshape Buffer CC", reshapeMemory);
    }
} // namespace corvane::ndsp::flowgraph
