#include "dsp/catalogue/node_catalogue.h"

#include "core/event_bus.h"
#include "dsp/agc/agc.h"
#include "dsp/agc/agc_bias.h"
#include "dsp/agc/agc_fast.h"
#include "dsp/catalogue/display_nodes.h"
#include "dsp/clock_recovery/clock_recovery.h"
#include "dsp/clock_recovery/simple_recovery.h"
#include "dsp/conv/char_to_float.h"
#include "dsp/conv/complex_conjugate.h"
#include "dsp/conv/complex_to_float.h"
#include "dsp/conv/complex_to_ifloat.h"
#include "dsp/conv/complex_to_imag.h"
#include "dsp/conv/complex_to_mag.h"
#include "dsp/conv/complex_to_mag_squared.h"
#include "dsp/conv/complex_to_real.h"
#include "dsp/conv/float_to_char.h"
#include "dsp/conv/float_to_complex.h"
#include "dsp/conv/ifloat_to_complex.h"
#include "dsp/conv/real_to_complex.h"
#include "dsp/conv/short_to_float.h"
#include "dsp/conv/uchar_to_float.h"
#include "dsp/ddc/ddc.h"
#include "dsp/ddc/fft_ddc.h"
#include "dsp/digital/bit_blocks.h"
#include "dsp/digital/cadu_blocks.h"
#include "dsp/filter/decimating_fir.h"
#include "dsp/filter/designs.h"
#include "dsp/filter/fft.h"
#include "dsp/filter/fir.h"
#include "dsp/filter/notch_bank.h"
#include "dsp/hier/audio_demod.h"
#include "dsp/hier/gfsk_mod.h"
#include "dsp/hier/psk_demod.h"
#include "dsp/io/file_sink.h"
#include "dsp/io/file_source.h"
#include "dsp/io/iq_sink.h"
#include "dsp/io/nng_sink.h"
#include "dsp/io/nng_source.h"
#include "dsp/io/udp_source.h"
#include "dsp/io/waveform.h"
#include "dsp/path/selector.h"
#include "dsp/path/splitter.h"
#include "dsp/path/switch.h"
#include "dsp/pll/costas.h"
#include "dsp/pll/pll_carrier_tracking.h"
#include "dsp/resampling/rational_resampler.h"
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

#include <nlohmann/json.hpp>

namespace corvane::ndsp::flowgraph
{
    namespace
    {
        // A node body of the generic kind around a block that needs constructor arguments.
        template <typename T, typename... Args>
        void registerNodeMade(Flowgraph &fg, std::string menu_name, Args... args)
        {
            std::string id = T(args...).block_id;
            fg.registerNodeType(id, menu_name, [args...](const Flowgraph *f) { return std::make_shared<NodeInternal>(f, std::make_shared<T>(args...)); });
        }
    } // namespace

