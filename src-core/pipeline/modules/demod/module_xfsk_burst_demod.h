#pragma once

#include "pipeline/modules/demod/module_demod_base.h"

#include <memory>
#include <string>
#include <vector>

namespace dsp
{
    template <typename T>
    class AGC2Block;
    template <typename T>
    class GardnerClockRecoveryBlock;
} // namespace dsp

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            // FSK by frequency discrimination for bursty links: the baseband band-limited to
            // half the symbol rate plus the deviation, the instantaneous frequency resampled
            // towards the symbol rate, levelled with its bias removed, low-passed, and Gardner
            // clock recovery. It demodulates continuously (no burst detection) and writes one
            // soft byte per symbol, positive for the upper frequency.
            class XFSKBurstDemodModule : public BaseDemodModule
            {
            protected:
                std::shared_ptr<dsp::FIRBlock<complex_t>> prefilter;
                std::shared_ptr<dsp::QuadratureDemodBlock> quadrature_demod;
                std::shared_ptr<dsp::SmartResamplerBlock<float>> float_resampler;
                std::shared_ptr<dsp::AGC2Block<float>> float_agc;
                std::shared_ptr<dsp::FIRBlock<float>> lowpass;
                std::shared_ptr<dsp::GardnerClockRecoveryBlock<float>> clock_recovery;

                float fsk_deviation = 5000;

            public:
                XFSKBurstDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
                ~XFSKBurstDemodModule();

                void init() override;
                void stop() override;
                void process() override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "xfsk_burst_demod"; }
                // Each parameter with its usual value, for the module command's flags.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                static constexpr float SOFT_SCALE = 10.0f;
                // samplerate / (2 pi deviation): a deviation of fsk_deviation reads 1.
                float discriminatorGain() const;
                float prefilterCutoff() const { return (float)(symbolrate * 0.5 + (double)fsk_deviation); }
                int lowpassCutoff() const { return symbolrate / 2; }
                float gardnerOmegaGain() const { return final_sps * (float)M_PI / 100.0f; }
                float deviation() const { return fsk_deviation; }
                float finalSps() const { return final_sps; }
                float finalSamplerate() const { return final_samplerate; }
            };
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
