#pragma once

#include "common/dsp/complex.h"
#include "common/dsp/snr/snr_estimator.h"
#include "pipeline/module.h"
#include "utils/result_file.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <exception>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace audio
{
    class AudioSink;
}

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
    class FFTPanBlock;
    // Found in most chains behind the AGC.
    class QuadratureDemodBlock;
    template <typename T>
    class FIRBlock;
    template <typename T>
    class MMClockRecoveryBlock;
} // namespace dsp

namespace corvane
{
    namespace widgets
    {
        class WaterfallPlot;
    }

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

            // The symbols a demodulator window shows: the newest 2048 points, pushed from the
            // processing thread and drawn on the UI thread, each side under the lock.
            class SymbolScatter
            {
            public:
                static constexpr int MAX_POINTS = 2048;

                SymbolScatter(float hscale, float vscale) : hscale(hscale), vscale(vscale) {}
                void pushComplex(const complex_t *values, int count);
                // Real values on the I axis, a Gaussian deviate on the Q axis, so that a
                // two-level signal shows as two clouds.
                void pushFloatAndGaussian(const float *values, int count);
                // A copy of the points, oldest first.
                std::vector<complex_t> points();
                // A square of `size` pixels at the cursor; a point lies at half the size times
                // its coordinate times the scale from the centre.
                void draw(float size);

                float hscale;
                float vscale;

            private:
                std::mutex mutex;
                std::vector<complex_t> ring = std::vector<complex_t>(MAX_POINTS);
                size_t written = 0;
                std::mt19937 rng{1234};
                std::normal_distribution<float> gaussian{0.0f, 1.0f};
            };

            // The audible SNR: a tone whose pitch follows the smoothed SNR (440 Hz at 0 dB,
            // 2400 Hz at 25 dB and above), produced in blocks as long as the real time since the
            // last block (at most a quarter second) and chirped from the last pitch to the new one
            // so that block joins do not click.
            class SNRTone
            {
            public:
                static constexpr int SAMPLERATE = 48000;

                // The samples of a block that ends at `now_ns` (steady clock) for an SNR in dB;
                // empty when less than one sample is due. The first call starts the clock.
                const std::vector<int16_t> &block(int64_t now_ns, float snr);
                // Target pitch in Hz for a smoothed SNR.
                static double pitch(float smoothed_snr) { return 440.0 + smoothed_snr / 25.0 * 1960.0; }
                float smoothedSNR() const { return smoothed_snr; }
                double frequency() const { return tone_frequency; }
                void reset();

            private:
                std::vector<int16_t> audio_buffer;
                double tone_phase = 0;
                double tone_frequency = 440;
                float smoothed_snr = 0;
                int64_t last_audio_time = 0;
                double sample_carry = 0;
                bool started = false;
            };

            // Common part of the pipeline demodulators: parameters shared by all, the front end
            // (file or live samples, DC removal, frequency shift, Doppler correction, resampling
            // into the samples-per-symbol window, AGC), the soft-symbol output and the run
            // figures. A derived module builds its chain behind `agc` in init() (after initb)
            // and drives it in process(): openRun(), startChain(), runSymbolLoop(), endRun().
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

                PartialFile data_out;
                // The soft symbol file could not be written: the run ends with this error.
                std::exception_ptr output_error;
                // Soft bytes of one read of the symbol stream, sized for the largest read a
                // stream can hand over (softBufferSize()).
                std::vector<int8_t> soft_buffer;
                std::atomic<uint64_t> filesize{0};
                std::atomic<uint64_t> progress{0};

                M2M4SNREstimator m2m4_snr_estimator{0.001};
                EVMSNREstimator evm_snr_estimator{4, 0.001};
                bool use_evm_snr = false;
                std::atomic<float> snr{0};
                std::atomic<float> peak_snr{0};

                std::atomic<bool> stop_requested{false};
                int64_t start_time = 0;
                bool snr_audio_feedback = false;

                // What the window shows beside the SNR; set by modules that track a carrier.
                bool show_freq = false;
                std::atomic<float> display_freq{0};

                // The window: symbols, SNR history, the baseband spectrum of a file run, the
                // smoothed time left, and the audible SNR of a live run.
                SymbolScatter constellation{100.0f / 127.0f, 100.0f / 127.0f};
                std::vector<float> snr_history;
                std::atomic<bool> show_fft{false};
                bool show_waterfall = false;
                std::shared_ptr<dsp::FFTPanBlock> fft_pan;
                std::mutex fft_mutex;
                std::vector<float> fft_values; // the latest spectrum, dB, guarded by fft_mutex
                // Under the spectrum while "show_waterfall_demod_fft" is on; fed by the pan.
                std::shared_ptr<widgets::WaterfallPlot> waterfall;
                float fft_scale_min = -10;
                float fft_scale_max = 20;
                double eta_estimate = -1;
                // Where the line of times began under the progress bar, in window coordinates:
                // the Abort button's line follows from it.
                float stop_button_anchor_y = 0;
                bool audio_playing = false;
                int audio_samplerate = SNRTone::SAMPLERATE;
                std::shared_ptr<audio::AudioSink> audio_sink;
                SNRTone snr_tone;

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
                // Starts the front end but its file source, which startSource() starts once
                // every block after it runs.
                virtual void start();
                void startSource();

                // Asks a running process() to end at its next buffer (the Abort button).
                void requestStop() { stop_requested = true; }
                bool stopRequested() const { return stop_requested; }

