// Filter and resampler nodes.

#include "dsp/catalogue/families.h"

#include "dsp/filter/decimating_fir.h"
#include "dsp/filter/designs.h"
#include "dsp/filter/fft.h"
#include "dsp/filter/fir.h"
#include "dsp/filter/notch_bank.h"
#include "dsp/resampling/rational_resampler.h"

namespace corvane::ndsp::flowgraph
{
    void registerFilterNodes(Flowgraph &fg)
    {
        registerNodeSimple<RationalResamplerBlock<complex_t>>(fg, "Resampling/Rational Resampler CC");
        registerNodeSimple<RationalResamplerBlock<float>>(fg, "Resampling/Rational Resampler FF");
        registerNodeMade<FIRBlock<complex_t, float>>(fg, "Filter/FIR CCF", std::string());
        registerNodeMade<FIRBlock<float, float>>(fg, "Filter/FIR FFF", std::string());
        registerNodeMade<FIRBlock<complex_t, complex_t>>(fg, "Filter/FIR CCC", std::string());
        registerNodeMade<DecimatingFIRBlock<complex_t, float>>(fg, "Filter/Decimating FIR CCF", std::string());
        registerNodeMade<DecimatingFIRBlock<float, float>>(fg, "Filter/Decimating FIR FFF", std::string());
        registerNodeMade<DecimatingFIRBlock<complex_t, complex_t>>(fg, "Filter/Decimating FIR CCC", std::string());
        registerNodeMade<FFTFilterBlock<complex_t, float>>(fg, "Filter/FFT CCF", std::string());
        registerNodeMade<FFTFilterBlock<complex_t, complex_t>>(fg, "Filter/FFT CCC", std::string());
        registerNodeSimple<RRC_Block<FIRBlock<complex_t, float>>>(fg, "Filter/RRC FIR CC");
        registerNodeSimple<RRC_Block<FFTFilterBlock<complex_t, float>>>(fg, "Filter/RRC FFT CC");
        registerNodeSimple<LPF_Block<FIRBlock<complex_t, float>>>(fg, "Filter/LPF FIR CC");
        registerNodeSimple<LPF_Block<FIRBlock<float, float>>>(fg, "Filter/LPF FIR FF");
        registerNodeSimple<Gaussian_Block<FIRBlock<complex_t, float>>>(fg, "Filter/Gaussian FIR CC");
        registerNodeSimple<Gaussian_Block<FIRBlock<float, float>>>(fg, "Filter/Gaussian FIR FF");
        registerNodeSimple<HPF_Block<FIRBlock<complex_t, float>>>(fg, "Filter/HPF FIR CC");
        registerNodeSimple<HPF_Block<FIRBlock<float, float>>>(fg, "Filter/HPF FIR FF");
        registerNodeSimple<HPF_Block<FFTFilterBlock<complex_t, float>>>(fg, "Filter/HPF FFT CC");
        registerNodeSimple<NotchBankBlock>(fg, "Filter/Notch Bank");
    }
} // namespace corvane::ndsp::flowgraph
