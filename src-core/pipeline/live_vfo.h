#pragma once

// VFOs: extra receivers inside the band one device delivers. Each is a named output of a
// splitter, moved in frequency so its signal sits at 0 Hz, feeding either a live pipeline on
// a pool of its own (a live VFO) or a baseband recording, optionally decimated (a recording
// VFO). The recorder of the user interface and the auto-track daemon keep lists of these;
// this is the one place that starts and stops them.
//
// Starting goes: splitter output, consumers started on it, output switched on. Stopping goes
// the other way round, the recording finished first so the file is complete whatever fails
// later, then the output removed, which ends its stream without waiting on a consumer that
// may have stopped reading by itself. A start that fails takes back everything it had done
// and throws.

#include "common/dsp/baseband_type.h"
#include "common/dsp/complex.h"
#include "pipeline/pipeline.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ctpl
{
    class thread_pool;
}

namespace dsp
{
    class SplitterBlock;
    class FileSinkBlock;
    template <typename T>
    class SmartResamplerBlock;
} // namespace dsp

namespace corvane
{
    namespace pipeline
    {
        class LivePipeline;

        // The run parameters of a live pipeline fed from a device stream ("samplerate",
        // "baseband_format" cf32, "buffer_size", "start_timestamp"), over the given ones.
        void addLiveParameters(nlohmann::json &params, uint64_t samplerate, double start_timestamp);

        struct VfoInfo
        {
            std::string id;   // also the name of its splitter output
            std::string name; // shown to the user, and the label of its spectrum marker
            double freq = 0;  // Hz, in the frame of the device's tuned frequency
            Pipeline selected_pipeline; // empty id: a recording VFO
            nlohmann::json pipeline_params; // as given, without the run parameters
            std::string output_dir;
            std::shared_ptr<ctpl::thread_pool> live_pool;
            std::shared_ptr<LivePipeline> live_pipeline;
            std::shared_ptr<dsp::SmartResamplerBlock<complex_t>> decimator;
            std::shared_ptr<dsp::FileSinkBlock> file_sink;
            std::string record_file; // the recording's full path

            bool isLive() const { return !selected_pipeline.id.empty(); }
        };

        // The shift that brings `freq` to 0 Hz on a device tuned to `tuned`; throws
        // corvane_exception_t when it lies outside the band (|shift| > samplerate / 2), where
        // the splitter would fold another part of the band onto 0 Hz.
        double vfoShift(uint64_t tuned, uint64_t samplerate, double freq);

        // Starts a live VFO: `vfo` holds id, name, freq, selected_pipeline, pipeline_params
        // and output_dir; `run_params` are the parameters with the run's (addLiveParameters).
        void startLiveVfo(dsp::SplitterBlock &splitter, VfoInfo &vfo, uint64_t samplerate, double shift, nlohmann::json run_params);
        // Starts a recording VFO into `path_base` (the sink adds the format's extension) at
        // samplerate / decimation; a decimation below 1 throws.
        void startRecordVfo(dsp::SplitterBlock &splitter, VfoInfo &vfo, uint64_t samplerate, double shift, dsp::BasebandType type,
                            int decimation, const std::string &path_base);
        // Ends the recording (a write failure is logged with the file), removes the output,
        // then stops the live pipeline and the blocks. A VFO whose pipeline failed and no
        // longer reads is stopped the same way, and never stalls the splitter's other outputs
        // while it goes. `input_held_nothing`: the device failed before its first sample, and
        // the VFO keeps no result (no recording, no live output), as LivePipeline::stop says.
        void stopVfo(dsp::SplitterBlock &splitter, VfoInfo &vfo, bool input_held_nothing = false);
        // Takes the first VFO of that id out of `list` (the caller holds the list's lock), so a
        // VFO is never left listed half stopped; nothing when there is none.
        std::optional<VfoInfo> takeVfo(std::vector<VfoInfo> &list, const std::string &id);
        // Stops the VFOs of `list` one by one, the first listed each time, through `del_vfo(id)`,
        // which takes `list_mutex` itself: the lock is held only to read the next id, so one
        // added meanwhile is stopped as well.
        void deleteAllVfos(std::mutex &list_mutex, const std::vector<VfoInfo> &list, const std::function<void(const std::string &)> &del_vfo);
        // Removes the first spectrum marker of that name (marker lists of any spectrum view).
        template <typename Markers>
        void eraseFirstMarker(Markers &markers, const std::string &name)
        {
            for (auto it = markers.begin(); it != markers.end(); ++it)
                if (it->name == name)
                {
                    markers.erase(it);
                    return;
                }
        }
        // The level a stopped live VFO's output file is at, for finishing it offline; empty
        // when the pipeline's live steps name none.
        std::string liveOutputLevel(const Pipeline &pipeline);
    } // namespace pipeline
} // namespace corvane
