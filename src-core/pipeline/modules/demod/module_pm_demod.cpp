/*
 * Recovers BPSK symbols from a phase-modulated carrier through a chain of streaming blocks, and
 * turns them into soft bytes in the symbol loop. The carrier part of the chain may run at a
 * different rate from the symbol part, so each block has to be given the rate of its own place.
 * init() fixes those rates and the wiring, including the optional stages; process() and stop()
 * then act on the same list of blocks. The loop also publishes the carrier frequency that the
 * statistics report.
 */
#include "pipeline/modules/demod/module_pm_demod.h"

#include "common/dsp/agc/agc.h"
#include "common/dsp/demod/constellation.h"
#include "common/dsp/demod/demod_blocks.h"
#include "common/dsp/filter/filter_blocks.h"
#include "common/dsp/filter/firdes.h"
#include "common/dsp/io/file_source_block.h"
#include "common/dsp/pll/carrier_loops.h"
#include "common/dsp/resamp/smart_resampler.h"
#include "core/exception.h"
#include "core/logger.h"
#include "pipeline/module_parameters.h"

#include <nlohmann/json.hpp>

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            PMDemodModule::PMDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json params)
                : BaseDemodModule(input_file, output_file_hint, params)
            {
                if (parameters.contains("resample_after_pll"))
                    resample_after_pll = parameters["resample_after_pll"].get<bool>();
                // The loop bandwidth is the one key without a fallback here: a missing one ends
                // construction with a clear message.
                if (!parameters.contains("pll_bw"))
                    throw TESSARY_ERROR("PLL Bw parameter must be present!");
                pll_bw = parameters["pll_bw"].get<float>();
                if (parameters.contains("pll_max_offset"))
                    pll_max_offset = parameters["pll_max_offset"].get<float>();
                readRRCParams(rrc_alpha, rrc_taps, true);
                if (parameters.contains("costas_bw"))
                    costas_bw = parameters["costas_bw"].get<float>();
                readClockParams(clock_gain_omega, clock_mu, clock_gain_mu, clock_omega_relative_limit, false);
                // Hertz: a negative one would wrap round to a frequency no signal has.
                subcarrier_offset = (uint64_t)pipeline::params::integer(parameters, "subcarrier_offset", 0, INT64_MAX, 0, pipeline::params::Booleans::AsZeroOrOne);
                checkRRCTaps(rrc_taps);

                name = "PM Demodulator";
                max_sps = 10;
                show_freq = true;
            }

            PMDemodModule::~PMDemodModule() = default;

            // Listing pll_bw does not make it optional, as the constructor still throws without
            // it. The two clock gains go together: 0.01 squared over 4 is 2.5e-05. A
            // subcarrier_offset of 0 stands for the symbol rate.
            nlohmann::json PMDemodModule::getParams()
            {
                nlohmann::json p = BaseDemodModule::getParams();
                p["pll_bw"] = 0.005;
                p["pll_max_offset"] = 0.5;
                p["rrc_alpha"] = 0.5;
                p["rrc_taps"] = 31;
                p["costas_bw"] = 0.005;
                p["clock_gain_omega"] = 2.5e-05;
                p["clock_mu"] = 0.5;
                p["clock_gain_mu"] = 0.01;
                p["clock_omega_relative_limit"] = 0.005;
                p["resample_after_pll"] = false;
                p["subcarrier_offset"] = 0;
                return p;
            }

            std::shared_ptr<ProcessingModule> PMDemodModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<PMDemodModule>(input_file, output_file_hint, parameters);
            }

            // Only the real part is used, since the Costas loop turns BPSK onto that axis. A real
            // part of 0.5 gives 50; 1.5 gives 150, which int8_t cannot hold, hence the clamp.
            void PMDemodModule::softSymbols(const complex_t *symbols, int n, int8_t *out)
            {
                for (int i = 0; i < n; i++)
                    out[i] = dsp::constellation_t::clamp(100.0f * symbols[i].real);
            }

            void PMDemodModule::init()
            {
                // Runs first because the agc stream, the resample flag and the final rates used
                // below come from the base. The argument is inverted: the base resamples only when
                // this module does not do so after the PLL.
                BaseDemodModule::initb(!resample_after_pll);

                pll = std::make_shared<dsp::PLLCarrierTrackingBlock>(agc->output_stream, pll_bw, pll_max_offset, -pll_max_offset);
                // This block still sits before any resampling done here, so it needs the PLL's
                // rate; with the final rate the subcarrier would be shifted by the wrong amount.
                pm_to_bpsk = std::make_shared<dsp::PMToBPSK>(pll->output_stream, pllSamplerate(), subcarrierFrequency());

                // Holds the stream that the next block reads. Each optional stage below replaces
                // it, so the matched filter connects the same way in every mode.
                std::shared_ptr<dsp::stream<complex_t>> bpsk = pm_to_bpsk->output_stream;
                if (resample_after_pll)
                {
                    // The base builds no resampler here; this one runs from the base's start()
                    // and stop(). Without a planned resampling it would never start, so
                    // post_pll_agc is then fed from the subcarrier signal directly.
                    if (resample)
                    {
                        // The output rate comes first and the input rate second: going from 6 MS/s
                        // to 1.5 MS/s passes 1500000 and 6000000, a ratio of 1 to 4.
                        resampler = std::make_shared<dsp::SmartResamplerBlock<complex_t>>(bpsk, (unsigned int)final_samplerate, (unsigned int)samplerate);
                        bpsk = resampler->output_stream;
                    }
                    // The base's AGC levelled the signal with its carrier; this one levels what
                    // remains after the carrier loop. It is made in this mode even when no
                    // resampler is, so hasPostPLLAGC() says nothing about resampling.
                    post_pll_agc = std::make_shared<dsp::AGCBlock<complex_t>>(bpsk, 0.001f, 1.0f, 1.0f, 1000.0f);
                    bpsk = post_pll_agc->output_stream;
                }

                // From here on both modes run at the final rate, so the filter and the clock
                // recovery take final_samplerate and final_sps.
                rrc = std::make_shared<dsp::FIRBlock<complex_t>>(
                    bpsk, dsp::firdes::root_raised_cosine(1.0, (double)final_samplerate, (double)symbolrate, (double)rrc_alpha, rrc_taps));
                // Order 2 is the BPSK loop. It can settle half a turn away from the true phase, in
                // which case the signs of all soft bytes are swapped; nothing in this chain
                // resolves that.
                costas = std::make_shared<dsp::CostasLoopBlock>(rrc->output_stream, costas_bw, 2, 1.0f);
                clock_recovery = std::make_shared<dsp::MMClockRecoveryBlock<complex_t>>(costas->output_stream, final_sps, clock_gain_omega, clock_mu,
                                                                                         clock_gain_mu, clock_omega_relative_limit, 128, 8);
            }

            void PMDemodModule::process()
            {
                // A byte-stream run hands its symbols on directly: no file is left behind.
                openRun(output_type == MODULE_DATA_FILE);
                logRunStart();

                // post_pll_agc is null unless resampling after the PLL was asked for. The
                // resampler is absent from the list because the base starts and stops it.
                startChain(pll, pm_to_bpsk, post_pll_agc, rrc, costas, clock_recovery);

                const float pll_rate = pllSamplerate();
                runSymbolLoop(*clock_recovery->output_stream, soft_buffer.data(), [this, pll_rate](const complex_t *symbols, int n, int8_t *soft) {
                    pushConstellation(symbols, n);
                    updateSNR(symbols, n);
                    pushSNRAudioFeedback(n, (float)symbolrate);
                    // The loop frequency is in radians per sample, so it must be converted with
                    // the rate the PLL runs at. At 1 MS/s, 0.1 radians per sample is about 15.9
                    // kHz.
                    display_freq = (float)dsp::rad_to_hz(pll->getFreq(), pll_rate);
                    softSymbols(symbols, n, soft);
                    return n;
                });

                endRun();
            }

            void PMDemodModule::stop()
            {
                // Must name the same blocks as startChain() in process(), or one of them would be
                // left running.
                stopChain(pll, pm_to_bpsk, post_pll_agc, rrc, costas, clock_recovery);
                // The output file is closed by process() after its loop, never from here.
            }

            nlohmann::json PMDemodModule::getModuleStats()
            {
                nlohmann::json stats = BaseDemodModule::getModuleStats();
                // The symbol loop writes this value while the statistics may be asked for from
                // another thread, hence the explicit load.
                stats["freq"] = display_freq.load();
                return stats;
            }
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
