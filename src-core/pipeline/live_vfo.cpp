/*
 * Attaches consumers to named outputs of a splitter and takes them off again, keeping what was
 * started for each in its VfoInfo. Both start functions refuse an id in use, add the output, start
 * the consumers and enable the output last. If something throws once the output exists, they run
 * the same stop sequence as stopVfo(), which therefore copes with a partly filled VfoInfo. The
 * other functions work out the frequency shift and run parameters, or serve the owners' VFO lists.
 */
#include "pipeline/live_vfo.h"

#include "common/dsp/buffer_size.h"
#include "common/dsp/io/file_sink_block.h"
#include "common/dsp/resamp/smart_resampler.h"
#include "common/dsp/splitter/splitter.h"
#include "core/exception.h"
#include "core/logger.h"
#include "libs/ctpl/ctpl.h"
#include "pipeline/live_pipeline.h"

#include <cmath>

namespace corvane
{
    namespace pipeline
    {
        void addLiveParameters(nlohmann::json &params, uint64_t samplerate, double start_timestamp)
        {
            // Null or any other non-object value is replaced, as assigning by key needs an object.
            // Keys already present are overwritten below.
            if (!params.is_object())
                params = nlohmann::json::object();
            params["samplerate"] = samplerate;
            params["baseband_format"] = "cf32";
            params["buffer_size"] = (int64_t)dsp::STREAM_BUFFER_SIZE;
            params["start_timestamp"] = start_timestamp;
        }

        double vfoShift(uint64_t tuned, uint64_t samplerate, double freq)
        {
            // The sign is that of the correction: tuned to 100000000 Hz with a signal at 100200000
            // Hz, the signal sits at +200000 and the shift is -200000. The conversion to double
            // comes first, so the difference can go below zero.
            const double shift = (double)tuned - freq;
            // NaN needs its own test, since every comparison with it is false and it would pass
            // the range check. A shift of exactly half the sample rate is accepted: at 1000000
            // samples/s, 500000 passes.
            if (!std::isfinite(freq) || std::fabs(shift) > (double)samplerate / 2)
                throw TESSARY_ERROR(svformat("Frequency %.0f Hz lies outside the band of the device (%llu Hz, %llu samples/s)", freq,
                                             (unsigned long long)tuned, (unsigned long long)samplerate));
            return shift;
        }

        namespace
        {
            // Stops what a VFO runs, the recording finished first, then its splitter output
            // removed: that ends the output's stream without waiting on its consumer, which
            // may have stopped reading by itself (a live pipeline that failed), and only then
            // the consumers are stopped.
            void stopVfoChain(dsp::SplitterBlock &splitter, VfoInfo &vfo, bool input_held_nothing = false)
            {
                // A source that failed before its first sample leaves nothing worth keeping, so
                // the recording is dropped and not completed.
                if (vfo.file_sink && input_held_nothing)
                    vfo.file_sink->discard_recording();
                else if (vfo.file_sink)
                    vfo.file_sink->finish_recording(); // a failure is logged with the file
                splitter.del_vfo(vfo.id);
                if (vfo.live_pipeline)
                    vfo.live_pipeline->stop(input_held_nothing);
                if (vfo.file_sink)
                {
                    vfo.file_sink->stop();
                    // A decimator is started only once a file sink exists, so checking for it
                    // inside this branch misses no running one. The sink, which reads from it, is
                    // stopped first.
                    if (vfo.decimator)
                        vfo.decimator->stop();
                }
            }

            // Takes back a start that failed after the splitter output was added, so that a
            // later VFO of the same id starts clean.
            [[noreturn]] void abandon(dsp::SplitterBlock &splitter, VfoInfo &vfo)
            {
                // Must be called from inside a catch block: the final `throw;` rethrows the error
                // that made the start fail. An error raised while cleaning up is caught and logged
                // here, so it does not take that error's place.
                try
                {
                    stopVfoChain(splitter, vfo);
                }
                catch (std::exception &e)
                {
                    logger->debug("Stopping the failed VFO %s : %s", vfo.id.c_str(), e.what());
                    // stopVfoChain() may have thrown before it reached its own removal, for
                    // instance while finishing the recording. The output must go in any case, or
                    // its id would stay taken.
                    splitter.del_vfo(vfo.id);
                }
                throw;
            }
        } // namespace

