/*
 * Turns a GFSK baseband into soft bytes by building a chain of streaming blocks and then draining
 * the last stream. The filter and the discriminator work at the input rate; only the real signal
 * after them is brought to a whole number of samples per symbol, because the clock recovery is
 * given an integer. init() has to run before process(), which starts the blocks and handles the
 * symbols group by group, and before stop(), which takes the same blocks. The smoothed SNR is kept
 * in the object between groups and advances from the symbol loop.
 */
#include "pipeline/modules/demod/module_gfsk_demod.h"

#include "common/dsp/agc/agc.h"
#include "common/dsp/demod/demod_blocks.h"
#include "common/dsp/filter/filter_blocks.h"
#include "common/dsp/filter/firdes.h"
#include "common/dsp/io/file_source_block.h"
#include "common/dsp/resamp/rational_resampler.h"
#include "core/exception.h"
#include "core/logger.h"
#include "pipeline/module_parameters.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <numeric>

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            GFSKDemodModule::GFSKDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json params)
                : BaseDemodModule(input_file, output_file_hint, params)
            {
                if (parameters.contains("fsk_deviation"))
                    fsk_deviation = parameters["fsk_deviation"].get<float>();
                readRRCParams(rrc_alpha, rrc_taps, false);
                if (parameters.contains("lpf_transition_width"))
                    lpf_transition_width = parameters["lpf_transition_width"].get<float>();
                // The bounds passed are those of int32_t, so the cast loses nothing. Zero and
                // negative values are let through: planRates() takes them as a request to pick the
                // count itself.
                zc_sps = (int32_t)pipeline::params::integer(parameters, "zc_sps", INT32_MIN, INT32_MAX, zc_sps, pipeline::params::Booleans::AsZeroOrOne);
                if (parameters.contains("zc_alpha"))
                    zc_alpha = parameters["zc_alpha"].get<float>();
                if (parameters.contains("soft_scale"))
                    soft_scale = parameters["soft_scale"].get<float>();
                if (parameters.contains("agc_target"))
                    agc_target = parameters["agc_target"].get<float>();
                if (parameters.contains("agc_bias"))
                    agc_bias = parameters["agc_bias"].get<float>();
                if (parameters.contains("agc_gain"))
                    agc_gain = parameters["agc_gain"].get<float>();

                // Pipeline files and the command line reach these unchecked: a huge tap count or
                // samples-per-symbol would only exhaust memory.
                checkRRCTaps(rrc_taps);
                // Only the upper end is tested, since anything below 1 selects the automatic
                // count.
                if (zc_sps > MAX_ZC_SPS)
                    throw TESSARY_ERROR("gfsk_demod : zc_sps must be at most " + std::to_string(MAX_ZC_SPS) + "!");

                name = "GFSK Demodulator";
                // There is no carrier loop in this chain, so there is no tracked frequency to
                // show.
                show_freq = false;
                constellation.hscale = 0.08f;
                constellation.vscale = 0.2f;
            }

            GFSKDemodModule::~GFSKDemodModule() = default;

            // The zeros for lpf_transition_width and zc_sps select the automatic values. These
            // entries do not feed the members: without an fsk_deviation key the member keeps 0,
            // and discriminatorGain() then returns 1.
            nlohmann::json GFSKDemodModule::getParams()
            {
                nlohmann::json p = BaseDemodModule::getParams();
                p["fsk_deviation"] = 5000;
                p["rrc_alpha"] = 0.35;
                p["rrc_taps"] = 31;
                p["lpf_transition_width"] = 0;
                p["zc_sps"] = 0;
                p["zc_alpha"] = 0.1;
                p["soft_scale"] = 10;
                p["agc_target"] = 5.0;
                p["agc_bias"] = 0.01;
                p["agc_gain"] = 0.001;
                return p;
            }

            std::shared_ptr<ProcessingModule> GFSKDemodModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<GFSKDemodModule>(input_file, output_file_hint, parameters);
            }

            // Picks the samples per symbol, then reduces the rate change to its smallest whole
            // ratio. At 50000 S/s and 9600 symbols/s with zc_sps 0, 5.21 rounds to 5, the new rate
            // is 48000, the common divisor is 2000 and the plan is 24 over 25. At 48000 S/s it is
            // 1 over 1, which init() takes as no resampling. symbolrate must not be zero, as it
            // divides here.
            GFSKDemodModule::RatePlan GFSKDemodModule::planRates(int64_t samplerate, int32_t symbolrate, int32_t zc_sps)
            {
                RatePlan plan;
                if (zc_sps >= 1)
                    plan.symbol_sps = zc_sps;
                else
                    plan.symbol_sps = std::max<int32_t>(2, (int32_t)std::round((double)samplerate / (double)symbolrate));
                plan.resampled_samplerate = (double)plan.symbol_sps * (double)symbolrate;
                // Both factors are whole numbers, so the cast drops no fraction and the ratio is
                // exact.
                int64_t a = (int64_t)plan.resampled_samplerate, b = samplerate;
                int64_t g = std::gcd(a, b);
                // The divisor is 0 only when both rates are 0; 1 keeps the divisions below
                // defined.
                if (g == 0)
                    g = 1;
                plan.interp = (int32_t)(a / g);
                plan.decim = (int32_t)(b / g);
                return plan;
            }

            // A tone offset by the deviation turns 2 pi deviation / samplerate radians per sample,
            // and the gain is the inverse of that. At 48000 S/s and 5000 Hz the step is 0.654
            // radians and the gain 1.53, which gives 1.
            float GFSKDemodModule::discriminatorGain(double samplerate, float deviation)
            {
                if (deviation > 0)
                    return (float)(samplerate / (2.0 * M_PI * (double)deviation));
                return 1.0f;
            }

            // With nothing given, 9600 symbols/s yields 4800 Hz, while 1200 would yield 600 and is
            // raised to 1000. The floor keeps the filter from growing very long at low symbol
            // rates.
            float GFSKDemodModule::lowpassTransition(float given, int32_t symbolrate)
            {
                if (given > 0)
                    return given;
                return std::max<float>(symbolrate * 0.5f, 1000.0f);
            }

            // An exponential average: a held value of 10 and a new estimate of 20 give 9.5 + 1 =
            // 10.5. A held value of exactly 0 counts as not yet seeded, so the next estimate is
            // taken whole instead of creeping up from zero.
            void GFSKDemodModule::smoothSNR(float estimate)
            {
                // The average feeds on itself, so one NaN or infinity let in would stay in it for
                // good; such an estimate counts as 0.
                float r = std::isfinite(estimate) ? estimate : 0.0f;
                if (filtered_snr == 0)
                    filtered_snr = r;
                else
                    filtered_snr = 0.95f * filtered_snr + 0.05f * r;

                if (snr_refresh_count + 1 > 31)
                {
                    // The counter runs from 0 to 31, so the 32nd call lands here. The peak is
                    // compared with the smoothed value, so a single high estimate does not set it.
                    snr_refresh_count = 0;
                    snr = filtered_snr;
                    if (filtered_snr > peak_snr)
                        peak_snr = filtered_snr;
                }
                else
                    snr_refresh_count++;
            }

            void GFSKDemodModule::init()
            {
                // The base goes first: the chain below starts from its agc stream and uses its
                // samplerate.
                BaseDemodModule::initb(false);
                // Has to come before planRates(), which divides by the symbol rate.
                if (symbolrate < 1)
                    throw TESSARY_ERROR("gfsk_demod : symbolrate must be > 0!");

                rrc = std::make_shared<dsp::FIRBlock<complex_t>>(
                    agc->output_stream, dsp::firdes::root_raised_cosine(1.0, (double)samplerate, (double)symbolrate, rrc_alpha, rrc_taps));

                RatePlan plan = planRates(samplerate, symbolrate, zc_sps);
                symbol_sps = plan.symbol_sps;
                resampled_samplerate = plan.resampled_samplerate;
                resample_interp = plan.interp;
                resample_decim = plan.decim;
                logger->info("gfsk_demod : Fs_in=%f Rs=%d -> Fs_rs=%f sps=%d interp=%d decim=%d", (double)samplerate, symbolrate, resampled_samplerate,
                             symbol_sps, resample_interp, resample_decim);

                // The discriminator sits ahead of the resampler, so its gain is worked out from
                // the input rate, not from resampled_samplerate.
                quad_demod = std::make_shared<dsp::QuadratureDemodBlock>(rrc->output_stream, discriminatorGain((double)samplerate, fsk_deviation));

                // The ratio is already reduced, so equal terms mean equal rates. rate_resampler
                // then stays null and the levelling reads the discriminator directly.
                if (resample_interp == resample_decim)
                    float_agc = std::make_shared<dsp::AGC2Block<float>>(quad_demod->output_stream, agc_target, agc_bias, agc_gain);
                else
                {
                    rate_resampler = std::make_shared<dsp::RationalResamplerBlock<float>>(quad_demod->output_stream, (unsigned int)resample_interp,
                                                                                          (unsigned int)resample_decim);
                    float_agc = std::make_shared<dsp::AGC2Block<float>>(rate_resampler->output_stream, agc_target, agc_bias, agc_gain);
                }

                lpf = std::make_shared<dsp::FIRBlock<float>>(
                    float_agc->output_stream, dsp::firdes::low_pass(1.0, resampled_samplerate, symbolrate * 0.5,
                                                                    lowpassTransition(lpf_transition_width, symbolrate),
                                                                    dsp::firdes::win_type::WIN_HAMMING, 6.76));
                clock_recovery = std::make_shared<dsp::ZeroCrossingRecoveryBlock>(lpf->output_stream, symbol_sps, zc_alpha);
            }

            void GFSKDemodModule::process()
            {
                openRun(true);
                logRunStart();

                // Listed in the order the signal passes through them; rate_resampler is null here
                // when the rates match. stop() has to name the same blocks.
                startChain(rrc, quad_demod, rate_resampler, float_agc, lpf, clock_recovery);

                runSymbolLoop(*clock_recovery->output_stream, soft_buffer.data(), [this](const float *symbols, int n, int8_t *soft) {
                    pushConstellationReal(symbols, n);
                    // The real symbols are read in pairs as the two parts of a complex value,
                    // hence n / 2; an odd last symbol is left out of the estimate.
                    m2m4_snr_estimator.update((const complex_t *)symbols, n / 2);
                    smoothSNR(m2m4_snr_estimator.snr());
                    pushSNRAudioFeedback(n, (float)symbolrate);
                    realSoftSymbols(symbols, n, soft_scale, soft);
                    return n;
                });

                endRun();
            }

            void GFSKDemodModule::stop()
            {
                stopChain(rrc, quad_demod, rate_resampler, float_agc, lpf, clock_recovery);
                // The output file is closed by process() after its loop, never from here.
            }

            nlohmann::json GFSKDemodModule::getModuleStats()
            {
                nlohmann::json stats;
                // An input without a known size reports 0 instead of dividing by zero.
                stats["progress"] = filesize > 0 ? (double)progress / (double)filesize : 0.0;
                return stats;
            }
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
