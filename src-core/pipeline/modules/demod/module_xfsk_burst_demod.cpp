/*
 * Demodulates FSK by turning frequency into amplitude and slicing the result at the symbol rate.
 * The complex signal is band-limited and discriminated at the input rate; only then is the real
 * output resampled, levelled, low-passed and passed to Gardner clock recovery. The constructor
 * checks the deviation, which sets both the first filter and the discriminator gain, and init()
 * must build the chain before process() runs it.
 */
#include "pipeline/modules/demod/module_xfsk_burst_demod.h"

#include "common/dsp/agc/agc.h"
#include "common/dsp/demod/demod_blocks.h"
#include "common/dsp/filter/filter_blocks.h"
#include "common/dsp/filter/firdes.h"
#include "common/dsp/io/file_source_block.h"
#include "common/dsp/resamp/smart_resampler.h"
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
            XFSKBurstDemodModule::XFSKBurstDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json params)
                : BaseDemodModule(input_file, output_file_hint, params)
            {
                // An absent key keeps the header's 5000 Hz. The check below is written as a
                // negated comparison so that NaN fails it as well.
                if (parameters.contains("fsk_deviation"))
                    fsk_deviation = parameters["fsk_deviation"].get<float>();
                // 0 would make the discriminator gain infinite and every symbol lost.
                if (!(fsk_deviation > 0) || !std::isfinite(fsk_deviation))
                    throw TESSARY_ERROR("FSK deviation must be above 0 Hz!");

                name = "xFSK Burst Demodulator";
                show_freq = false;
                constellation.hscale = 0.08f;
                constellation.vscale = 0.2f;
            }

            XFSKBurstDemodModule::~XFSKBurstDemodModule() = default;

            nlohmann::json XFSKBurstDemodModule::getParams()
            {
                nlohmann::json p = BaseDemodModule::getParams();
                p["fsk_deviation"] = 5000;
                return p;
            }

            std::shared_ptr<ProcessingModule> XFSKBurstDemodModule::getInstance(std::string input_file, std::string output_file_hint,
                                                                                nlohmann::json parameters)
            {
                return std::make_shared<XFSKBurstDemodModule>(input_file, output_file_hint, parameters);
            }

            // A tone at f steps the phase by 2 pi f / samplerate per sample, and this gain turns
            // that into f / deviation. At 48000 samples/s and 5000 Hz the step is 0.654 radians
            // and the gain 1.528, giving 1. The input rate is used because the discriminator runs
            // before the resampler.
            float XFSKBurstDemodModule::discriminatorGain() const { return (float)((double)samplerate / ((double)fsk_deviation * 2.0 * M_PI)); }

            void XFSKBurstDemodModule::init()
            {
                // Unlike in the PSK chains, the AGC output stays at the input rate here, and
                // float_resampler changes the rate later.
                BaseDemodModule::initb(false);

                // The filter cannot be designed with its cutoff at or past half the sample rate.
                // With 9600 symbols/s and 5000 Hz the cutoff is 9800 Hz, so samplerate must be
                // above 19600.
                if (prefilterCutoff() >= samplerate / 2.0)
                    throw TESSARY_ERROR("FSK deviation plus half the symbol rate must stay below half the sample rate!");
                // Has to come before the discriminator, which is not linear: noise outside the
                // signal's band would otherwise spread into its output, and no later filter could
                // separate it.
                prefilter = std::make_shared<dsp::FIRBlock<complex_t>>(
                    agc->output_stream,
                    dsp::firdes::low_pass(1.0, (double)samplerate, prefilterCutoff(), 2000, dsp::firdes::win_type::WIN_HAMMING, 6.76));
                quadrature_demod = std::make_shared<dsp::QuadratureDemodBlock>(prefilter->output_stream, discriminatorGain());
                // The target rate goes first and the input rate second, as interpolation and
                // decimation. 48000 to 19200, for instance, is a ratio of 2/5.
                float_resampler =
                    std::make_shared<dsp::SmartResamplerBlock<float>>(quadrature_demod->output_stream, (unsigned int)final_samplerate, (unsigned int)samplerate);
                // Levels the signal ahead of clock recovery and the fixed SOFT_SCALE, so that both
                // depend less on how closely fsk_deviation fits the real signal.
                float_agc = std::make_shared<dsp::AGC2Block<float>>(float_resampler->output_stream, 5.0f, 0.01f, 0.001f);
                // Works after the resampler, so it is designed at final_samplerate. It passes up
                // to half the symbol rate and cuts noise that the wider first filter had to let
                // through.
                lowpass = std::make_shared<dsp::FIRBlock<float>>(
                    float_agc->output_stream,
                    dsp::firdes::low_pass(1.0, (double)final_samplerate, (double)lowpassCutoff(), 2000, dsp::firdes::win_type::WIN_HAMMING, 6.76));
                // The rate gain grows with the samples per symbol: at 2 it is 2 pi / 100, about
                // 0.063.
                clock_recovery = std::make_shared<dsp::GardnerClockRecoveryBlock<float>>(lowpass->output_stream, final_sps, gardnerOmegaGain(), 0.5f,
                                                                                           0.0625f, 0.01f, 128, 8);
            }

            void XFSKBurstDemodModule::process()
            {
                openRun(true);
                logRunStart();

                startChain(prefilter, quadrature_demod, float_resampler, float_agc, lowpass, clock_recovery);

                // No audible SNR here: bursts leave long silences between them.
                runSymbolLoop(*clock_recovery->output_stream, soft_buffer.data(), [this](const float *symbols, int n, int8_t *soft) {
                    pushConstellationReal(symbols, n);
                    updateSNRFromReal(symbols, n);
                    // At 10 per unit, a levelled value of 5 gives 50 and the int8 range ends at
                    // 12.7.
                    realSoftSymbols(symbols, n, SOFT_SCALE, soft);
                    return n;
                });

                endRun();
            }

            void XFSKBurstDemodModule::stop()
            {
                stopChain(prefilter, quadrature_demod, float_resampler, float_agc, lowpass, clock_recovery);
                // The output file is closed by process() after its loop, never from here.
            }
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
