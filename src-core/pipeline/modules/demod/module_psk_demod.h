#pragma once

#include "common/dsp/demod/soft_normaliser.h"
#include "pipeline/modules/demod/module_demod_base.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dsp
{
    class PLLCarrierTrackingBlock;
    class CostasLoopBlock;
    class DelayOneImagBlock;
} // namespace dsp

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            // The soft-symbol scaling lives in the DSP library; named here as before.
            using PSKSoftNormaliser = dsp::PSKSoftNormaliser;

            // BPSK, QPSK, OQPSK and 8PSK: matched RRC filter, optional residual-carrier PLL,
            // Costas loop, M&M clock recovery, soft symbols out.
            class PSKDemodModule : public BaseDemodModule
            {
            protected:
                std::shared_ptr<dsp::FIRBlock<complex_t>> rrc;
                std::shared_ptr<dsp::PLLCarrierTrackingBlock> carrier_pll;
                std::shared_ptr<dsp::CorrectIQBlock<complex_t>> carrier_dc;
                std::shared_ptr<dsp::CostasLoopBlock> costas;
                std::shared_ptr<dsp::CorrectIQBlock<complex_t>> costas_dc;
                std::shared_ptr<dsp::DelayOneImagBlock> oqpsk_delay;
                std::shared_ptr<dsp::MMClockRecoveryBlock<complex_t>> clock_recovery;

                std::string constellation_type;
                bool is_bpsk = false;
                bool is_oqpsk = false;
                float rrc_alpha = 0;
                int32_t rrc_taps = 31;
                float pll_bw = 0;
                bool post_costas_dc = false;
                bool has_carrier = false;
                float clock_gain_omega = (float)(0.25 * 0.0087 * 0.0087);
                float clock_mu = 0.5f;
                float clock_gain_mu = 0.0087f;
                float clock_omega_relative_limit = 0.005f;

                PSKSoftNormaliser soft_normaliser{false};

            public:
                PSKDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
                ~PSKDemodModule();

                void init() override;
                void stop() override;
                void process() override;
                nlohmann::json getModuleStats() override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "psk_demod"; }
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                // Parameter read-back, for whoever shows or checks the chain set-up.
                float pllBandwidth() const { return pll_bw; }
                float clockGainOmega() const { return clock_gain_omega; }
                float clockGainMu() const { return clock_gain_mu; }
                float minSps() const { return min_sps; }
                float maxSps() const { return max_sps; }
                float finalSamplerate() const { return final_samplerate; }
                bool resamples() const { return resample; }
                // Frequency limit the Costas loop was built with, radians per sample.
                float costasLimit() const { return costas_limit; }
                // After a run: the mean carrier while the loop was locked, in Hz from the
                // recording's centre (or the predicted Doppler shift); empty if it never locked.
                std::optional<double> lockedCarrier() const { return locked_carrier_hz; }

            private:
                float costas_limit = 0;
                std::optional<double> locked_carrier_hz;
            };
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
