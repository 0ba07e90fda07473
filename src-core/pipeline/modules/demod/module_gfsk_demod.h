#pragma once

#include "pipeline/modules/demod/module_demod_base.h"

#include <memory>
#include <string>
#include <vector>

namespace dsp
{
    template <typename T>
    class RationalResamplerBlock;
    template <typename T>
    class AGC2Block;
    class ZeroCrossingRecoveryBlock;
} // namespace dsp

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            // GFSK at a whole number of samples per symbol: matched RRC on the baseband,
            // frequency discriminator, a rational resampler on the real signal only, levelling,
            // a low-pass at half the symbol rate and zero-crossing clock recovery. One soft byte
            // per symbol, positive for the upper frequency.
            class GFSKDemodModule : public BaseDemodModule
            {
            protected:
                std::shared_ptr<dsp::FIRBlock<complex_t>> rrc;
                std::shared_ptr<dsp::QuadratureDemodBlock> quad_demod;
                std::shared_ptr<dsp::RationalResamplerBlock<float>> rate_resampler;
                std::shared_ptr<dsp::AGC2Block<float>> float_agc;
                std::shared_ptr<dsp::FIRBlock<float>> lpf;
                std::shared_ptr<dsp::ZeroCrossingRecoveryBlock> clock_recovery;


                float fsk_deviation = 0;
                float rrc_alpha = 0.35f;
                int32_t rrc_taps = 31;
                float lpf_transition_width = 0;
                int32_t zc_sps = 0;
                float zc_alpha = 0.1f;
                float soft_scale = 10;
                float agc_target = 5.0f;
                float agc_bias = 0.01f;
                float agc_gain = 0.001f;

                float filtered_snr = 0;
                int32_t snr_refresh_count = 0;

                double resampled_samplerate = 0;
                int32_t symbol_sps = 0;
                int32_t resample_interp = 1;
                int32_t resample_decim = 1;

            public:
                // Largest "zc_sps": beyond it the resampled rate and the low-pass grow without use.
                static constexpr int32_t MAX_ZC_SPS = 1000;

                GFSKDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
                ~GFSKDemodModule();

                void init() override;
                void stop() override;
                void process() override;
                nlohmann::json getModuleStats() override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "gfsk_demod"; }
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                // The resampling plan of init(), for whoever checks or shows it.
                struct RatePlan
                {
                    int32_t symbol_sps;
                    double resampled_samplerate;
                    int32_t interp;
                    int32_t decim;
                };
                static RatePlan planRates(int64_t samplerate, int32_t symbolrate, int32_t zc_sps);
                // samplerate / (2 pi deviation): a deviation of fsk_deviation reads 1; 1 when the
                // deviation is not positive (the output is then radians per sample).
                static float discriminatorGain(double samplerate, float deviation);
                // Low-pass transition width: the given one, else the larger of half the symbol
                // rate and 1000 Hz.
                static float lowpassTransition(float given, int32_t symbolrate);
                // One block's SNR estimate into the smoothed value; snr and peak_snr follow
                // every 32nd block.
                void smoothSNR(float estimate);
                float smoothedSNR() const { return filtered_snr; }
                float currentSNR() const { return snr; }
                float peakSNR() const { return peak_snr; }
            };
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
