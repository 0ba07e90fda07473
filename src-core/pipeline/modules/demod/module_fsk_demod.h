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
            // 2-FSK: the instantaneous frequency (quadrature demodulator), its mean removed and
            // its level held, matched-filtered and sampled once a symbol. One soft byte per
            // symbol, positive for the upper tone.
            class FSKDemodModule : public BaseDemodModule
            {
            protected:
                std::shared_ptr<dsp::QuadratureDemodBlock> quad_demod;
                std::shared_ptr<dsp::CorrectIQBlock<float>> dc_remover;
                std::shared_ptr<dsp::AGCBlock<float>> float_agc;
                std::shared_ptr<dsp::FIRBlock<float>> rrc;
                std::shared_ptr<dsp::MMClockRecoveryBlock<float>> clock_recovery;

                bool basic_shaping = false;
                float rrc_alpha = 0;
                int32_t rrc_taps = 31;
                float clock_gain_omega = (float)(0.017 * 0.017 / 4);
                float clock_mu = 0.5f;
                float clock_gain_mu = 0.017f;
                float clock_omega_relative_limit = 0.005f;

            public:
                FSKDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
                ~FSKDemodModule();

                void init() override;
                void stop() override;
                void process() override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "fsk_demod"; }
                // The base's descriptions and the shaping and clock keys, so that the command
                // line offers them as options.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                // The matched filter: RRC, or a box of ceil(sps) taps of 0.1 under basic shaping.
                static std::vector<float> shapingTaps(bool basic, float samplerate, float symbolrate, float alpha, int ntaps);
                // 50 per unit of normalised frequency, limited to +-127.
                static void softSymbols(const float *symbols, int n, int8_t *out);
                float clockGainOmega() const { return clock_gain_omega; }
                float clockGainMu() const { return clock_gain_mu; }
            };
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