        void startLiveVfo(dsp::SplitterBlock &splitter, VfoInfo &vfo, uint64_t samplerate, double shift, nlohmann::json run_params)
        {
            // Each module holds a worker for the whole run, so eight threads carry a chain of up
            // to eight modules. The pool is kept in `vfo` because it has to outlive the pipeline's
            // stop().
            vfo.live_pool = std::make_shared<ctpl::thread_pool>(8);
            vfo.live_pipeline = std::make_shared<LivePipeline>(vfo.selected_pipeline, run_params, vfo.output_dir);
            // Checked outside the try block on purpose: abandon() removes the output by id, and
            // here that output belongs to the VFO already running.
            if (splitter.get_vfo_output(vfo.id))
                throw TESSARY_ERROR("A VFO named " + vfo.id + " runs already");
            splitter.add_vfo(vfo.id, (double)samplerate, shift);
            try
            {
                vfo.live_pipeline->start(splitter.get_vfo_output(vfo.id), *vfo.live_pool, false);
                // Enabled last, so that samples are let through only once the modules are there to
                // read them.
                splitter.set_vfo_enabled(vfo.id, true);
            }
            catch (...)
            {
                abandon(splitter, vfo);
            }
        }

        void startRecordVfo(dsp::SplitterBlock &splitter, VfoInfo &vfo, uint64_t samplerate, double shift, dsp::BasebandType type,
                            int decimation, const std::string &path_base)
        {
            // Tested before the conversion to unsigned below, where a negative value would become
            // a huge divisor and zero would divide by zero.
            if (decimation < 1)
                throw TESSARY_ERROR("Decimation must be at least 1, not " + std::to_string(decimation));
            // Integer division: 2400000 by 5 gives 480000, and 1000000 by 3 gives 333333. The
            // result is 0 when the decimation exceeds the sample rate, which is refused next.
            const uint64_t rate = samplerate / (uint64_t)decimation;
            if (rate == 0)
                throw TESSARY_ERROR("Decimation " + std::to_string(decimation) + " leaves no samples of " + std::to_string(samplerate) + " per second");
            if (splitter.get_vfo_output(vfo.id))
                throw TESSARY_ERROR("A VFO named " + vfo.id + " runs already");

            splitter.add_vfo(vfo.id, (double)samplerate, shift);
            try
            {
                if (decimation > 1)
                {
                    // The resampler sits between the splitter output and the sink. Without
                    // decimation the sink reads the splitter output directly and `decimator` stays
                    // null.
                    vfo.decimator = std::make_shared<dsp::SmartResamplerBlock<complex_t>>(splitter.get_vfo_output(vfo.id), 1, (unsigned)decimation);
                    vfo.file_sink = std::make_shared<dsp::FileSinkBlock>(vfo.decimator->output_stream);
                }
                else
                    vfo.file_sink = std::make_shared<dsp::FileSinkBlock>(splitter.get_vfo_output(vfo.id));
                vfo.file_sink->set_output_sample_type(type);
                if (vfo.decimator)
                    vfo.decimator->start();
                // Given the reduced rate, because that is the rate of the samples the sink
                // receives.
                vfo.record_file = vfo.file_sink->begin_recording(path_base, rate, false);
                splitter.set_vfo_enabled(vfo.id, true);
            }
            catch (...)
            {
                abandon(splitter, vfo);
            }
        }

        void stopVfo(dsp::SplitterBlock &splitter, VfoInfo &vfo, bool input_held_nothing) { stopVfoChain(splitter, vfo, input_held_nothing); }

        std::optional<VfoInfo> takeVfo(std::vector<VfoInfo> &list, const std::string &id)
        {
            for (auto it = list.begin(); it != list.end(); ++it)
                if (it->id == id)
                {
                    // Copied before erase() destroys the element. The copy shares ownership of the
                    // pool, pipeline and blocks, so the caller can still stop them.
                    VfoInfo v = *it;
                    list.erase(it);
                    return v;
                }
            return std::nullopt;
        }

        // `del_vfo` must take the id out of `list`; the loop ends only when the list is empty, so
        // an id left in it would be asked for again and again.
        void deleteAllVfos(std::mutex &list_mutex, const std::vector<VfoInfo> &list, const std::function<void(const std::string &)> &del_vfo)
        {
            while (true)
            {
                // A copy held outside the lock's scope, as the list entry may vanish once the
                // mutex is free. The lock ends before the call because std::mutex cannot be locked
                // twice by one thread.
                std::string id;
                {
                    std::lock_guard<std::mutex> lock(list_mutex);
                    if (list.empty())
                        return;
                    id = list.front().id;
                }
                del_vfo(id);
            }
        }

        std::string liveOutputLevel(const Pipeline &pipeline)
        {
            if (pipeline.live_steps.empty())
                return "";
            const int last = pipeline.live_steps.back();
            // An index outside the steps gives an empty level here, whereas starting the same
            // pipeline throws.
            if (last < 0 || last >= (int)pipeline.steps.size())
                return "";
            return pipeline.steps[last].level;
        }
    } // namespace pipeline
} // namespace corvane
