/*
 * Measures the throughput of DSP blocks by feeding them a fixed ramp from one thread and counting
 * what comes out. There are two harnesses: timeLegacyBlock for blocks built on the older streams,
 * and benchmarkNDSPBlock for flowgraph blocks, which ends a run by sending a terminator through
 * the block. A table of categories ties a name to a function that runs its cases through either
 * harness, and runBenchmarks walks that table and gathers the results. Cases run one after
 * another, and within a case the threads must be joined before the function leaves, because they
 * borrow its local variables.
 */
#include "dsp/bench/bench.h"

#include "common/dsp/agc/agc.h"
#include "common/dsp/block.h"
#include "common/dsp/complex.h"
#include "common/dsp/demod/demod_blocks.h"
#include "common/dsp/filter/filter_blocks.h"
#include "common/dsp/filter/firdes.h"
#include "common/dsp/pll/carrier_loops.h"
#include "common/dsp/resamp/rational_resampler.h"
#include "common/dsp/resamp/smart_resampler.h"
#include "common/dsp/shift/freq_shift.h"
#include "core/exception.h"
#include "core/logger.h"
#include "dsp/agc/agc.h"
#include "dsp/agc/agc_fast.h"
#include "dsp/block.h"
#include "dsp/clock_recovery/clock_recovery.h"
#include "dsp/clock_recovery/simple_recovery.h"
#include "dsp/filter/fft.h"
#include "dsp/filter/fir.h"
#include "dsp/path/splitter.h"
#include "dsp/pll/costas.h"
#include "dsp/utils/freq_shift.h"
#include "utils/units.h"

