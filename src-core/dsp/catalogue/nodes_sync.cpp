// Gain control, carrier loops, clock recovery and the bit-level digital nodes.

#include "dsp/catalogue/families.h"
#include "dsp/catalogue/node_sizes.h"

#include "dsp/agc/agc.h"
#include "dsp/agc/agc_bias.h"
#include "dsp/agc/agc_fast.h"
#include "dsp/clock_recovery/clock_recovery.h"
#include "dsp/clock_recovery/simple_recovery.h"
#include "dsp/digital/bit_blocks.h"
#include "dsp/digital/cadu_blocks.h"
#include "dsp/pll/costas.h"
#include "dsp/pll/pll_carrier_tracking.h"

namespace corvane::ndsp::flowgraph
{
    // Fills a flowgraph with its synchronisation node types, one call for each pairing of a block
    // class with a "Category/Name" label. Some calls hand over only the class and label, while the
    // registerNodeSized ones add a memory function. Where a class is a template, each element type
    // gets its own registration, and CC or FF in the label marks complex or float. The compiler
    // cannot check that label against the template argument, so change the two together.
    void registerSyncNodes(Flowgraph &fg)
    {
        registerNodeSimple<AGCBiasBlock>(fg, "AGC/Agc Bias");
        registerNodeSimple<AGCBlock<complex_t>>(fg, "AGC/Agc CC");
        registerNodeSimple<AGCBlock<float>>(fg, "AGC/Agc FF");
        // The element type occurs three times in this call: in the registered class, in the class
        // given to sizedAsBlock and in agcFastMemory. A new variant has to change it in all three.
        registerNodeSized<AGCFastBlock<complex_t>>(fg, "AGC/Agc Fast CC", sizedAsBlock<AGCFastBlock<complex_t>, agcFastMemory<complex_t>>);
        registerNodeSized<AGCFastBlock<float>>(fg, "AGC/Agc Fast FF", sizedAsBlock<AGCFastBlock<float>, agcFastMemory<float>>);
        registerNodeSimple<CostasBlock>(fg, "PLL/Costas Loop");
        registerNodeSimple<CostasFastBlock>(fg, "PLL/Costas Loop Fast");
        registerNodeSimple<PLLCarrierTrackingBlock>(fg, "PLL/PLL Carrier Tracking");
        registerNodeSimple<SimpleZeroCrossingRecoveryBlock>(fg, "Timing/Simple Zero-Crossing Clock Recovery FF");
        registerNodeSimple<SimpleGardnerRecoveryBlock>(fg, "Timing/Simple Gardner Clock Recovery CC");
        // This and the next five registrations share clockRecoveryMemory, so an edit to that
        // function reaches MM and Gardner, fast and plain, complex and float alike.
        registerNodeSized<MMClockRecoveryBlock<complex_t>>(fg, "Timing/Clock Recovery MM CC", clockRecoveryMemory);
        registerNodeSized<MMClockRecoveryBlock<float>>(fg, "Timing/Clock Recovery MM FF", clockRecoveryMemory);
        registerNodeSized<GardnerClockRecoveryBlock<complex_t>>(fg, "Timing/Clock Recovery Gardner CC", clockRecoveryMemory);
        registerNodeSized<GardnerClockRecoveryBlock<float>>(fg, "Timing/Clock Recovery Gardner FF", clockRecoveryMemory);
        registerNodeSized<MMClockRecoveryFastBlock<complex_t>>(fg, "Timing/Clock Recovery Fast MM CC", clockRecoveryMemory);
        registerNodeSized<MMClockRecoveryFastBlock<float>>(fg, "Timing/Clock Recovery Fast MM FF", clockRecoveryMemory);
        registerNodeSimple<BinarySlicerBlock>(fg, "Digital/Binary Slicer");
        registerNodeSimple<DifferentialDecoderBlock>(fg, "Digital/Differential Decoder");
        registerNodeSized<CADUDeframerBlock>(fg, "Digital/CADU Deframer", caduDeframerMemory);
        registerNodeSimple<CADUDerandBlock>(fg, "Digital/CADU Derand");
        registerNodeSimple<BitToFloatBlock>(fg, "Utils/Bit To Float");
        registerNodeSimple<UnpackBitsBlock>(fg, "Utils/Unpack Bits");
        registerNodeSimple<BitsRepackBlock>(fg, "Digital/Bits Repack");
    }
} // namespace corvane::ndsp::flowgraph
