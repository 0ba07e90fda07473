#pragma once

#include "pipeline/modules/demod/module_demod_base.h"

#include <memory>
#include <string>
#include <vector>

namespace dsp
{
    class PLLCarrierTrackingBlock;
    class PMToBPSK;
    class CostasLoopBlock;
} // namespace dsp

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            // Phase modulation with a residual carrier and BPSK on a subcarrier: a PLL locks the
            // carrier, the quadrature part is taken and the subcarrier shifted to 0 Hz, then a
            // matched RRC, a BPSK Costas loop and M&M clock recovery. With "resample_after_pll"
            // the carrier loop runs at the input rate and the subcarrier signal is resampled
            // after it. One soft byte per symbol (the real part).
            class PMDemodModule : public BaseDemodModule
            {
            protected:
                std::shared_ptr<dsp::PLLCarrierTrackingBlock> pll;
                std::shared_ptr<dsp::PMToBPSK> pm_to_bpsk;
                std::shared_ptr<dsp::AGCBlock<complex_t>> post_pll_agc;
                std::shared_ptr<dsp::FIRBlock<complex_t>> rrc;
                std::shared_ptr<dsp::CostasLoopBlock> costas;
                std::shared_ptr<dsp::MMClockRecoveryBlock<complex_t>> clock_recovery;

                bool resample_after_pll = false;
                float pll_bw = 0;
                float pll_max_offset = 0.5f;
                float rrc_alpha = 0;
                int32_t rrc_taps = 31;
                float costas_bw = 0.005f;
                float clock_gain_omega = 0.000025f;
                float clock_mu = 0.5f;
                float clock_gain_mu = 0.01f;
                float clock_omega_relative_limit = 0.005f;
                uint64_t subcarrier_offset = 0;

            public:
                PMDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
                ~PMDemodModule();

                void init() override;
                void stop() override;
                void process() override;
                nlohmann::json getModuleStats() override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "pm_demod"; }
                // Each parameter with its usual value, for the module command's flags.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                // 100 per unit of the real part, one byte per symbol.
                static void softSymbols(const complex_t *symbols, int n, int8_t *out);
                // The rate the carrier loop runs at: the input's when resampling after it.
                float pllSamplerate() const { return resample_after_pll ? (float)samplerate : final_samplerate; }
                // The subcarrier frequency: the given offset, else the symbol rate.
                float subcarrierFrequency() const { return subcarrier_offset != 0 ? (float)subcarrier_offset : (float)symbolrate; }
                bool resamplesAfterPLL() const { return resample_after_pll; }
                bool hasPostPLLAGC() const { return (bool)post_pll_agc; }
                float maxSps() const { return max_sps; }
            };
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
