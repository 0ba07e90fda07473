/*
 * Demodulates FSK into soft symbols, one signed byte per symbol. The constructor reads the
 * settings, init builds the blocks on top of the base class's front end, and process runs them
 * until the symbol loop ends. Samples pass from the AGC through frequency demodulation, offset
 * removal, a second AGC and the shaping filter to clock recovery, each block reading its
 * predecessor's output stream. The recovered symbols then feed the display, the SNR estimate, the
 * tone and the output buffer.
 */
#include "pipeline/modules/demod/module_fsk_demod.h"

#include "common/dsp/agc/agc.h"
#include "common/dsp/convert/conversion.h"
#include "common/dsp/demod/constellation.h"
#include "common/dsp/demod/demod_blocks.h"
#include "common/dsp/filter/filter_blocks.h"
#include "common/dsp/filter/firdes.h"
#include "common/dsp/io/file_source_block.h"
#include "core/exception.h"
#include "core/logger.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            FSKDemodModule::FSKDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json params)
                : BaseDemodModule(input_file, output_file_hint, params)
            {
                // Read before the filter settings, because the call below depends on it: with
                // basic shaping the root raised cosine is not used.
                if (parameters.contains("basic_shaping"))
                    basic_shaping = parameters["basic_shaping"].get<bool>();
                readRRCParams(rrc_alpha, rrc_taps, !basic_shaping);
                checkRRCTaps(rrc_taps);
                readClockParams(clock_gain_omega, clock_mu, clock_gain_mu, clock_omega_relative_limit, true);

                // Also the title that drawUI passes to ImGui for the panel's window; show_freq
                // removes the frequency reading from it.
                name = "FSK Demodulator";
                show_freq = false;
            }

            FSKDemodModule::~FSKDemodModule() = default;

            nlohmann::json FSKDemodModule::getParams()
            {
                // The keys are added to those of the base class. The values are fixed ones and do
                // not reflect the settings of this instance.
                nlohmann::json p = BaseDemodModule::getParams();
                p["basic_shaping"] = false;
                p["rrc_alpha"] = 0.5;
                p["rrc_taps"] = 31;
                p["clock_alpha"] = 0;
                p["clock_gain_omega"] = 0;
                p["clock_mu"] = 0;
                p["clock_gain_mu"] = 0;
                p["clock_omega_relative_limit"] = 0;
                return p;
            }

            std::shared_ptr<ProcessingModule> FSKDemodModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<FSKDemodModule>(input_file, output_file_hint, parameters);
            }

            std::vector<float> FSKDemodModule::shapingTaps(bool basic, float samplerate, float symbolrate, float alpha, int ntaps)
            {
                if (!basic)
                    return dsp::firdes::root_raised_cosine(1.0, samplerate, symbolrate, alpha, ntaps);
                float sps = samplerate / symbolrate;
                std::vector<float> taps;
                // The count is rounded up, since j runs while it is below a fractional sps: 4.5
                // samples per symbol give 5 taps.
                for (int j = 0; j < sps; j++)
                    taps.push_back(0.1f);
                return taps;
            }

            // Writes n bytes to out, which must have room for them. A symbol of 1.0 becomes 50 and
            // one of -0.5 becomes -25, leaving headroom for stronger symbols before the clamp
            // acts.
            void FSKDemodModule::softSymbols(const float *symbols, int n, int8_t *out)
            {
                for (int i = 0; i < n; i++)
                    out[i] = dsp::constellation_t::clamp(50.0f * symbols[i]);
            }

            void FSKDemodModule::init()
            {
                // Has to come first: the agc block, final_samplerate and final_sps used below
                // belong to the base class and must be ready by then.
                BaseDemodModule::initb(true);
                quad_demod = std::make_shared<dsp::QuadratureDemodBlock>(agc->output_stream, 1.0f);
                // After frequency demodulation a carrier offset is a constant level. It is taken
                // out before the second AGC, which would otherwise scale to the offset as well as
                // to the signal.
                dc_remover = std::make_shared<dsp::CorrectIQBlock<float>>(quad_demod->output_stream, 1e-4f);
                float_agc = std::make_shared<dsp::AGCBlock<float>>(dc_remover->output_stream, 0.1f, 0.5f, 1.0f, 65535.0f);
                rrc = std::make_shared<dsp::FIRBlock<float>>(float_agc->output_stream,
                                                             shapingTaps(basic_shaping, final_samplerate, symbolrate, rrc_alpha, rrc_taps));
                clock_recovery = std::make_shared<dsp::MMClockRecoveryBlock<float>>(rrc->output_stream, final_sps, clock_gain_omega, clock_mu,
                                                                                      clock_gain_mu, clock_omega_relative_limit, 128, 8);
            }

            void FSKDemodModule::process()
            {
                // The run is opened before the blocks start, and the loop below then consumes what
                // clock recovery puts out.
                openRun(true);
                logRunStart();

                startChain(quad_demod, dc_remover, float_agc, rrc, clock_recovery);

                runSymbolLoop(*clock_recovery->output_stream, soft_buffer.data(), [this](const float *symbols, int n, int8_t *soft) {
                    // Pairs of symbol values as complex samples: the estimator wants a
                    // constant-modulus signal, which the two frequencies give.
                    pushConstellationReal(symbols, n);
                    // Comes before the audio call, whose tone is made from the SNR of the moment.
                    updateSNRFromReal(symbols, n);
                    pushSNRAudioFeedback(n, (float)symbolrate);
                    softSymbols(symbols, n, soft);
                    // One soft byte was written per symbol, so the symbol count is also the number
                    // of bytes.
                    return n;
                });

                endRun();
            }

            void FSKDemodModule::stop()
            {
                // The same blocks as in startChain; one added to the chain has to be listed in
                // both places.
                stopChain(quad_demod, dc_remover, float_agc, rrc, clock_recovery);
            }
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