                // The "Baseband FFT" window of a file run, while "Show FFT" is ticked.
                void drawFFT();
                // "Elapsed: .. | Estimated remaining: .." for the file being read; the two on
                // two lines where the window is too narrow for them (etaFitsOneLine).
                void drawETA();
                static bool etaFitsOneLine();
                // The Abort button at the right end of the progress bar, file runs only.
                void drawStopButton();
                // Seconds as "mm:ss", or "hh:mm:ss" from one hour.
                static std::string render_eta_string(long seconds);
                // The remaining time for `elapsed` seconds at fraction `done` of the file, folded
                // into the running estimate; "--:--" until there is something to go on.
                std::string etaText(int64_t elapsed, double done);
                // The first bin and bin count the FFT window's automatic scale looks at:
                // clear of the band edges and of a shifted-away DC.
                static void fftScaleRange(int64_t freq_shift, int64_t samplerate, int &start, int &count);
                // Called once per block of symbols (live runs): plays the SNR tone.
                void pushSNRAudioFeedback(int count, float symbolrate);
                void pushConstellationReal(const float *values, int count) { constellation.pushFloatAndGaussian(values, count); }
                void pushConstellation(const complex_t *values, int count) { constellation.pushComplex(values, count); }
                const std::string &windowName() const { return name; }

                static nlohmann::json getParams();
                // Real symbol values as soft bytes: scale x rounded half away from zero,
                // limited to +-127, 0 for a value that is not finite.
                static void realSoftSymbols(const float *symbols, int n, float scale, int8_t *out);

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
                // Silences the SNR tone and completes the output file after the run (throwing
                // when it could not be written); called on the processing thread only, so
                // neither races a write still in progress.
                void finishOutput();

                // The matched filter's keys, each value kept when its key is absent: "rrc_alpha"
                // (a missing one refused when `alpha_required`) and "rrc_taps".
                void readRRCParams(float &alpha, int32_t &taps, bool alpha_required);
                // Refuses a tap count outside 1..65535: a pipeline file could otherwise ask for a
                // filter that only exhausts memory.
                static void checkRRCTaps(int32_t taps);
                // The M&M clock recovery keys, each value kept when its key is absent. With
                // `with_alpha`, "clock_alpha" first sets gain_mu to alpha and gain_omega to
                // alpha squared over four; the explicit gains then override it.
                void readClockParams(float &gain_omega, float &mu, float &gain_mu, float &omega_relative_limit, bool with_alpha);

                // The opening of a run: the input file's size for the progress figures and,
                // when `soft_file`, the soft symbol file.
                void openRun(bool soft_file);
                // The close of a run: a file run stops its chain (a live one is stopped by
                // its owner), then finishOutput().
                void endRun();

                // Starts the front end, then `blocks` in the order given (the chain behind the
                // AGC, front to back; absent ones skipped), then the file source.
                template <typename... B>
                void startChain(const std::shared_ptr<B> &...blocks)
                {
                    start();
                    (startBlock(blocks), ...);
                    startSource();
                }

                // Stops the front end, then `blocks` in the order given, absent ones skipped;
                // the last one is the chain's end, whose reader is released too so that a
                // symbol loop waiting on it returns.
                template <typename... B>
                void stopChain(const std::shared_ptr<B> &...blocks)
                {
                    BaseDemodModule::stop();
                    (stopBlock(blocks), ...);
                    const auto &last = std::get<sizeof...(B) - 1>(std::forward_as_tuple(blocks...));
                    if (last)
                        last->output_stream->stopReader();
                }

                // Real symbols fed to the complex estimators as pairs (a last odd one left out):
                // two-level values give the constant modulus the estimators expect.
                void updateSNRFromReal(const float *symbols, int n) { updateSNR((const complex_t *)symbols, n / 2); }

                // The loop every chain shares: reads the chain's last stream until
                // the end of the input has travelled through it (so the last partial buffer's
                // symbols are written too), an abort, or live input closing. `convert` turns
                // one read into bytes in `soft` (which holds a whole stream buffer) and
                // returns their count.
                void runSymbolLoop(dsp::stream<float> &symbols, int8_t *soft, const std::function<int(const float *, int, int8_t *)> &convert);
                void runSymbolLoop(dsp::stream<complex_t> &symbols, int8_t *soft, const std::function<int(const complex_t *, int, int8_t *)> &convert);
                // Soft buffer size that holds any read of a stream: a stream buffer or four
                // front-end buffers, whichever is larger.
                size_t softBufferSize() const;

            private:
                // The parts of initb: the rates and buffer size from the parameters; the file or
                // stream input; the Doppler correction after the chain so far; the spectrum and
                // recording taps of a file run.
                void planRates();
                std::shared_ptr<dsp::stream<complex_t>> openBaseband();
                std::shared_ptr<dsp::stream<complex_t>> addDopplerCorrection(std::shared_ptr<dsp::stream<complex_t>> chain);
                std::shared_ptr<dsp::stream<complex_t>> addFileTaps(std::shared_ptr<dsp::stream<complex_t>> chain);

                template <typename B>
                static void startBlock(const std::shared_ptr<B> &block)
                {
                    if (block)
                        block->start();
                }
                template <typename B>
                static void stopBlock(const std::shared_ptr<B> &block)
                {
                    if (block)
                        block->stop();
                }
                template <typename T>
                void symbolLoop(dsp::stream<T> &symbols, int8_t *soft, const std::function<int(const T *, int, int8_t *)> &convert);
                int64_t last_progress_log = -1;
            };
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
