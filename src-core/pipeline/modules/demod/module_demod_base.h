#pragma once

#include "common/dsp/complex.h"
#include "common/dsp/snr/snr_estimator.h"
#include "pipeline/module.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace dsp
{
    template <typename T>
    class stream;
    class FileSourceBlock;
    class FreqShiftBlock;
    class DopplerCorrectBlock;
    class SplitterBlock;
    class FileSinkBlock;
    template <typename T>
    class CorrectIQBlock;
    template <typename T>
    class SmartResamplerBlock;
    template <typename T>
    class AGCBlock;
} // namespace dsp

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            // How a demodulator's input is brought to the rate its chain wants: the sample
            // rate it will run at and what that does to the buffer size. Worked out before
            // any block exists, so that bad rates fail early and the plan can be tested alone.
            struct SampleratePlan
            {
                float input_sps = 0;
                bool resample = false;
                float final_samplerate = 0;
                float ratio = 0;
                float final_sps = 0;
                int buffer_size = 0;
            };

            // Largest buffer the front end uses once the plan is made (also bounded by the
            // stream buffers).
            constexpr int MAX_DEMOD_BUFFER = 163840;

            // Buffer size for a sample rate when none is given: about 5 ms, at least 8193.
            int defaultDemodBufferSize(int64_t samplerate);

            // The plan for the given rates. custom_samplerate < 0 means none. Throws
            // corvane_exception_t for rates below 1 and when the input holds less than one
            // sample per symbol.
            SampleratePlan planSamplerate(int64_t samplerate, int32_t symbolrate, float min_sps, float max_sps, int64_t custom_samplerate,
                                          int buffer_size);

            // Common part of the pipeline demodulators: parameters shared by all, the front end
            // (file or live samples, DC removal, frequency shift, Doppler correction, resampling
            // into the samples-per-symbol window, AGC), the soft-symbol output and the run
            // figures. A derived module builds its chain behind `agc` in init() (after initb)
            // and drives it in process() through runLoop().
            class BaseDemodModule : public ProcessingModule
            {
            protected:
                std::shared_ptr<dsp::FileSourceBlock> file_source;
                std::shared_ptr<dsp::FreqShiftBlock> freq_shifter;
                std::shared_ptr<dsp::DopplerCorrectBlock> doppler_corrector;
                std::shared_ptr<dsp::SplitterBlock> splitter;
                std::shared_ptr<dsp::CorrectIQBlock<complex_t>> dc_blocker;
                std::shared_ptr<dsp::SmartResamplerBlock<complex_t>> resampler;
                std::shared_ptr<dsp::AGCBlock<complex_t>> agc;

                std::string name = "Demodulator";
                int32_t buffer_size = 0;
                bool iq_swap = false;
                float agc_rate = 0.01;
                bool dc_block = false;
                int64_t freq_shift = 0;
                int64_t samplerate = 0;
                int32_t symbolrate = 0;
                bool doppler_enabled = false;
                float doppler_alpha = 0.01;
                std::string dump_intermediate;
                std::shared_ptr<dsp::FileSinkBlock> intermediate_sink;

                float final_samplerate = 0;
                float final_sps = 0;
                float min_sps = 1.1;
                float max_sps = 4.0;
                bool resample = false;

                std::ofstream data_out;
                std::atomic<uint64_t> filesize{0};
                std::atomic<uint64_t> progress{0};

                M2M4SNREstimator m2m4_snr_estimator{0.001};
                EVMSNREstimator evm_snr_estimator{4, 0.001};
                bool use_evm_snr = false;
                float snr = 0;
                float peak_snr = 0;

                std::atomic<bool> stop_requested{false};
                int64_t start_time = 0;
                bool snr_audio_feedback = false;

                // What the window shows beside the SNR; set by modules that track a carrier.
                bool show_freq = false;
                float display_freq = 0;

            public:
                BaseDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
                ~BaseDemodModule();

                std::vector<ModuleDataType> getInputTypes() override { return {MODULE_DATA_FILE, MODULE_DATA_SAMPLE_STREAM}; }
                std::vector<ModuleDataType> getOutputTypes() override { return {MODULE_DATA_FILE, MODULE_DATA_BYTE_STREAM}; }
                void stop() override;
                void drawUI(bool window) override;
                // Progress through the input file, SNR and its peak; modules add their own.
                nlohmann::json getModuleStats() override;

                // Builds the front end. With resample_here false the derived module resamples
                // itself, from samplerate to final_samplerate.
                virtual void initb(bool resample_here = true);
                // Starts the front end, source first.
                virtual void start();

                // Asks a running process() to end at its next buffer (the Abort button).
                void requestStop() { stop_requested = true; }

                static nlohmann::json getParams();

            protected:
                // Opens `output_file_hint`.soft for writing and reports it as the output.
                void openSoftOutput();
                // The three opening log lines of a run.
                void logRunStart();
                // Appends soft symbols to the output file or the byte ring.
                void writeSoft(const int8_t *soft, int count);
                // After each buffer: progress of a file input and, every ten seconds, a log line.
                void updateProgress();
                // The end test of a run: true when the input is over or an abort was asked.
                // Samples already inside the chain are still read to the end by the caller.
                bool inputFinished();
                // Updates snr and peak_snr from n symbols with the chosen estimator.
                void updateSNR(const complex_t *symbols, int n);
                // Whether the run reads a file (else live samples).
                bool fileInput() const { return input_type == MODULE_DATA_FILE; }
                // Closes the output file after the run; called on the processing thread only.
                void finishOutput();

            private:
                int64_t last_progress_log = -1;
            };
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