    void registerNodesInFlowgraph(Flowgraph &fg)
    {
        // The built-in types, one line each. The id of a type is the block id its block is
        // constructed with; flowgraph files store it, so a block's id never changes.
        registerNode<NodeTestIQSource>(fg, "IO/IQ Source");
        registerNode<NodeSamplerateMeter<complex_t>>(fg, "Utils/Samplerate Meter CC");
        registerNode<NodeSamplerateMeter<float>>(fg, "Utils/Samplerate Meter FF");
        registerNodeSimple<IQSinkBlock>(fg, "IO/IQ Sink");
        registerNode<NodeTestFFT>(fg, "FFT/FFT Pan");
        registerNode<NodeTestConst>(fg, "View/Constellation Display");
        registerNode<NodeTestHisto>(fg, "View/Histogram Display");
        registerNode<NodeTestTime>(fg, "View/Time Display");
        registerNode<NodeTestLevelHelper>(fg, "View/Level Helper Display");
        registerNodeSimple<AGCBiasBlock>(fg, "AGC/Agc Bias");
        registerNodeSimple<AGCBlock<complex_t>>(fg, "AGC/Agc CC");
        registerNodeSimple<AGCBlock<float>>(fg, "AGC/Agc FF");
        registerNodeSimple<AGCFastBlock<complex_t>>(fg, "AGC/Agc Fast CC");
        registerNodeSimple<AGCFastBlock<float>>(fg, "AGC/Agc Fast FF");
        registerNodeSimple<MultiplyBlock<float>>(fg, "Utils/Multiply FF");
        registerNodeSimple<MultiplyBlock<complex_t>>(fg, "Utils/Multiply CC");
        registerNodeSimple<MultiplyConstBlock<float>>(fg, "Utils/Multiply Const FF");
        registerNodeSimple<MultiplyConstBlock<complex_t>>(fg, "Utils/Multiply Const CC");
        registerNodeSimple<SubtractBlock<float>>(fg, "Utils/Subtract FF");
        registerNodeSimple<SubtractBlock<complex_t>>(fg, "Utils/Subtract CC");
        registerNodeSimple<AddBlock<float>>(fg, "Utils/Add FF");
        registerNodeSimple<AddBlock<complex_t>>(fg, "Utils/Add CC");
        registerNodeSimple<CostasBlock>(fg, "PLL/Costas Loop");
        registerNodeSimple<CostasFastBlock>(fg, "PLL/Costas Loop Fast");
        registerNodeSimple<PLLCarrierTrackingBlock>(fg, "PLL/PLL Carrier Tracking");
        registerNodeSimple<SimpleZeroCrossingRecoveryBlock>(fg, "Timing/Simple Zero-Crossing Clock Recovery FF");
        registerNodeSimple<SimpleGardnerRecoveryBlock>(fg, "Timing/Simple Gardner Clock Recovery CC");
        registerNodeSimple<MMClockRecoveryBlock<complex_t>>(fg, "Timing/Clock Recovery MM CC");
        registerNodeSimple<MMClockRecoveryBlock<float>>(fg, "Timing/Clock Recovery MM FF");
        registerNodeSimple<GardnerClockRecoveryBlock<complex_t>>(fg, "Timing/Clock Recovery Gardner CC");
        registerNodeSimple<GardnerClockRecoveryBlock<float>>(fg, "Timing/Clock Recovery Gardner FF");
        registerNodeSimple<MMClockRecoveryFastBlock<complex_t>>(fg, "Timing/Clock Recovery Fast MM CC");
        registerNodeSimple<MMClockRecoveryFastBlock<float>>(fg, "Timing/Clock Recovery Fast MM FF");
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
        registerNodeSimple<CyclostationaryAnalysis>(fg, "Utils/Cyclostationary Analysis");
        registerNodeSimple<DelayOneImagBlock>(fg, "Utils/Delay One Imag");
        registerNodeSimple<CorrectIQBlock<complex_t>>(fg, "Utils/Correct IQ");
        registerNodeSimple<FreqShiftBlock>(fg, "Utils/Frequency Shift");
        registerNodeSimple<QuadratureDemodBlock>(fg, "Utils/Quadrature Demod");
        registerNodeSimple<HilbertBlock>(fg, "Utils/Hilbert Transform");
        registerNodeMade<VCOBlock>(fg, "Utils/VCO", std::string("vco_fc"));
        registerNodeSimple<VCOBlockDeviation>(fg, "Utils/VCO Dev");
        registerNodeSimple<SplitterBlock<complex_t>>(fg, "Utils/Splitter CC");
        registerNodeSimple<SplitterBlock<float>>(fg, "Utils/Splitter FF");
        registerNodeSimple<DDC_Block>(fg, "DDC/DDC");
        registerNodeSimple<SwitchBlock<complex_t>>(fg, "Utils/Switch CC");
        registerNodeSimple<SwitchBlock<float>>(fg, "Utils/Switch FF");
        registerNodeSimple<SelectorBlock<complex_t>>(fg, "Utils/Selector CC");
        registerNodeSimple<SelectorBlock<float>>(fg, "Utils/Selector FF");
        registerNodeSimple<ThrottleBlock<complex_t>>(fg, "Utils/Throttle CC");
        registerNodeSimple<ThrottleBlock<float>>(fg, "Utils/Throttle FF");
        registerNodeSimple<BlankerBlock<complex_t>>(fg, "Utils/Blanker CC");
        registerNodeSimple<BlankerBlock<float>>(fg, "Utils/Blanker FF");
        registerNodeSimple<ExponentiateBlock>(fg, "Utils/Exponentiate CC");
        registerNodeSimple<NNGSinkBlock<complex_t>>(fg, "IO/NNG Sink C");
        registerNodeSimple<NNGSourceBlock<complex_t>>(fg, "IO/NNG Source C");
        registerNodeSimple<WaveformBlock<float>>(fg, "IO/Waveform F");
        registerNodeSimple<WaveformBlock<complex_t>>(fg, "IO/Waveform C");
        registerNodeSimple<FileSourceBlock<complex_t>>(fg, "IO/File Source C");
        registerNodeSimple<FileSourceBlock<float>>(fg, "IO/File Source F");
        registerNodeSimple<FileSourceBlock<short>>(fg, "IO/File Source S");
        registerNodeSimple<FileSourceBlock<signed char>>(fg, "IO/File Source H");
        registerNodeSimple<FileSourceBlock<unsigned char>>(fg, "IO/File Source B");
        registerNodeSimple<FileSinkBlock<complex_t>>(fg, "IO/File Sink C");
        registerNodeSimple<FileSinkBlock<float>>(fg, "IO/File Sink F");
        registerNodeSimple<FileSinkBlock<short>>(fg, "IO/File Sink S");
        registerNodeSimple<FileSinkBlock<signed char>>(fg, "IO/File Sink H");
        registerNodeSimple<FileSinkBlock<unsigned char>>(fg, "IO/File Sink B");
        registerNodeSimple<UCharToFloatBlock>(fg, "Conv/UChar To Float");
        registerNodeSimple<CharToFloatBlock>(fg, "Conv/Char To Float");
        registerNodeSimple<ShortToFloatBlock>(fg, "Conv/Short To Float");
        registerNodeSimple<FloatToCharBlock>(fg, "Conv/Float To Char");
        registerNodeSimple<IFloatToComplexBlock>(fg, "Conv/IFloat To Complex");
        registerNodeSimple<ComplexToIFloatBlock>(fg, "Conv/Complex To IFloat");
        registerNodeSimple<RealToComplexBlock>(fg, "Conv/Real To Complex");
        registerNodeSimple<ComplexConjugateBlock>(fg, "Conv/Complex Conjugate");
        registerNodeSimple<ComplexToFloatBlock>(fg, "Conv/Complex To Float");
        registerNodeSimple<FloatToComplexBlock>(fg, "Conv/Float To Complex");
        registerNodeSimple<ComplexToImagBlock>(fg, "Conv/Complex To Imag");
        registerNodeSimple<ComplexToRealBlock>(fg, "Conv/Complex To Real");
        registerNodeSimple<ComplexToMagBlock>(fg, "Conv/Complex To Mag");
        registerNodeSimple<ComplexToMagSquaredBlock>(fg, "Conv/Complex To Mag\u00b2");
        registerNodeSimple<PSKDemodHierBlock>(fg, "Modem/PSK Demod");
        registerNodeSimple<PSKDemodFastHierBlock>(fg, "Modem/PSK Demod Fast");
        registerNodeSimple<PSKDemodSuperFastHierBlock>(fg, "Modem/PSK Demod SuperFast");
        registerNodeSimple<AudioDemodHierBlock>(fg, "Modem/Audio Demod");
        registerNodeSimple<PSKSnrEstimatorBlock>(fg, "Utils/PSK SNR Estimator");
        registerNodeSimple<BinarySlicerBlock>(fg, "Digital/Binary Slicer");
        registerNodeSimple<DifferentialDecoderBlock>(fg, "Digital/Differential Decoder");
        registerNodeSimple<CADUDeframerBlock>(fg, "Digital/CADU Deframer");
        registerNodeSimple<CADUDerandBlock>(fg, "Digital/CADU Derand");
        registerNodeSimple<GFSKModHierBlock>(fg, "Mod/GFSK Mod");
        registerNodeSimple<BitToFloatBlock>(fg, "Utils/Bit To Float");
        registerNodeSimple<UnpackBitsBlock>(fg, "Utils/Unpack Bits");
        registerNodeSimple<RepeatBlock<float>>(fg, "Utils/Repeat FF");
        registerNodeSimple<RepeatBlock<complex_t>>(fg, "Utils/Repeat CC");
        registerNodeSimple<ZeroFillBlock<float>>(fg, "Utils/Zero Fill FF");
        registerNodeSimple<ZeroFillBlock<complex_t>>(fg, "Utils/Zero Fill CC");
        registerNodeSimple<ReshapeBufferBlock<complex_t>>(fg, "Utils/Reshape Buffer CC");
        registerNodeSimple<UDPSourceBlock<complex_t>>(fg, "IO/UDP Source C");
        registerNodeSimple<UDPSourceBlock<float>>(fg, "IO/UDP Source F");
        registerNodeSimple<UDPSourceBlock<short>>(fg, "IO/UDP Source S");
        registerNodeSimple<UDPSourceBlock<signed char>>(fg, "IO/UDP Source H");
        registerNodeSimple<UDPSourceBlock<unsigned char>>(fg, "IO/UDP Source B");
        registerNodeSimple<BitsRepackBlock>(fg, "Digital/Bits Repack");
        registerNodeSimple<FFTDDCBlock>(fg, "DDC/FFT DDC");

        if (eventBus) // absent in programs that never started the core
            eventBus->fire_event<RegisterNodesEvent>({fg});
    }
} // namespace corvane::ndsp::flowgraph
