// Filter and resampler nodes.

#include "dsp/catalogue/families.h"
#include "dsp/catalogue/node_sizes.h"

#include "dsp/filter/decimating_fir.h"
#include "dsp/filter/designs.h"
#include "dsp/filter/fft.h"
#include "dsp/filter/fir.h"
#include "dsp/filter/notch_bank.h"
#include "dsp/resampling/rational_resampler.h"

namespace corvane::ndsp::flowgraph
{
    namespace
    {
        // A design block makes its taps when one of its settings is written: a node fresh from
        // the editor designs them from its defaults at once, or it would pass nothing but
        // zeros until a value is touched. A loaded node designs them again from the file's.
        template <typename T>
        void registerDesignNode(Flowgraph &fg, std::string menu_name)
        {
            // This T lives only long enough to give its block_id, so T must be constructible
            // without arguments. The id comes from the block and not from the menu name, so a
            // label can change without touching it.
            std::string id = T().block_id;
            // Nothing is captured: T is fixed at compile time, and each call makes a new block, so
            // two nodes never share one.
            fg.registerNodeType(id, menu_name, [](const Flowgraph *f) {
                auto block = std::make_shared<T>();
                // Writing the block's own values back changes none of them, but it goes through
                // the setter, which is what makes the taps. It comes before the node is built, so
                // the node receives a block already designed.
                block->set_cfg(block->get_cfg());
                return std::make_shared<NodeSizedBySettings<T>>(f, block, designedFilterMemory<T>);
            });
        }
    } // namespace

    void registerFilterNodes(Flowgraph &fg)
    {
        // resamplerMemory is a template named without arguments: the parameter's type, a function
        // pointer taking this very block type, selects the instance.
        registerNodeSized<RationalResamplerBlock<complex_t>>(fg, "Resampling/Rational Resampler CC", resamplerMemory);
        registerNodeSized<RationalResamplerBlock<float>>(fg, "Resampling/Rational Resampler FF", resamplerMemory);
        // The trailing argument is for the block's constructor. registerNodeSized uses it once for
        // the temporary that gives the id, then keeps a copy in the factory for every node made
        // later.
        registerNodeSized<FIRBlock<complex_t, float>>(fg, "Filter/FIR CCF", givenTapsMemory, std::string());
        registerNodeSized<FIRBlock<float, float>>(fg, "Filter/FIR FFF", givenTapsMemory, std::string());
        registerNodeSized<FIRBlock<complex_t, complex_t>>(fg, "Filter/FIR CCC", givenTapsMemory, std::string());
        registerNodeSized<DecimatingFIRBlock<complex_t, float>>(fg, "Filter/Decimating FIR CCF", givenTapsMemory, std::string());
        registerNodeSized<DecimatingFIRBlock<float, float>>(fg, "Filter/Decimating FIR FFF", givenTapsMemory, std::string());
        registerNodeSized<DecimatingFIRBlock<complex_t, complex_t>>(fg, "Filter/Decimating FIR CCC", givenTapsMemory, std::string());
        registerNodeSized<FFTFilterBlock<complex_t, float>>(fg, "Filter/FFT CCF", givenTapsMemory, std::string());
        registerNodeSized<FFTFilterBlock<complex_t, complex_t>>(fg, "Filter/FFT CCC", givenTapsMemory, std::string());
        // The inner type chooses the filter that runs the designed taps, FIR or FFT, and
        // designedFilterMemory is instantiated for each pairing.
        registerDesignNode<RRC_Block<FIRBlock<complex_t, float>>>(fg, "Filter/RRC FIR CC");
        registerDesignNode<RRC_Block<FFTFilterBlock<complex_t, float>>>(fg, "Filter/RRC FFT CC");
        registerDesignNode<LPF_Block<FIRBlock<complex_t, float>>>(fg, "Filter/LPF FIR CC");
        registerDesignNode<LPF_Block<FIRBlock<float, float>>>(fg, "Filter/LPF FIR FF");
        registerDesignNode<Gaussian_Block<FIRBlock<complex_t, float>>>(fg, "Filter/Gaussian FIR CC");
        registerDesignNode<Gaussian_Block<FIRBlock<float, float>>>(fg, "Filter/Gaussian FIR FF");
        registerDesignNode<HPF_Block<FIRBlock<complex_t, float>>>(fg, "Filter/HPF FIR CC");
        registerDesignNode<HPF_Block<FIRBlock<float, float>>>(fg, "Filter/HPF FIR FF");
        registerDesignNode<HPF_Block<FFTFilterBlock<complex_t, float>>>(fg, "Filter/HPF FFT CC");
        registerNodeSized<NotchBankBlock>(fg, "Filter/Notch Bank", notchBankMemory);
    }
} // namespace corvane::ndsp::flowgraph
