/*
 * Demodulates complex baseband to audio along four parallel paths, of which the mode picks one.
 * Samples enter at the switch, pass the gain control, detector and resampler of the chosen path,
 * and leave at the selector; the sideband paths have a filter in front. The position of a mode in
 * MODES is its port on both the switch and the selector, so the two must move together.
 * settings_mtx guards the mode and both rates, and is released before inner blocks are configured.
 * start() checks that the inner blocks are stopped, rewires them through init() and then starts
 * them.
 */
#include "dsp/hier/audio_demod.h"

#include "common/dsp/filter/firdes.h"
#include "dsp/block_settings.h"
#include "dsp/filter/taps_json.h"
#include "dsp/hier/inner_blocks.h"

#include <cmath>

namespace corvane::ndsp
{
    namespace
    {
        // The order is tied to the links in init(): "am" at 1 leaves the switch at output 1 and
        // enters the selector at input 1. Reordering this list alone would send a mode down
        // another mode's path.
        const std::vector<std::string> MODES = {"nfm", "am", "usb", "lsb"};

        int modeIndex(const nlohmann::json &value)
        {
            if (!value.is_string())
                return -1;
            for (size_t i = 0; i < MODES.size(); i++)
                if (value == MODES[i])
                    return (int)i;
            return -1;
        }
    } // namespace

    AudioDemodHierBlock::AudioDemodHierBlock()
        : Block("audio_demod_cc", {}, {}), usb_fir(""), lsb_fir("")
    {
        usb_fir.short_blocks = true;
        lsb_fir.short_blocks = true;

        auto rate = [this](const char *key, double &member)
        {
            return customSetting(
                key, "float", lockedReader(settings_mtx, member),
                [this, key, &member](const nlohmann::json &value)
                {
                    double r = readDoubleSetting(value);
                    // NaN fails r >= 1 and is refused with the values below 1; infinity passes
                    // that test and is caught by isfinite().
                    if (!(r >= 1) || !std::isfinite(r))
                        throw TESSARY_ERROR("The " + std::string(key) + " must be at least 1 sample per second, got " + jsonText(value));
                    double in, out;
                    {
                        // Both rates are read under the lock that stores the new one, so the
                        // resamplers get a matching pair.
                        std::lock_guard<std::mutex> lock(settings_mtx);
                        member = r;
                        in = samplerate;
                        out = audio_samplerate;
                    }
                    int code = 0;
                    for (RationalResamplerBlock<float> *resampler : {&nfm_resamp, &am_resamp, &usb_resamp, &lsb_resamp})
                    {
                        // The ratio is output over input: 48,000 / 6,000,000 with the defaults,
                        // one audio sample for 125 input samples. The highest code of the eight
                        // calls is returned.
                        code = std::max(code, resampler->set_cfg("decimation", in));
                        code = std::max(code, resampler->set_cfg("interpolation", out));
                    }
                    return code;
                });
        };
        setting_table = {
            rate("samplerate", samplerate),
            rate("audio_samplerate", audio_samplerate),
            customSetting(
                "mode", "string", lockedReader(settings_mtx, mode),
                [this](const nlohmann::json &value)
                {
                    int index = modeIndex(value);
                    // Refused before anything is stored or switched, so the old mode stays in
                    // force.
                    if (index < 0)
                        return 3;
                    {
                        std::lock_guard<std::mutex> lock(settings_mtx);
                        mode = MODES[index];
                    }
                    input_switch.set_cfg("active_id", index);
                    output_selector.set_cfg("active_id", index);
                    return 0;
                })
                .describedBy([](nlohmann::ordered_json &entry) { entry["list"] = MODES; }),
        };
    }

    int AudioDemodHierBlock::set_other_cfg(const std::string &, const nlohmann::json &) { return 3; }

    AudioDemodHierBlock::~AudioDemodHierBlock() = default;

    std::vector<Block *> AudioDemodHierBlock::inner()
    {
        // Signal order, which startInnerBlocks() walks backwards and stopInnerBlocks() forwards. A
        // block left out would be neither checked, started nor stopped with the chain.
        return {&input_switch, &nfm_agc, &nfm_quad, &nfm_resamp, &am_agc, &am_mag, &am_resamp, &usb_fir,
                &usb_agc, &usb_real, &usb_resamp, &lsb_fir, &lsb_agc, &lsb_imag, &lsb_resamp, &output_selector};
    }

