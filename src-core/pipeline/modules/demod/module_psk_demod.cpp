/*
 * Demodulates BPSK, QPSK, OQPSK or 8PSK baseband into signed soft bytes. The constructor checks
 * the parameters and settles the constellation, init() builds the DSP chain, and process() starts
 * it and drains it until the symbol loop ends. Samples go from the base class's AGC through the
 * matched filter, an optional residual-carrier stage, the Costas loop and clock recovery, each
 * block reading the stream of the one before. init() must come before process(), which
 * dereferences the Costas and clock blocks. The carrier frequency is shared with getModuleStats()
 * through display_freq.
 */
#include "pipeline/modules/demod/module_psk_demod.h"

#include "common/dsp/agc/agc.h"
#include "common/dsp/convert/conversion.h"
#include "common/dsp/demod/constellation.h"
#include "common/dsp/demod/demod_blocks.h"
#include "common/dsp/filter/filter_blocks.h"
#include "common/dsp/filter/firdes.h"
#include "common/dsp/io/file_source_block.h"
#include "common/dsp/pll/carrier_loops.h"
#include "common/dsp/pll/locked_carrier_average.h"
#include "core/exception.h"
#include "core/logger.h"
#include "pipeline/module_parameters.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <set>

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            namespace
            {
                // Built on the first call and shared from then on. It serves only the warning at
                // the end of the constructor, so a parameter newly read by this module belongs
                // here too, or users who set it may be told it is ignored.
                const std::set<std::string> &knownKeys()
                {
                    static const std::set<std::string> keys = {
                        "samplerate", "buffer_size", "symbolrate", "agc_rate", "dc_block", "freq_shift", "iq_swap", "enable_doppler",
                        "doppler_alpha", "dump_intermediate", "baseband_format", "custom_samplerate", "satellite_frequency", "satellite_norad",
                        "qth_lon", "qth_lat", "qth_alt", "start_timestamp", "min_sps", "max_sps", "snr_audio_feedback", "constellation",
                        "rrc_alpha", "rrc_taps", "pll_bw", "costas_bw", "post_costas_dc", "has_carrier", "clock_alpha", "clock_gain_omega",
                        "clock_mu", "clock_gain_mu", "clock_omega_relative_limit", "carrier_pll_bw", "carrier_pll_max_offset",
                        "costas_max_offset", "pll_max_offset", "snr_estimator"};
                    return keys;
                }
            } // namespace

            PSKDemodModule::PSKDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json params)
                : BaseDemodModule(input_file, output_file_hint, params)
            {
                if (!parameters.contains("constellation"))
                    throw TESSARY_ERROR("Constellation type parameter must be present!");
                constellation_type = params::text(parameters, "constellation");

                readRRCParams(rrc_alpha, rrc_taps, true);
                checkRRCTaps(rrc_taps);

                // In radians per sample: past 1 the loop jumps by more than it can measure.
                if (params::has(parameters, "pll_bw"))
                    pll_bw = (float)params::number(parameters, "pll_bw", 0, 1);
                else if (params::has(parameters, "costas_bw"))
                    pll_bw = (float)params::number(parameters, "costas_bw", 0, 1);
                else
                    throw TESSARY_ERROR("PLL BW parameter must be present!");

                // The member's own initialiser goes in as the fallback, so leaving the key out
                // keeps the header's value.
                post_costas_dc = params::flag(parameters, "post_costas_dc", post_costas_dc);
                has_carrier = params::flag(parameters, "has_carrier", has_carrier);
                // Shorthand that derives both loop gains from one number: the phase gain is a, the
                // rate gain a squared over 4. With 0.0087 that gives 0.0087 and about 1.89e-05,
                // the same pair as the header's initialisers.
                if (params::has(parameters, "clock_alpha"))
                {
                    double a = params::number(parameters, "clock_alpha", 0, 1);
                    clock_gain_mu = (float)a;
                    clock_gain_omega = (float)(a * a * 0.25);
                }
                // Has to follow the clock_alpha block: run earlier, gains read here from their own
                // keys would be overwritten by the derived ones.
                readClockParams(clock_gain_omega, clock_mu, clock_gain_mu, clock_omega_relative_limit, false);

                // Any other value would leave the chain without a carrier loop: refuse it here,
                // before a block exists.
                int order;
                // The order is the number of carrier phases; OQPSK counts as 4 because its offset
                // changes the timing of Q, not the set of phases. init() and process() work the
                // order out again from the name, with 4 for whatever is neither bpsk nor 8psk, so
                // a new constellation has to be added in all three places.
                if (constellation_type == "bpsk")
                    order = 2, name = "BPSK Demodulator";
                else if (constellation_type == "qpsk")
                    order = 4, name = "QPSK Demodulator";
                else if (constellation_type == "oqpsk")
                    order = 4, name = "OQPSK Demodulator";
                else if (constellation_type == "8psk")
                    order = 8, name = "8PSK Demodulator";
                else
                    throw TESSARY_ERROR("Unknown constellation type " + constellation_type + "! Use bpsk, qpsk, oqpsk or 8psk.");

                is_bpsk = constellation_type == "bpsk";
                is_oqpsk = constellation_type == "oqpsk";
                // The delay in init() is one whole sample and has to stand for half a symbol. That
                // is exact at 2 samples per symbol; at 1.6 it is 0.63 of a symbol and at 2.4 it is
                // 0.42. Being set after the base constructor, these limits replace the ones it
                // left.
                if (is_oqpsk)
                {
                    // The delayed branch needs a sample between symbols, and little more.
                    min_sps = 1.6f;
                    max_sps = 2.4f;
                }
                show_freq = true;

                evm_snr_estimator = EVMSNREstimator(order, 0.001f);
                // Only the exact text "evm" selects this estimator; an absent key counts as
                // "m2m4".
                use_evm_snr = params::text(parameters, "snr_estimator", "m2m4") == "evm";

                // The header could only start it with false, since the constellation was not known
                // yet. It decides between one and two soft bytes per symbol.
                soft_normaliser = PSKSoftNormaliser(is_bpsk);
                // Two bytes a symbol for all but BPSK: twice the base's size.
                soft_buffer.resize(2 * (size_t)std::max(dsp::STREAM_BUFFER_SIZE, 2 * buffer_size));

                // An unexpected key is reported but does not stop the run. The text goes through
                // "%s" because a key may itself contain a percent sign, which would otherwise be
                // taken as a format directive.
                for (auto &item : parameters.items())
                    if (!knownKeys().count(item.key()) && !someModuleReads(item.key()))
                        logger->warn("%s", ("PSKDemod : unknown/ignored parameter \"" + item.key() + "\"").c_str());
            }

            PSKDemodModule::~PSKDemodModule() = default;

            // Extends the base's list with this module's keys. The constructor does not consult
            // it: for an absent optional key it falls back on the member initialisers, so a change
            // here does not alter them.
            nlohmann::json PSKDemodModule::getParams()
            {
                nlohmann::json p = BaseDemodModule::getParams();
                p["constellation"] = "bpsk";
                p["rrc_alpha"] = 0.35;
                p["rrc_taps"] = 31;
                p["pll_bw"] = 0.005;
                p["post_costas_dc"] = false;
                p["has_carrier"] = false;
                p["clock_alpha"] = 0;
                p["clock_gain_omega"] = 0;
                p["clock_mu"] = 0;
                p["clock_gain_mu"] = 0;
                p["clock_omega_relative_limit"] = 0;
                p["carrier_pll_bw"] = 0;
                p["carrier_pll_max_offset"] = 3.14;
                p["costas_max_offset"] = 1.0;
                return p;
            }

            std::shared_ptr<ProcessingModule> PSKDemodModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<PSKDemodModule>(input_file, output_file_hint, parameters);
            }

            // Wires the blocks front to back. The variable chain holds the last stream built, and
            // each optional stage reads it and then replaces it, so a stage that is off leaves no
            // gap. A new stage must do the same, and must also be added to the lists in process()
            // and stop().
            void PSKDemodModule::init()
            {
                // Must come first: the AGC stream, final_samplerate and final_sps used below are
                // the base's.
                BaseDemodModule::initb(true);

                // Designed at final_samplerate, the rate of the samples after the base's front
                // end; taps computed for another rate would no longer match the transmitted pulse.
                auto taps = dsp::firdes::root_raised_cosine(1.0, final_samplerate, symbolrate, rrc_alpha, rrc_taps);
                rrc = std::make_shared<dsp::FIRBlock<complex_t>>(agc->output_stream, taps);
                std::shared_ptr<dsp::stream<complex_t>> chain = rrc->output_stream;

                // For signals that keep part of their power in an unmodulated carrier. The PLL
                // brings that carrier to 0 Hz, where it is a constant, and the next block
                // subtracts it so that the modulation alone goes on. The order matters: before the
                // PLL the carrier still rotates and has no steady mean to remove.
                if (has_carrier)
                {
                    if (!is_bpsk)
                        throw TESSARY_ERROR("For carrier mode, constellation must be BPSK!");
                    if (!parameters.contains("carrier_pll_bw"))
                        throw TESSARY_ERROR("Carrier PLL Bw parameter must be present!");
                    float carrier_bw = (float)params::number(parameters, "carrier_pll_bw", 0, 1);
                    // In radians per sample and applied to both sides. The default of 3.14 is just
                    // under half the sample rate, so practically the whole band is allowed.
                    float max_offset = (float)params::number(parameters, "carrier_pll_max_offset", 0, 2 * M_PI, 3.14);
                    carrier_pll = std::make_shared<dsp::PLLCarrierTrackingBlock>(chain, carrier_bw, max_offset, -max_offset);
                    carrier_dc = std::make_shared<dsp::CorrectIQBlock<complex_t>>(carrier_pll->output_stream, 1e-4f);
                    chain = carrier_dc->output_stream;
                }

                // In radians per sample. After the carrier PLL little offset should remain, so 0.2
                // (about 3.2 % of the sample rate) replaces 1.0 (about 16 %).
                costas_limit = has_carrier ? 0.2f : 1.0f;
                // costas_max_offset is in Hz and wins over pll_max_offset, which is in radians per
                // sample. For example, 10000 Hz at 1 Msample/s becomes 2 pi * 0.01, or about
                // 0.063.
                if (params::has(parameters, "costas_max_offset"))
                    costas_limit = (float)dsp::hz_to_rad(params::number(parameters, "costas_max_offset", 0, 1e12), final_samplerate);
                else if (params::has(parameters, "pll_max_offset"))
                    costas_limit = (float)params::number(parameters, "pll_max_offset", 0, 2 * M_PI);

                unsigned int order = is_bpsk ? 2 : (constellation_type == "8psk" ? 8 : 4);
                // A Costas loop can settle on any of its equally spaced phases, so the symbols may
                // come out turned by a multiple of 360/order degrees: 180 for BPSK, 90 for QPSK.
                costas = std::make_shared<dsp::CostasLoopBlock>(chain, pll_bw, order, costas_limit);
                chain = costas->output_stream;

                // Removes what stays constant once the carrier is stopped. It has to follow the
                // loop, as a frequency offset would keep such a component turning.
                if (post_costas_dc)
                {
                    costas_dc = std::make_shared<dsp::CorrectIQBlock<complex_t>>(chain, 1e-4f);
                    chain = costas_dc->output_stream;
                }
                if (is_oqpsk)
                {
                    oqpsk_delay = std::make_shared<dsp::DelayOneImagBlock>(chain);
                    chain = oqpsk_delay->output_stream;
                }

                // Goes from about final_sps samples per symbol down to one. The relative limit
                // bounds the drift of that spacing: with 0.005 and 2 samples per symbol it stays
                // between 1.99 and 2.01.
                clock_recovery = std::make_shared<dsp::MMClockRecoveryBlock<complex_t>>(chain, final_sps, clock_gain_omega, clock_mu, clock_gain_mu,
                                                                                          clock_omega_relative_limit, 128, 8);
                clock_recovery->bpsk_mode = is_bpsk;
            }

            void PSKDemodModule::process()
            {
                openRun(output_type == MODULE_DATA_FILE);

                logger->info("Constellation : " + constellation_type);
                logRunStart();

                // Stages that init() left out are passed as empty pointers. Each block built there
                // must be listed, since one that is not started would leave the next waiting for
                // input.
                startChain(rrc, carrier_pll, carrier_dc, costas, costas_dc, oqpsk_delay, clock_recovery);

                unsigned int order = is_bpsk ? 2 : (constellation_type == "8psk" ? 8 : 4);
                dsp::LockedCarrierAverage carrier_average((int)order);
                // Handles one batch of symbols and returns the number of soft bytes placed in
                // soft, not of symbols: 1000 QPSK symbols give 2000 bytes, 1000 BPSK symbols 1000.
                runSymbolLoop(*clock_recovery->output_stream, soft_buffer.data(), [&](const complex_t *symbols, int n, int8_t *soft) {
                    pushConstellation(symbols, n);
                    updateSNR(symbols, n);
                    pushSNRAudioFeedback(n, (float)symbolrate);
                    // Read once per batch, so the display and the average work from the same value
                    // while the loop keeps moving in its own block.
                    float freq = costas->getFreq();
                    display_freq = (float)dsp::rad_to_hz(freq, final_samplerate);
                    carrier_average.add(symbols, n, freq);
                    return soft_normaliser.convert(symbols, n, soft);
                });

                // Where the carrier was, as an offset from the recording's centre: a weak pass
                // decodes better with this offset given (as minus freq_shift) and a narrower
                // loop. Only the time the loop was locked counts: its last value comes from
                // the noise after the signal.
                const char *reference = doppler_enabled ? "the predicted Doppler shift" : "the centre of the baseband";
                if (std::optional<double> mean = carrier_average.mean())
                {
                    // The loop sees the signal after freq_shift was applied, so the shift is taken
                    // off again. With a shift of +5000 Hz and a mean of +200 Hz the carrier was at
                    // -4800 Hz, and a freq_shift of +4800 would centre it.
                    locked_carrier_hz = dsp::rad_to_hz(*mean, final_samplerate) - (double)freq_shift;
                    logger->info("Carrier : %+.0f Hz from %s (mean over the %.1f s the loop was locked)", *locked_carrier_hz, reference,
                                 (double)carrier_average.lockedSymbols() / symbolrate);
                }
                else
                    logger->info("Carrier : the loop never locked; it ended at %+.0f Hz from %s", display_freq - (double)freq_shift, reference);

                endRun();
            }

            void PSKDemodModule::stop()
            {
                stopChain(rrc, carrier_pll, carrier_dc, costas, costas_dc, oqpsk_delay, clock_recovery);
                // The output file is closed by process() once its loop is over: closing it
                // here could race with a write still in progress on a live run.
            }

            nlohmann::json PSKDemodModule::getModuleStats()
            {
                nlohmann::json stats = BaseDemodModule::getModuleStats();
                // The loop's latest frequency as it stands, still including freq_shift, unlike the
                // carrier logged by process(). It is atomic because stats can be asked for while
                // the symbol loop is writing it.
                stats["freq"] = display_freq.load();
                return stats;
            }
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
