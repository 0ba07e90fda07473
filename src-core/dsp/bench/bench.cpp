#include "dsp/bench/bench.h"

#include "common/dsp/block.h"
#include "common/dsp/complex.h"
#include "common/dsp/demod/demod_blocks.h"
#include "common/dsp/filter/filter_blocks.h"
#include "common/dsp/filter/firdes.h"
#include "core/logger.h"
#include "utils/units.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace corvane
{
    namespace ndsp
    {
        namespace
        {
            constexpr int FEED_SAMPLES = 32768;

            // What every case is fed: the ramp i / 100000, real part only.
            const std::vector<complex_t> &testRamp()
            {
                static const std::vector<complex_t> ramp = []
                {
                    std::vector<complex_t> r(FEED_SAMPLES);
                    for (int i = 0; i < FEED_SAMPLES; i++)
                        r[i] = complex_t((float)(i / 100000.0), 0.0f);
                    return r;
                }();
                return ramp;
            }

            using LegacyBlockFactory = std::function<std::shared_ptr<dsp::Block<complex_t, complex_t>>(std::shared_ptr<dsp::stream<complex_t>>)>;

            // Times a legacy block: a feeder thread keeps its input full, this thread drains
            // its output and counts samples until `seconds` have passed (checked after each
            // buffer, so a case ends with the first buffer after the deadline).
            DSPBenchResult timeLegacyBlock(const std::string &name, double rate_factor, double seconds, const LegacyBlockFactory &make)
            {
                auto input = std::make_shared<dsp::stream<complex_t>>();
                auto block = make(input);

                std::atomic<bool> running{true};
                std::thread feeder(
                    [input, &running]
                    {
                        const auto &ramp = testRamp();
                        while (running)
                        {
                            std::copy(ramp.begin(), ramp.end(), input->writeBuffer);
                            input->commit(FEED_SAMPLES);
                        }
                    });

                // Everything that was started is stopped and joined, whether the case ends or throws.
                bool stopped = false;
                auto stop_all = [&]
                {
                    if (stopped)
                        return;
                    stopped = true;
                    running = false;
                    block->stop();
                    input->stopReader();
                    input->stopWriter(); // wakes a feeder waiting for a free buffer
                    feeder.join();
                };

                using clock = std::chrono::steady_clock;
                double total = 0;
                clock::time_point start, now;
                try
                {
                    block->start();
                    start = now = clock::now();
                    while (std::chrono::duration<double>(now - start).count() < seconds)
                    {
                        int count = block->output_stream->read();
                        if (count < 0)
                            break; // the block ended its output by itself
                        total += count;
                        now = clock::now();
                        block->output_stream->flush();
                    }
                }
                catch (...)
                {
                    stop_all();
                    throw;
                }
                stop_all();

                double elapsed = std::chrono::duration<double>(now - start).count();
                double rate = elapsed > 0 ? total / elapsed * rate_factor : 0.0;
                std::string text = formatBenchRate(rate);
                logger->warn("Performance (" + name + ") %s", text.c_str());
                block.reset();
                return {name + " (Legacy) - " + text, rate};
            }

            void runRrc(std::vector<DSPBenchResult> &results, double seconds)
            {
                for (int ntaps : {31, 361})
                    results.push_back(timeLegacyBlock("FIR RRC, " + std::to_string(ntaps) + " taps, omega 2.0", 1, seconds,
                                                      [ntaps](auto input)
                                                      {
                                                          auto taps = dsp::firdes::root_raised_cosine(1.0, 2.0, 1.0, 0.35, ntaps);
                                                          return std::make_shared<dsp::FIRBlock<complex_t>>(input, taps);
                                                      }));
                for (int ntaps : {31, 361})
                    results.push_back(timeLegacyBlock("FFT RRC, " + std::to_string(ntaps) + " taps, omega 2.0", 1, seconds,
                                                      [ntaps](auto input)
                                                      {
                                                          auto taps = dsp::firdes::root_raised_cosine(1.0, 2.0, 1.0, 0.35, ntaps);
                                                          return std::make_shared<dsp::FFTFilterBlock<complex_t>>(input, taps);
                                                      }));
                // TODO: the flowgraph FIR and FFT filter blocks ("FIR New RRC", "FFT New RRC")
                // through the flowgraph harness once the engine is in the tree.
            }

            void runMmRecovery(std::vector<DSPBenchResult> &results, double seconds)
            {
                for (float omega : {1.2f, 2.0f, 3.0f})
                {
                    std::string name = omega == 1.2f ? "MM Recovery, omega 1.2" : omega == 2.0f ? "MM Recovery, omega 2.0" : "MM Recovery, omega 3.0";
                    results.push_back(timeLegacyBlock(name, 1, seconds,
                                                      [omega](auto input)
                                                      {
                                                          return std::make_shared<dsp::MMClockRecoveryBlock<complex_t>>(input, omega, 0.1f, 0.5f,
                                                                                                                         0.01f, 0.01f, 128, 8);
                                                      }));
                }
                // TODO: flowgraph MM clock recovery (plain and fast) through the flowgraph harness.
            }

            struct Category
            {
                const char *name;
                const char *start_message;
                std::function<void(std::vector<DSPBenchResult> &, double)> run;
            };

            // Cases whose blocks are not in the tree yet run nothing (TODO: the flowgraph
            // blocks of FFT DDC, Gardner and zero-crossing recovery, AGC, Costas loop,
            // splitter and frequency shift, and the legacy AGC, Costas loop, frequency shift
            // and resamplers).
            const std::vector<Category> &categories()
            {
                static const std::vector<Category> list = {
                    {"fft_ddc", "Benchmarking FFT DDC...", nullptr},
                    {"simple_gardner", "Benchmarking Simple Gardner Recovery...", nullptr},
                    {"simple_zero_crossing", "Benchmarking Simple Zero Crossing Recovery...", nullptr},
                    {"agc", "Benchmarking AGC...", nullptr},
                    {"costas", "Benchmarking Costas Loop...", nullptr},
                    {"rrc", "Benchmarking FIR RRC...", runRrc},
                    {"mm_recovery", "Benchmarking MM Recovery...", runMmRecovery},
                    {"splitter", "Benchmarking Splitter (1 out)...", nullptr},
                    {"freq_shift", "Benchmarking Freq Shift...", nullptr},
                    {"resamplers", "Benchmarking Resamplers...", nullptr},
                };
                return list;
            }
        } // namespace

        std::string formatBenchRate(double rate) { return format_notated<double>(rate, "S/s", -1, true); }

        std::vector<std::string> getBenchCategories()
        {
            std::vector<std::string> names;
            for (const auto &c : categories())
                names.push_back(c.name);
            return names;
        }

        bool catReq(const std::vector<std::string> &requested, const std::string &category)
        {
            return requested.empty() || std::find(requested.begin(), requested.end(), category) != requested.end();
        }

        std::vector<DSPBenchResult> runBenchmarks(std::vector<std::string> requested, double case_seconds)
        {
            std::vector<DSPBenchResult> results;
            for (const auto &category : categories())
            {
                if (!catReq(requested, category.name))
                    continue;
                logger->debug(category.start_message);
                if (category.run)
                    category.run(results, case_seconds);
            }
            return results;
        }
    } // namespace ndsp
} // namespace corvane