    std::vector<BlockIO> AudioDemodHierBlock::get_inputs() { return input_switch.get_inputs(); }
    std::vector<BlockIO> AudioDemodHierBlock::get_outputs() { return output_selector.get_outputs(); }
    void AudioDemodHierBlock::set_input(BlockIO io, int index) { input_switch.Block::set_input(io, index); }
    BlockIO AudioDemodHierBlock::get_output(int index, int depth) { return output_selector.Block::get_output(index, depth); }
    bool AudioDemodHierBlock::work() { return false; }

    void AudioDemodHierBlock::init()
    {
        std::string current;
        double in, out;
        {
            // Copied out and released here because the "mode" setter called below takes the same
            // mutex, which one thread cannot lock twice.
            std::lock_guard<std::mutex> lock(settings_mtx);
            current = mode;
            in = samplerate;
            out = audio_samplerate;
        }

        // The four ports must exist before the links to ports 1 to 3 are made. Both ends are put
        // at 0, then the "mode" setter moves them to the chosen path.
        input_switch.set_cfg("noutputs", 4);
        input_switch.set_cfg("active_id", 0);
        output_selector.set_cfg("ninputs", 4);
        output_selector.set_cfg("active_id", 0);
        set_cfg("mode", current);

        auto resample = [&](RationalResamplerBlock<float> &r) {
            r.set_cfg("decimation", in);
            r.set_cfg("interpolation", out);
        };

        nfm_agc.link(&input_switch, 0, 0, 4);
        nfm_quad.link(&nfm_agc, 0, 0, 4);
        nfm_resamp.link(&nfm_quad, 0, 0, 4);
        // A fixed scale, whatever the rates: the phase step in radians over 20.
        nfm_quad.set_cfg("gain", 20);
        resample(nfm_resamp);

        am_agc.link(&input_switch, 1, 0, 4);
        am_mag.link(&am_agc, 0, 0, 4);
        am_resamp.link(&am_mag, 0, 0, 4);
        am_agc.set_cfg("reference", 0.1);
        am_agc.set_cfg("rate", 0.05);
        resample(am_resamp);

        // Each sideband: the half of the spectrum it lives in, then its real (upper) or
        // imaginary (lower) part.
        struct Sideband
        {
            int output;
            FFTFilterBlock<complex_t, complex_t> &filter;
            AGCBlock<complex_t> &agc;
            Block &part;
            RationalResamplerBlock<float> &resampler;
            // Pass band edges in Hz; at 6 MS/s the upper sideband takes 0 to 3 MHz and the lower
            // -3 MHz to 0.
            double low, high;
        };
        for (Sideband sb : {Sideband{2, usb_fir, usb_agc, usb_real, usb_resamp, 0.0, 0.5 * in},
                            Sideband{3, lsb_fir, lsb_agc, lsb_imag, lsb_resamp, -0.5 * in, 0.0}})
        {
            sb.filter.link(&input_switch, sb.output, 0, 4);
            sb.agc.link(&sb.filter, 0, 0, 4);
            sb.part.link(&sb.agc, 0, 0, 4);
            sb.resampler.link(&sb.part, 0, 0, 4);
            // Handed over directly: the filter is stopped, and a JSON round trip of a hundred
            // thousand taps would only cost time.
            sb.filter.taps = dsp::firdes::complex_band_pass(1.0, in, sb.low, sb.high, 100.0, dsp::fft::window::WIN_HAMMING, 6.76);
            sb.agc.set_cfg("reference", 0.2);
            sb.agc.set_cfg("rate", 0.1);
            resample(sb.resampler);
        }

        output_selector.link(&nfm_resamp, 0, 0, 4);
        output_selector.link(&am_resamp, 0, 1, 4);
        output_selector.link(&usb_resamp, 0, 2, 4);
        output_selector.link(&lsb_resamp, 0, 3, 4);
    }

    void AudioDemodHierBlock::start()
    {
        std::vector<Block *> blocks = inner();
        checkInnerBlocksStopped(blocks);
        // This replaces streams and writes the filter taps directly, so it may run only after the
        // check has passed.
        init();
        startInnerBlocks(blocks);
    }

    void AudioDemodHierBlock::stop(bool stop_proper, bool)
    {
        stopInnerBlocks(inner(), stop_proper);
    }
} // namespace corvane::ndsp
