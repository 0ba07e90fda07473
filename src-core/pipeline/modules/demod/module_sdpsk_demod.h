#pragma once

#include "pipeline/modules/demod/module_demod_base.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            // SDPSK without carrier recovery: the phase step per sample (quadrature
            // demodulator), its slowly varying mean removed, a matched RRC and M&M clock
            // recovery on the real signal. The sign of a value is the bit, its size the
            // confidence; one soft byte per symbol.
            class SDPSKDemodModule : public BaseDemodModule
            {
            protected:
                std::shared_ptr<dsp::QuadratureDemodBlock> quad_demod;
                std::shared_ptr<dsp::CorrectIQBlock<float>> dc_remover;
                std::shared_ptr<dsp::FIRBlock<float>> rrc;
                std::shared_ptr<dsp::MMClockRecoveryBlock<float>> clock_recovery;

                float rrc_alpha = 0;
                int32_t rrc_taps = 31;
                float clock_gain_omega = (float)(0.017 * 0.017 * 0.25);
                float clock_mu = 0.5f;
                float clock_gain_mu = 0.017f;
                float clock_omega_relative_limit = 0.005f;

            public:
                SDPSKDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
                ~SDPSKDemodModule();

                void init() override;
                void stop() override;
                void process() override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "sdpsk_demod"; }
                // Each parameter with its usual value, for the module command's flags.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                // 400 per radian of phase step.
                static constexpr float SOFT_SCALE = 400.0f;
                float clockGainOmega() const { return clock_gain_omega; }
                float clockGainMu() const { return clock_gain_mu; }
                float minSps() const { return min_sps; }
                float maxSps() const { return max_sps; }
            };
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
