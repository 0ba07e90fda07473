// Multi mode of the auto-track daemon: one VFO per downlink on the one sample stream, each
// feeding a live pipeline on its own workers or a baseband recorder.

#include "legacy/autotrack/autotrack.h"

#include "common/dsp/io/file_sink_block.h"
#include "common/dsp/resamp/smart_resampler.h"
#include "common/dsp/splitter/splitter.h"
#include "core/exception.h"
#include "core/logger.h"
#include "pipeline/live_pipeline.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Stops what a VFO runs, the recording first so the file is complete whatever follows.
    void stopVfoBlocks(AutoTrackApp::VFOInfo &v)
    {
        if (v.file_sink)
        {
            v.file_sink->stop_recording();
            std::string failure = v.file_sink->failure();
            if (!failure.empty())
                logger->error("The recording %s is incomplete : %s", v.record_file.c_str(), failure.c_str());
        }
        if (v.live_pipeline)
            v.live_pipeline->stop();
        if (v.file_sink)
        {
            v.file_sink->stop();
            if (v.resampler)
                v.resampler->stop();
        }
    }
} // namespace

void AutoTrackApp::check_vfo(const std::string &id, double freq)
{
    for (auto &v : vfo_list)
        if (v.id == id)
            throw TESSARY_ERROR("A VFO named " + id + " runs already");
    // A shift beyond half the sample rate folds another part of the band onto 0 Hz.
    const double shift = (double)frequency - freq;
    if (!std::isfinite(freq) || std::fabs(shift) > (double)samplerate / 2)
        throw TESSARY_ERROR(corvane::svformat("Frequency %.0f Hz lies outside the band of the device (%llu Hz, %llu samples/s)", freq,
                                              (unsigned long long)frequency.load(), (unsigned long long)samplerate.load()));
}

void AutoTrackApp::abandon_vfo(VFOInfo &v, bool output_added, const std::exception &e)
{
    logger->error("Error adding VFO : %s", e.what());
    // Nothing of a failed VFO stays behind: a splitter output left in place would keep its
    // shift for a later VFO of the same name.
    if (output_added)
        splitter->set_vfo_enabled(v.id, false);
    try
    {
        stopVfoBlocks(v);
    }
    catch (std::exception &)
    {
    }
    if (output_added)
        splitter->del_vfo(v.id);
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
    bool output_added = false;
    try
    {
        check_vfo(id, freq);
        v.live_pool = std::make_shared<ctpl::thread_pool>(8);
        autotrack::addLiveParameters(params, samplerate, std::floor(now()));
        v.output_dir = prepare_live_folder(freq, pipeline.id);
        v.live_pipeline = std::make_shared<corvane::pipeline::LivePipeline>(pipeline, params, v.output_dir);
        splitter->add_vfo(id, (double)samplerate, (double)frequency - freq);
        output_added = true;
        v.live_pipeline->start(splitter->get_vfo_output(id), *v.live_pool, false);
        splitter->set_vfo_enabled(id, true);
        if (fft_plot)
        {
            std::lock_guard<std::mutex> plot_lock(fft_plot->mtx);
            fft_plot->markers.push_back({name, freq});
        }
        vfo_list.push_back(v);
        logger->info("Added VFO %s at %.0f Hz into %s", id.c_str(), freq, v.output_dir.c_str());
    }
    catch (std::exception &e)
    {
        abandon_vfo(v, output_added, e);
    }
}

void AutoTrackApp::add_vfo_reco(std::string id, std::string name, double freq, dsp::BasebandType type, int decimation)
{
    std::lock_guard<std::mutex> lock(vfos_mtx);
    VFOInfo v;
    v.id = id;
    v.name = name;
    v.freq = freq;
    bool output_added = false;
    try
    {
        check_vfo(id, freq);
        if (decimation < 1)
            throw TESSARY_ERROR("Decimation must be at least 1, not " + std::to_string(decimation));
        const uint64_t rate = samplerate / (uint64_t)decimation;
        if (rate == 0)
            throw TESSARY_ERROR("Decimation " + std::to_string(decimation) + " leaves no samples of " + std::to_string(samplerate.load()) + " per second");

        splitter->add_vfo(id, (double)samplerate, (double)frequency - freq);
        output_added = true;
        if (decimation > 1)
        {
            v.resampler = std::make_shared<dsp::SmartResamplerBlock<complex_t>>(splitter->get_vfo_output(id), 1, (unsigned)decimation);
            v.file_sink = std::make_shared<dsp::FileSinkBlock>(v.resampler->output_stream);
        }
        else
            v.file_sink = std::make_shared<dsp::FileSinkBlock>(splitter->get_vfo_output(id));
        v.file_sink->set_output_sample_type(type);
        if (v.resampler)
            v.resampler->start();
        v.file_sink->start();

        v.record_file = v.file_sink->start_recording(prepare_record_path(rate, (uint64_t)freq, type), rate, false);
        logger->info("Recording VFO %s to %s", id.c_str(), v.record_file.c_str());
        splitter->set_vfo_enabled(id, true);
        if (fft_plot)
        {
            std::lock_guard<std::mutex> plot_lock(fft_plot->mtx);
            fft_plot->markers.push_back({name, freq});
        }
        vfo_list.push_back(v);
    }
    catch (std::exception &e)
    {
        abandon_vfo(v, output_added, e);
    }
}

void AutoTrackApp::del_vfo(std::string id)
{
    std::lock_guard<std::mutex> lock(vfos_mtx);
    auto it = std::find_if(vfo_list.begin(), vfo_list.end(), [&](const VFOInfo &v) { return v.id == id; });
    if (it != vfo_list.end())
    {
        // Out of the list before anything that could fail: a VFO is never left listed
        // half stopped.
        VFOInfo v = *it;
        vfo_list.erase(it);

        if (fft_plot)
        {
            std::lock_guard<std::mutex> plot_lock(fft_plot->mtx);
            auto m = std::find_if(fft_plot->markers.begin(), fft_plot->markers.end(), [&](const autotrack::SpectrumPlot::Marker &mk) { return mk.name == v.name; });
            if (m != fft_plot->markers.end())
                fft_plot->markers.erase(m);
        }
        splitter->set_vfo_enabled(id, false);
        stopVfoBlocks(v);
        splitter->del_vfo(id);
        logger->info("Removed VFO %s", id.c_str());

        if (!v.selected_pipeline.id.empty() && finish_processing)
        {
            std::string output = v.live_pipeline->getOutputFile();
            if (!output.empty())
                queue_finishing(v.selected_pipeline, v.output_dir, output, v.pipeline_params);
        }
    }
    if (vfo_list.empty() && fft_plot)
    {
        std::lock_guard<std::mutex> plot_lock(fft_plot->mtx);
        fft_plot->markers.clear();
    }
}
