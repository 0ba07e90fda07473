#pragma once

#include "dsp/agc/agc.h"
#include "dsp/conv/complex_to_imag.h"
#include "dsp/conv/complex_to_mag.h"
#include "dsp/conv/complex_to_real.h"
#include "dsp/filter/fft.h"
#include "dsp/path/selector.h"
#include "dsp/path/switch.h"
#include "dsp/resampling/rational_resampler.h"
#include "dsp/utils/quadrature_demod.h"

#include <mutex>
#include <string>

namespace corvane::ndsp
{
    // Audio from complex baseband: narrow-band FM ("nfm"), AM ("am"), upper ("usb") or lower
    // ("lsb") sideband, chosen by "mode" also while running. A switch sends the input to the
    // path of the mode and a selector takes that path's audio; every path ends in a resampler
    // from "samplerate" to "audio_samplerate".
    //
    // The sideband filters keep one half of the spectrum with a 100 Hz transition, which takes
    // 53 · samplerate / 2200 taps (24,091 at 1 MS/s): they filter by FFT, in blocks of about
    // three times the tap count, as no direct-form filter of that length runs in real time.
    //
    // The chain runs no thread of its own; its sixteen inner blocks run on theirs. New rates
    // take effect at the next start, a new mode at once.
    class AudioDemodHierBlock : public Block
    {
    public:
        SwitchBlock<complex_t> input_switch;
        AGCBlock<complex_t> nfm_agc;
        QuadratureDemodBlock nfm_quad;
        RationalResamplerBlock<float> nfm_resamp;
        AGCBlock<complex_t> am_agc;
        ComplexToMagBlock am_mag;
        RationalResamplerBlock<float> am_resamp;
        FFTFilterBlock<complex_t, complex_t> usb_fir;
        AGCBlock<complex_t> usb_agc;
        ComplexToRealBlock usb_real;
        RationalResamplerBlock<float> usb_resamp;
        FFTFilterBlock<complex_t, complex_t> lsb_fir;
        AGCBlock<complex_t> lsb_agc;
        ComplexToImagBlock lsb_imag;
        RationalResamplerBlock<float> lsb_resamp;
        SelectorBlock<float> output_selector;

        AudioDemodHierBlock();
        ~AudioDemodHierBlock() override;

        std::vector<BlockIO> get_inputs() override;
        std::vector<BlockIO> get_outputs() override;
        void set_input(BlockIO io, int index) override;
        BlockIO get_output(int index, int depth) override;
        bool work() override;

        // Unknown keys read as an error carrying the key and are refused with 3, as is a
        // "mode" outside the four choices. Rates below 1 sample per second or not finite are
        // refused (corvane_exception_t) and the old one kept: the resamplers could not run
        // from them.
        int set_other_cfg(const std::string &key, const nlohmann::json &value) override;

        // Wires and configures every path; designs the sideband filters.
        void init() override;
        // Throws, starting nothing, while any inner block still runs.
        void start() override;
        void stop(bool stop_proper = false, bool force = false) override;

    private:
        std::mutex settings_mtx;
        std::string mode = "nfm";
        double samplerate = 6e6;
        double audio_samplerate = 48e3;

        std::vector<Block *> inner();
    };
} // namespace corvane::ndsp
