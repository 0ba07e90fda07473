/*
 * Demodulates SDPSK without a carrier loop, by measuring how far the phase turns from one sample
 * to the next. The base's AGC feeds a quadrature demodulator, and from there on the signal is
 * real: mean removal, matched filter, clock recovery, then one soft byte per symbol. The
 * constructor reads the settings, init() builds the blocks and process() runs them, so init() must
 * be called first.
 */
#include "pipeline/modules/demod/module_sdpsk_demod.h"

#include "common/dsp/agc/agc.h"
#include "common/dsp/convert/conversion.h"
#include "common/dsp/demod/demod_blocks.h"
#include "common/dsp/filter/filter_blocks.h"
#include "common/dsp/filter/firdes.h"
#include "common/dsp/io/file_source_block.h"
#include "core/exception.h"
#include "core/logger.h"

#include <nlohmann/json.hpp>

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            SDPSKDemodModule::SDPSKDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json params)
                : BaseDemodModule(input_file, output_file_hint, params)
            {
                readRRCParams(rrc_alpha, rrc_taps, true);
                readClockParams(clock_gain_omega, clock_mu, clock_gain_mu, clock_omega_relative_limit, true);
                checkRRCTaps(rrc_taps);

                name = "SDPSK Demodulator";
                // With no carrier loop there is no frequency to show.
                show_freq = false;
                constellation.hscale = 2.0f;
                constellation.vscale = 0.2f;
                // Set after the base constructor, so these limits replace the ones it left.
                min_sps = 1.0f;
                max_sps = 10.0f;
            }

            SDPSKDemodModule::~SDPSKDemodModule() = default;

            nlohmann::json SDPSKDemodModule::getParams()
            {
                nlohmann::json p = BaseDemodModule::getParams();
                p["rrc_alpha"] = 0.5;
                p["rrc_taps"] = 31;
                // The three gains agree with each other: 0.017 squared over 4 is 7.225e-05. Change
                // them together.
                p["clock_alpha"] = 0.017;
                p["clock_gain_omega"] = 7.225e-05;
                p["clock_mu"] = 0.5;
                p["clock_gain_mu"] = 0.017;
                p["clock_omega_relative_limit"] = 0.005;
                return p;
            }

            std::shared_ptr<ProcessingModule> SDPSKDemodModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<SDPSKDemodModule>(input_file, output_file_hint, parameters);
            }

            void SDPSKDemodModule::init()
            {
                BaseDemodModule::initb(true);
                // A gain of 1 leaves the output in radians per sample, the unit SOFT_SCALE is
                // defined for.
                quad_demod = std::make_shared<dsp::QuadratureDemodBlock>(agc->output_stream, 1.0f);
                // A constant carrier offset is a constant phase step: its mean goes.
                dc_remover = std::make_shared<dsp::CorrectIQBlock<float>>(quad_demod->output_stream, 0.0001f);
                // Filters the phase steps, not the complex baseband, hence real samples. The gain
                // of 1.0 is there to keep the radian scale for the soft output.
                rrc = std::make_shared<dsp::FIRBlock<float>>(
                    dc_remover->output_stream, dsp::firdes::root_raised_cosine(1.0, (double)final_samplerate, (double)symbolrate, rrc_alpha, rrc_taps));
                clock_recovery = std::make_shared<dsp::MMClockRecoveryBlock<float>>(rrc->output_stream, final_sps, clock_gain_omega, clock_mu,
                                                                                      clock_gain_mu, clock_omega_relative_limit, 128, 8);
            }

            void SDPSKDemodModule::process()
            {
                openRun(true);
                logRunStart();

                // All four blocks are present on each run, in signal order; stop() has to name the
                // same ones.
                startChain(quad_demod, dc_remover, rrc, clock_recovery);

                runSymbolLoop(*clock_recovery->output_stream, soft_buffer.data(), [this](const float *symbols, int n, int8_t *soft) {
                    pushConstellationReal(symbols, n);
                    updateSNRFromReal(symbols, n);
                    pushSNRAudioFeedback(n, (float)symbolrate);
                    // At 400 per radian a step of 0.2 gives 80, and the int8 range ends near 0.32.
                    // An offset left in would bias each symbol: 1 kHz at 100 ksample/s is 0.063
                    // radians, or about 25 units.
                    realSoftSymbols(symbols, n, SOFT_SCALE, soft);
                    // One byte per symbol, so the symbol count is also the byte count.
                    return n;
                });

                endRun();
            }

            void SDPSKDemodModule::stop()
            {
                stopChain(quad_demod, dc_remover, rrc, clock_recovery);
                // The output file is closed by process() after its loop, never from here.
            }
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