// The FFT down-converter joins the benchmark wherever it is part of the build.
#if __has_include("dsp/ddc/fft_ddc.h")
#include "dsp/ddc/fft_ddc.h"
// Selects the body of runFftDdc below; without it the category still exists but yields no results.
#define TESSARY_BENCH_HAS_FFT_DDC 1
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace corvane
{
    namespace ndsp
    {
        namespace
        {
            // Samples per input buffer in both harnesses. The ramp is built to exactly this length
            // and copied whole, so the two have to change together.
            constexpr int FEED_SAMPLES = 32768;

            using steady = std::chrono::steady_clock;

            // What every case is fed: the ramp i / 100000 (real part only for complex samples).
            template <typename T>
            const std::vector<T> &testRamp()
            {
                // One ramp per sample type, built on the first call and then shared read-only.
                // Initialisation of a local static is thread-safe, which matters because the calls
                // come from feeding threads.
                static const std::vector<T> ramp = []
                {
                    std::vector<T> r(FEED_SAMPLES);
                    // The last value is 32767 / 100000 = 0.32767, after which the next buffer
                    // drops back to 0: the input is a sawtooth, not a continuous signal.
                    for (int i = 0; i < FEED_SAMPLES; i++)
                        r[i] = T((float)(i / 100000.0));
                    return r;
                }();
                return ramp;
            }

            // Left without a body on purpose of the specialisations below: a sample type that has
            // none cannot be built into a benchmark.
            template <typename T>
            constexpr BlockIOType ioTypeOf();
            template <>
            constexpr BlockIOType ioTypeOf<complex_t>() { return COMPLEX; }
            template <>
            constexpr BlockIOType ioTypeOf<float>() { return FLOAT; }

            // Converting to a double count of seconds keeps the fraction: 1500 ms gives 1.5, not
            // 1.
            double secondsBetween(steady::time_point a, steady::time_point b) { return std::chrono::duration<double>(b - a).count(); }

            // "<prefix>1.200000": the value as printf's %f writes it.
            std::string withValue(const std::string &prefix, float value)
            {
                // Large enough for any float: the biggest has 39 digits before the point, and with
                // a sign, the point, six decimals and the closing zero that makes 48 characters.
                char text[64];
                std::snprintf(text, sizeof(text), "%f", (double)value);
                return prefix + text;
            }

            using LegacyBlockFactory = std::function<std::shared_ptr<::dsp::Block<complex_t, complex_t>>(std::shared_ptr<::dsp::stream<complex_t>>)>;

            // Times a legacy block: a feeder thread keeps its input full, this thread drains
            // its output and counts samples until `seconds` have passed (checked after each
            // buffer, so a case ends with the first buffer after the deadline).
            DSPBenchResult timeLegacyBlock(const std::string &name, double rate_factor, double seconds, const LegacyBlockFactory &make)
            {
                auto input = std::make_shared<::dsp::stream<complex_t>>();
                // Built before the feeder thread exists, so a factory that throws leaves no
                // running thread behind; destroying a thread that was not joined would end the
                // program.
                auto block = make(input);

                std::atomic<bool> running{true};
                // The feeder holds its own reference to the stream but only borrows the running
                // flag, which lives on this stack frame. It starts ahead of the block, so input
                // can be waiting when the block begins.
                std::thread feeder(
                    [input, &running]
                    {
                        const auto &ramp = testRamp<complex_t>();
                        while (running)
                        {
                            std::copy(ramp.begin(), ramp.end(), input->writeBuffer);
                            input->commit(FEED_SAMPLES);
                        }
                    });

                // Everything that was started is stopped and joined, whether the case ends or throws.
                bool stopped = false;
                // The order matters. The flag is cleared before the streams are stopped, so a
                // feeder woken from its wait sees it and leaves the loop instead of filling
                // another buffer; the join comes last, once nothing can hold the feeder up. A
                // second call returns early, since joining a thread twice throws.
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

                double total = 0;
                steady::time_point start, now;
                try
                {
                    block->start();
                    // The clock starts after start() returns, so building and starting the block
                    // are not charged to its rate.
                    start = now = steady::now();
                    // A rate needs at least one sample out; a short case on a busy machine may
                    // reach its time with only empty buffers (a filter gathering a block), so
                    // it waits a while longer for one.
                    while (secondsBetween(start, now) < seconds || (total == 0 && secondsBetween(start, now) < 5.0))
                    {
                        int count = block->output_stream->read();
                        if (count < 0)
                            break; // the block ended its output by itself
                        // Summed in a double, which holds whole numbers exactly up to 2^53, so a
                        // long run cannot overflow as an int sum would. An empty buffer adds 0 but
                        // still moves the clock on.
                        total += count;
                        now = steady::now();
                        block->output_stream->flush();
                    }
                }
                catch (...)
                {
                    // The threads have to be down before the exception leaves, because unwinding
                    // destroys the flag that the feeder reads.
                    stop_all();
                    throw;
                }
                stop_all();

                // Runs up to the last buffer read, so the time spent in stop_all is left out.
                double elapsed = secondsBetween(start, now);
                // Output is what gets counted, and rate_factor scales it back to input samples.
                // For a decimation of 10, 3,200,000 samples out in 2 s give 1,600,000 per second,
                // times 10 is 16,000,000 S/s at the input. With no time elapsed the rate is 0
                // instead of a division by zero.
                double rate = elapsed > 0 ? total / elapsed * rate_factor : 0.0;
                std::string text = formatBenchRate(rate);
                logger->warn("Performance (%s) %s", name.c_str(), text.c_str());
                // stop_all refers to this same pointer, so the block may be released only after
                // its last call.
                block.reset();
                // The formatted rate becomes part of the result's name, so names differ from run
                // to run; the "(Legacy)" mark tells these results from those of the flowgraph
                // harness.
                return {name + " (Legacy) - " + text, rate};
            }

            using Results = std::vector<DSPBenchResult>;

            // A flowgraph case: the block is made and set up by `make`, timed, then released.
            template <typename T>
            void timeFlowgraphBlock(Results &results, const std::string &name, double rate_factor, double seconds,
                                    const std::function<std::shared_ptr<Block>()> &make)
            {
                // make() finishes before the harness is entered, so setup is not timed. If either
                // one throws, nothing is added and the exception goes up to the caller of
                // runBenchmarks.
                results.push_back(benchmarkNDSPBlock<T>(make(), seconds, name, rate_factor));
            }

            // A sample rate of 2.0 over a symbol rate of 1.0 gives the two samples per symbol that
            // the case names call "omega 2.0".
            std::vector<float> rrcTaps(int ntaps) { return ::dsp::firdes::root_raised_cosine(1.0, 2.0, 1.0, 0.35, ntaps); }

            // Keeps one signature in both builds, so the category table needs no condition of its
            // own.
            void runFftDdc(Results &results, double seconds)
            {
#ifdef TESSARY_BENCH_HAS_FFT_DDC
                // The decimation doubles as the rate factor, which makes the reported figure an
                // input rate and lets cases with different d be compared.
                for (int d : {2, 8, 16, 32, 50, 64, 128, 256})
                    timeFlowgraphBlock<complex_t>(results, "FFT DDC, 1 output, decim " + std::to_string(d), d, seconds,
                                                  [d]
                                                  {
                                                      auto b = std::make_shared<FFTDDCBlock>();
                                                      b->set_cfg("frequency", 100000000.0);
                                                      b->set_cfg("samplerate", 6000000.0);
                                                      // The output is centred 1,000,000 above the input
                                                      // frequency, inside the 3,000,000 that a sample rate
                                                      // of 6,000,000 leaves on either side.
                                                      b->add_output("out1", 101000000.0, 200000.0, d, true);
                                                      return b;
                                                  });
#else
                (void)results;
                (void)seconds;
                logger->warn("FFT DDC block is not part of this build, its cases are skipped");
#endif
            }

            void runSimpleGardner(Results &results, double seconds)
            {
                // The factor stays 1, so the figure counts samples leaving the block and is not
                // scaled by sps. Compare it between blocks at the same omega, not between
                // different omegas.
                for (float sps : {1.2f, 2.0f, 3.0f, 40.0f})
                    timeFlowgraphBlock<complex_t>(results, withValue("Simple Gardner Recovery, omega ", sps), 1, seconds,
                                                  [sps]
                                                  {
                                                      auto b = std::make_shared<SimpleGardnerRecoveryBlock>();
                                                      b->set_cfg("sps", sps);
                                                      return b;
                                                  });
            }

            void runSimpleZeroCrossing(Results &results, double seconds)
            {
                // The float argument switches both the ramp and the declared port type, so it has
                // to agree with what the block accepts.
                for (float sps : {1.2f, 2.0f, 3.0f, 40.0f})
                    timeFlowgraphBlock<float>(results, withValue("Simple Zero Crossing Recovery, omega ", sps), 1, seconds,
                                              [sps]
                                              {
                                                  auto b = std::make_shared<SimpleZeroCrossingRecoveryBlock>();
                                                  b->set_cfg("sps", sps);
                                                  return b;
                                              });
            }

            // The AGC settings go straight into the block, as its own keys would put them.
            template <typename AGC>
            std::shared_ptr<Block> makeAgc()
            {
                // Writing the fields does not run the restart hooks of the setting table, so the
                // running loop takes these values when init() next copies them. The numbers match
                // the arguments of the legacy case in runAgc; change both together or the figures
                // stop being comparable.
                auto b = std::make_shared<AGC>();
                b->rate = 0.01f;
                b->reference = 1.0f;
                b->gain = 1.0f;
                b->max_gain = 65535.0f;
                return b;
            }

            void runAgc(Results &results, double seconds)
            {
                results.push_back(timeLegacyBlock("AGC, Default", 1, seconds,
                                                  [](auto input) { return std::make_shared<::dsp::AGCBlock<complex_t>>(input, 0.01f, 1.0f, 1.0f, 65535.0f); }));
                // makeAgc is handed over uncalled: timeFlowgraphBlock makes the block itself, just
                // before timing it.
                timeFlowgraphBlock<complex_t>(results, "AGC, New", 1, seconds, makeAgc<AGCBlock<complex_t>>);
                timeFlowgraphBlock<complex_t>(results, "AGC Fast, New", 1, seconds, makeAgc<AGCFastBlock<complex_t>>);
            }

            template <typename Costas>
            std::shared_ptr<Block> makeCostas(int order)
            {
                // Sets the order and leaves the other settings at the block's defaults, whereas
                // the legacy cases pass 0.02f and 1.0f themselves.
                auto b = std::make_shared<Costas>();
                b->set_cfg("order", order);
                return b;
            }

            void runCostas(Results &results, double seconds)
            {
                // Results come out grouped by implementation, not by order: 2, 4, 8 for the legacy
                // loop, then the same for the new one and the fast one.
                for (int order : {2, 4, 8})
                    results.push_back(timeLegacyBlock("Costas Loop, Order " + std::to_string(order), 1, seconds,
                                                      [order](auto input) { return std::make_shared<::dsp::CostasLoopBlock>(input, 0.02f, order, 1.0f); }));
                for (int order : {2, 4, 8})
                    timeFlowgraphBlock<complex_t>(results, "Costas Loop New, Order " + std::to_string(order), 1, seconds,
                                                  [order] { return makeCostas<CostasBlock>(order); });
                for (int order : {2, 4, 8})
                    timeFlowgraphBlock<complex_t>(results, "Costas Loop Fast New, Order " + std::to_string(order), 1, seconds,
                                                  [order] { return makeCostas<CostasFastBlock>(order); });
            }

            void runRrc(Results &results, double seconds)
            {
                // One short and one long filter, with the same taps for the direct and the FFT
                // form, show how the cost of each grows with length. Two lengths in four
                // implementations make eight results.
                for (int ntaps : {31, 361})
                    results.push_back(timeLegacyBlock("FIR RRC, " + std::to_string(ntaps) + " taps, omega 2.0", 1, seconds,
                                                      [ntaps](auto input) { return std::make_shared<::dsp::FIRBlock<complex_t>>(input, rrcTaps(ntaps)); }));
                for (int ntaps : {31, 361})
                    results.push_back(timeLegacyBlock("FFT RRC, " + std::to_string(ntaps) + " taps, omega 2.0", 1, seconds,
                                                      [ntaps](auto input) { return std::make_shared<::dsp::FFTFilterBlock<complex_t>>(input, rrcTaps(ntaps)); }));
                for (int ntaps : {31, 361})
                    timeFlowgraphBlock<complex_t>(results, "FIR New RRC, " + std::to_string(ntaps) + " taps, omega 2.0", 1, seconds,
                                                  [ntaps]
                                                  {
                                                      auto b = std::make_shared<FIRBlock<complex_t, float>>("");
                                                      // Taps are assigned to the field directly, before
                                                      // the harness starts the block.
                                                      b->taps = rrcTaps(ntaps);
                                                      return b;
                                                  });
                for (int ntaps : {31, 361})
                    timeFlowgraphBlock<complex_t>(results, "FFT New RRC, " + std::to_string(ntaps) + " taps, omega 2.0", 1, seconds,
                                                  [ntaps]
                                                  {
                                                      auto b = std::make_shared<FFTFilterBlock<complex_t, float>>("");
                                                      b->taps = rrcTaps(ntaps);
                                                      return b;
                                                  });
            }

            template <typename MM>
            std::shared_ptr<Block> makeMm(float omega)
            {
                // Only omega is set; the remaining loop settings are the block's defaults, while
                // the legacy cases spell theirs out.
                auto b = std::make_shared<MM>();
                b->set_cfg("omega", omega);
                return b;
            }

            void runMmRecovery(Results &results, double seconds)
            {
                // Matched to omegas by index, so both arrays and the loop bound of 3 have to
                // change together. These names read "omega 1.2", while the new blocks' go through
                // withValue and read "omega 1.200000".
                const char *legacy_names[] = {"MM Recovery, omega 1.2", "MM Recovery, omega 2.0", "MM Recovery, omega 3.0"};
                const float omegas[] = {1.2f, 2.0f, 3.0f};
                for (int i = 0; i < 3; i++)
                {
                    float omega = omegas[i];
                    results.push_back(timeLegacyBlock(legacy_names[i], 1, seconds,
                                                      [omega](auto input)
                                                      {
                                                          return std::make_shared<::dsp::MMClockRecoveryBlock<complex_t>>(input, omega, 0.1f, 0.5f,
                                                                                                                           0.01f, 0.01f, 128, 8);
                                                      }));
                }
                for (float omega : omegas)
                    timeFlowgraphBlock<complex_t>(results, withValue("MM NEW Recovery, omega ", omega), 1, seconds,
                                                  [omega] { return makeMm<MMClockRecoveryBlock<complex_t>>(omega); });
                for (float omega : omegas)
                    timeFlowgraphBlock<complex_t>(results, withValue("MM NEW Recovery Fast, omega ", omega), 1, seconds,
                                                  [omega] { return makeMm<MMClockRecoveryFastBlock<complex_t>>(omega); });
            }

            void runSplitter(Results &results, double seconds)
            {
                timeFlowgraphBlock<complex_t>(results, "Splitter, New", 1, seconds,
                                              []
                                              {
                                                  auto b = std::make_shared<SplitterBlock<complex_t>>();
                                                  // The harness connects and drains output 0 alone, so
                                                  // the splitter is given just that one.
                                                  b->set_cfg("noutputs", 1);
                                                  return b;
                                              });
            }

            void runFreqShift(Results &results, double seconds)
            {
                // Both cases shift by 100000 at a sample rate of 1000000, a tenth of a turn per
                // sample, so they do the same work.
                results.push_back(timeLegacyBlock("Freq Shift, Default", 1, seconds,
                                                  [](auto input) { return std::make_shared<::dsp::FreqShiftBlock>(input, 1000000.0, 100000.0); }));
                timeFlowgraphBlock<complex_t>(results, "Freq Shift, New", 1, seconds,
                                              []
                                              {
                                                  auto b = std::make_shared<FreqShiftBlock>();
                                                  b->set_cfg("samplerate", 1000000.0);
                                                  b->set_cfg("freq_shift", 100000.0);
                                                  return b;
                                              });
            }

            void runResamplers(Results &results, double seconds)
            {
                // Interpolation is 1 and decimation d, so one sample leaves for about every d that
                // enter; passing d as the rate factor as well turns the count back into an input
                // rate.
                for (int d : {10, 100})
                    results.push_back(timeLegacyBlock("Smart Resampler, Dec " + std::to_string(d), d, seconds,
                                                      [d](auto input) { return std::make_shared<::dsp::SmartResamplerBlock<complex_t>>(input, 1, d); }));
                for (int d : {10, 100})
                    results.push_back(timeLegacyBlock("Polyphase Resampler, Dec " + std::to_string(d), d, seconds,
                                                      [d](auto input)
                                                      { return std::make_shared<::dsp::RationalResamplerBlock<complex_t>>(input, 1, d, std::vector<float>{}); }));
            }

            // One row of the benchmark table. The name is the key callers ask for, the message is
            // logged before the run, and the function appends its cases to the results it is
            // given.
            struct Category
            {
                const char *name;
                const char *start_message;
                void (*run)(Results &, double);
            };

            const std::vector<Category> &categories()
            {
                // Table order is run order, whatever order the caller asks in. A new row is enough
                // to add a category, as both the list of names and the runner read this table.
                static const std::vector<Category> list = {
                    {"fft_ddc", "Benchmarking FFT DDC...", runFftDdc},
                    {"simple_gardner", "Benchmarking Simple Gardner Recovery...", runSimpleGardner},
                    {"simple_zero_crossing", "Benchmarking Simple Zero Crossing Recovery...", runSimpleZeroCrossing},
                    {"agc", "Benchmarking AGC...", runAgc},
                    {"costas", "Benchmarking Costas Loop...", runCostas},
                    {"rrc", "Benchmarking FIR RRC...", runRrc},
                    {"mm_recovery", "Benchmarking MM Recovery...", runMmRecovery},
                    {"splitter", "Benchmarking Splitter (1 out)...", runSplitter},
                    {"freq_shift", "Benchmarking Freq Shift...", runFreqShift},
                    {"resamplers", "Benchmarking Resamplers...", runResamplers},
                };
                return list;
            }
        } // namespace

        // Times one flowgraph block with three parties: a producer thread that feeds the input, a
        // consumer thread that empties the output, and this thread, which keeps the time and stops
        // the others. The run is ended by a terminator that the producer sends and the block
        // passes on to the consumer. Failures are thrown after the threads have been joined.
        template <typename T>
        DSPBenchResult benchmarkNDSPBlock(std::shared_ptr<Block> block, double duration_s, std::string name, double rate_factor)
        {
            // Wiring first: a block without the ports asked for fails before any thread exists.
            auto input = std::make_shared<DSPStream>(4);
            block->set_input({"o", ioTypeOf<T>(), input, nullptr}, 0);
            BlockIO output = block->get_output(0, 4);
            // Holding the output stream here keeps it alive for the consumer independently of the
            // block.
            std::shared_ptr<DSPStream> out_stream = output.stream;

            std::atomic<bool> running{true};
            // Needs no lock: the producer writes it before it ends, and it is read after the join.
            std::exception_ptr producer_error;
            std::thread producer(
                [&]
                {
                    try
                    {
                        const auto &ramp = testRamp<T>();
                        while (running)
                        {
                            // Memory is asked for in bytes but size and max_size are in samples:
                            // 32768 float samples take 131072 bytes, and complex ones, being two
                            // floats, twice that.
                            DSPBuffer buf = input->alloc(FEED_SAMPLES * sizeof(T));
                            std::memcpy(buf.data, ramp.data(), FEED_SAMPLES * sizeof(T));
                            buf.type = SAMPLES;
                            buf.size = FEED_SAMPLES;
                            buf.max_size = FEED_SAMPLES;
                            // Waits while the queue is full, which holds the producer to the speed
                            // of the block.
                            input->filled_queue.wait_enqueue(buf);
                        }
                    }
                    catch (...)
                    {
                        producer_error = std::current_exception();
                    }
                    // The terminator needs no sample memory, so it gets through even when
                    // feeding failed for the lack of it: the block must still come to an end.
                    input->send_terminator(TERMINATOR_PROPAGATE);
                });

            try
            {
                block->start();
                // Starting can fail without an exception, leaving just this text; throwing here
                // sends both kinds of failure through the same cleanup.
                if (!block->block_error.empty())
                    throw TESSARY_ERROR("Benchmark of " + name + " could not start the block: " + block->block_error);
            }
            catch (...)
            {
                // Cleared first, so that the producer leaves its loop once closing the input has
                // released it.
                running = false;
                // No consumer runs yet: a block that did start must not wait on a full output.
                out_stream->reader_close();
                block->stop(false, true);
                input->reader_close(); // nothing reads the input now: let the producer run out
                producer.join();
                throw;
            }

            // A plain double is enough, since the consumer alone changes it and it is read after
            // the join. got_output is atomic because this thread polls it while the consumer is
            // still running.
            double count = 0;
            std::atomic<bool> got_output{false};
            // Taken once the block has started, so startup is not part of the measured time.
            const steady::time_point start = steady::now();
            steady::time_point last_buffer = steady::now();
            std::thread consumer(
                [&]
                {
                    while (true)
                    {
                        // A local copy of the buffer's description, so its size and type can still
                        // be read after the buffer has gone back to the free queue.
                        DSPBuffer buf;
                        out_stream->filled_queue.wait_dequeue(buf);
                        // The end marker goes back too, so the stream frees its memory.
                        out_stream->free_queue.wait_enqueue(buf);
                        if (buf.is_terminator())
                            break;
                        count += buf.size;
                        last_buffer = steady::now();
                        got_output = true;
                    }
                });

            // sleep_until keeps to the deadline even when a signal wakes the thread early.
            if (duration_s > 0)
                std::this_thread::sleep_until(start + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(duration_s)));
            // A short case on a busy machine may not have seen one buffer through yet; a rate
            // needs at least one, so wait for it a while longer.
            const steady::time_point patience = start + std::chrono::seconds(5);
            while (!got_output && steady::now() < patience)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));

            // Has to come before stop(): the producer sends its terminator only after it sees this
            // flag, and stop() waits for that terminator. The consumer keeps draining meanwhile,
            // so the block can push out what it still holds, and ends when the terminator reaches
            // it.
            running = false;
            block->stop(false, false); // returns once the producer's terminator has passed through
            producer.join();
            consumer.join();

            // Checked after both joins, and ahead of the producer's error, so when both failed the
            // caller gets the block's message. Either way no rate is reported for a broken run.
            std::string failure = block->get_work_error();
            if (!failure.empty())
                throw TESSARY_ERROR("Benchmark of " + name + " failed: " + failure);
            if (producer_error)
                std::rethrow_exception(producer_error);

            // Ends at the last buffer received, not at the deadline, so buffers that arrive during
            // the shutdown add both their samples and their time. With 1,000,000 samples out in 2
            // s and a factor of 8 the rate is 4,000,000 S/s; with no output it is 0.
            double elapsed = secondsBetween(start, last_buffer);
            double rate = count > 0 && elapsed > 0 ? count / elapsed * rate_factor : 0.0;
            std::string text = formatBenchRate(rate);
            logger->warn("Performance (%s) %s", name.c_str(), text.c_str());
            return {name + " - " + text, rate};
        }

        // The template's body is visible only in this source file, so these lines provide the two
        // versions that callers elsewhere link to.
        template DSPBenchResult benchmarkNDSPBlock<complex_t>(std::shared_ptr<Block>, double, std::string, double);
        template DSPBenchResult benchmarkNDSPBlock<float>(std::shared_ptr<Block>, double, std::string, double);

        // Shared by both harnesses, so legacy and new figures are written in the same form.
        std::string formatBenchRate(double rate) { return format_notated<double>(rate, "S/s", -1, true); }

        std::vector<std::string> getBenchCategories()
        {
            // In table order; these are the exact strings that runBenchmarks accepts.
            std::vector<std::string> names;
            for (const auto &c : categories())
                names.push_back(c.name);
            return names;
        }

        bool catReq(const std::vector<std::string> &requested, const std::string &category)
        {
            // An empty request means every category. Matching is exact and case-sensitive: {"agc"}
            // selects the three AGC cases, while {"AGC"} selects nothing and raises no error.
            return requested.empty() || std::find(requested.begin(), requested.end(), category) != requested.end();
        }

        std::vector<DSPBenchResult> runBenchmarks(std::vector<std::string> requested, double case_seconds)
        {
            // Lives in this call, so an exception from one case ends the run and the results
            // gathered before it are lost.
            std::vector<DSPBenchResult> results;
            for (const auto &category : categories())
            {
                // The loop goes over the table and not the request, so a category asked for twice
                // still runs once.
                if (!catReq(requested, category.name))
                    continue;
                logger->debug("%s", category.start_message);
                // The time applies to a single case, not to the category: the nine Costas cases at
                // 2 s take at least about 18 s.
                category.run(results, case_seconds);
            }
            return results;
        }
    } // namespace ndsp
} // namespace corvane
