// Multi mode of the auto-track daemon: one VFO per downlink on the one sample stream, each
// feeding a live pipeline on its own workers or a baseband recorder.

#include "legacy/autotrack/autotrack.h"

#include "common/dsp/splitter/splitter.h"
#include "core/exception.h"
#include "core/logger.h"
#include "pipeline/live_pipeline.h"

#include <algorithm>
#include <cmath>

// Walks vfo_list without taking a lock, so the caller must hold vfos_mtx. An id already in the
// list throws, and both callers turn the exception into a log line and add nothing.
double AutoTrackApp::check_vfo(const std::string &id, double freq)
{
    for (auto &v : vfo_list)
        if (v.id == id)
            throw TESSARY_ERROR("A VFO named " + id + " runs already");
    return corvane::pipeline::vfoShift(frequency, samplerate, freq);
}

void AutoTrackApp::add_vfo_live(std::string id, std::string name, double freq, corvane::pipeline::Pipeline pipeline, nlohmann::json params)
{
    std::lock_guard<std::mutex> lock(vfos_mtx);
    VFOInfo v;
    v.id = id;
    v.name = name;
    v.freq = freq;
    v.selected_pipeline = pipeline;
    v.pipeline_params = params;
    try
    {
        // Checked before the folder is prepared, so a repeated id fails before anything is created
        // or started.
        const double shift = check_vfo(id, freq);
        // Runs after v took its copy of the parameters: the finishing job queued by del_vfo gets
        // them as the caller passed them.
        corvane::pipeline::addLiveParameters(params, samplerate, std::floor(now()));
        v.output_dir = prepare_live_folder(freq, pipeline.id);
        corvane::pipeline::startLiveVfo(*splitter, v, samplerate, shift, params);
    }
    catch (std::exception &e)
    {
        logger->error("Error adding VFO : %s", e.what());
        return;
    }
    // Reached only once the pipeline has started, so a failed VFO leaves neither marker nor list
    // entry. The plot's mutex is taken inside vfos_mtx, the same order as in del_vfo.
    if (fft_plot)
    {
        std::lock_guard<std::mutex> plot_lock(fft_plot->mtx);
        fft_plot->markers.push_back({name, freq});
    }
    vfo_list.push_back(v);
    logger->info("Added VFO %s at %.0f Hz into %s", id.c_str(), freq, v.output_dir.c_str());
}

void AutoTrackApp::add_vfo_reco(std::string id, std::string name, double freq, dsp::BasebandType type, int decimation)
{
    std::lock_guard<std::mutex> lock(vfos_mtx);
    VFOInfo v;
    v.id = id;
    v.name = name;
    v.freq = freq;
    try
    {
        const double shift = check_vfo(id, freq);
        // Tested before the division below, where a decimation of 0 would divide by zero.
        if (decimation < 1)
            throw TESSARY_ERROR("Decimation must be at least 1, not " + std::to_string(decimation));
        // Integer division drops the remainder: 2400000 decimated by 7 gives 342857.
        const uint64_t rate = samplerate / (uint64_t)decimation;
        corvane::pipeline::startRecordVfo(*splitter, v, samplerate, shift, type, decimation, prepare_record_path(rate, (uint64_t)freq));
    }
    catch (std::exception &e)
    {
        logger->error("Error adding VFO : %s", e.what());
        return;
    }
    logger->info("Recording VFO %s to %s", id.c_str(), v.record_file.c_str());
    if (fft_plot)
    {
        std::lock_guard<std::mutex> plot_lock(fft_plot->mtx);
        fft_plot->markers.push_back({name, freq});
    }
    vfo_list.push_back(v);
}

void AutoTrackApp::del_vfo(std::string id)
{
    std::lock_guard<std::mutex> lock(vfos_mtx);
    // The entry leaves the list here, and the local copy is what gets stopped. An unknown id skips
    // the block.
    if (std::optional<VFOInfo> taken = corvane::pipeline::takeVfo(vfo_list, id))
    {
        VFOInfo &v = *taken;
        if (fft_plot)
        {
            std::lock_guard<std::mutex> plot_lock(fft_plot->mtx);
            corvane::pipeline::eraseFirstMarker(fft_plot->markers, v.name);
        }
        const bool held_nothing = source_ptr->failed_without_a_sample();
        corvane::pipeline::stopVfo(*splitter, v, held_nothing);
        logger->info("Removed VFO %s", id.c_str());

        // Finishing is queued only for a live VFO whose source did not fail before its first
        // sample, and only if the pipeline names an output file.
        if (v.isLive() && finish_processing && !held_nothing)
        {
            std::string output = v.live_pipeline->getOutputFile();
            if (!output.empty())
                queue_finishing(v.selected_pipeline, v.output_dir, output, v.pipeline_params);
        }
    }
    // With the last VFO gone, whatever markers are left on the plot go too.
    if (vfo_list.empty() && fft_plot)
    {
        std::lock_guard<std::mutex> plot_lock(fft_plot->mtx);
        fft_plot->markers.clear();
    }
}
