// The recorder's VFOs: extra receivers inside the device's band, each feeding a live
// pipeline on its own workers or a baseband recording, with a marker on the spectrum.

#include "recorder.h"

#include "common/dsp/io/recording_names.h"
#include "common/dsp/splitter/splitter.h"
#include "core/config.h"
#include "core/logger.h"
#include "pipeline/live_pipeline.h"
#include "utils/time.h"
#include "widgets/fft_plot.h"

#include <algorithm>
#include <ctime>

namespace corvane
{
    namespace
    {
        void addMarker(widgets::FFTPlot &plot, const std::string &name, double freq)
        {
            std::lock_guard<std::mutex> lock(plot.mtx);
            plot.markers.push_back({name, freq});
        }
    } // namespace

    std::vector<RecorderApplication::VFOInfo> RecorderApplication::getVfos()
    {
        // Callers get a copy, so they can go through it without holding the lock.
        std::lock_guard<std::mutex> lock(vfos_mtx);
        return vfo_list;
    }

    // Starts the receiver first and lists it last, so a failure leaves neither a marker nor an
    // entry behind. vfos_mtx is held throughout, and the plot's mutex is taken inside it;
    // del_vfo() uses the same order, and reversing it anywhere could deadlock.
    void RecorderApplication::add_vfo_live(std::string id, std::string name, double freq, pipeline::Pipeline pipeline, nlohmann::json params)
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
            // Worked out before the folder is prepared, so an error here leaves no folder behind.
            const double shift = pipeline::vfoShift(frequency_hz, effective_rate(), freq);
            pipeline::addLiveParameters(params, effective_rate(), (double)time(nullptr));
            v.output_dir = prepareAutomatedPipelineFolder(time(nullptr), freq, pipeline.id);
            pipeline::startLiveVfo(*splitter, v, effective_rate(), shift, params);
        }
        catch (std::exception &e)
        {
            logger->error("Error adding VFO : %s", e.what());
            return;
        }
        addMarker(*fft_plot, name, freq);
        vfo_list.push_back(v);
    }

    void RecorderApplication::add_vfo_reco(std::string id, std::string name, double freq, dsp::BasebandType type, int decimation)
    {
        std::lock_guard<std::mutex> lock(vfos_mtx);
        VFOInfo v;
        v.id = id;
        v.name = name;
        v.freq = freq;
        try
        {
            const double shift = pipeline::vfoShift(frequency_hz, effective_rate(), freq);
            // The file name carries the rate after decimation: 2400000 with a decimation of 4
            // gives 600000. A decimation of zero or less gives 0 instead of dividing by zero.
            const uint64_t file_rate = decimation > 0 ? effective_rate() / (uint64_t)decimation : 0;
            const std::string path = configuredOutputFolder("recording_path") + "/" + prepareBasebandFileName(getTime(), file_rate, (uint64_t)freq);
            pipeline::startRecordVfo(*splitter, v, effective_rate(), shift, type, decimation, path);
        }
        catch (std::exception &e)
        {
            logger->error("Error adding VFO : %s", e.what());
            return;
        }
        logger->info("Recording VFO %s to %s", id.c_str(), v.record_file.c_str());
        addMarker(*fft_plot, name, freq);
        vfo_list.push_back(v);
    }

    void RecorderApplication::del_vfo(std::string id)
    {
        std::lock_guard<std::mutex> lock(vfos_mtx);
        // The entry leaves the list before it is stopped. An id that is not listed, such as one
        // whose start failed, skips to the check at the end.
        if (std::optional<VFOInfo> taken = pipeline::takeVfo(vfo_list, id))
        {
            VFOInfo &v = *taken;
            {
                std::lock_guard<std::mutex> plot_lock(fft_plot->mtx);
                // The live and the recording VFO of one downlink share name and frequency, so just
                // one marker goes and it does not matter which.
                pipeline::eraseFirstMarker(fft_plot->markers, v.name);
            }
            const bool held_nothing = source_ptr && source_ptr->failed_without_a_sample();
            pipeline::stopVfo(*splitter, v, held_nothing);

            nlohmann::ordered_json finish = corvane_cfg.getSettingValue("user_interface", "finish_processing_after_live");
            // The offline steps need a live VFO that received samples, and they are not begun
            // while the application closes. A setting that is missing or not a boolean counts as
            // off.
            if (v.isLive() && !is_closing && !held_nothing && finish.is_boolean() && finish.get<bool>())
            {
                // Read after stopVfo(), once the pipeline has ended.
                const std::string output = v.live_pipeline->getOutputFile();
                const std::string level = pipeline::liveOutputLevel(v.selected_pipeline);
                if (!output.empty() && !level.empty())
                    finish_offline(v.selected_pipeline, level, output, v.output_dir, v.pipeline_params);
            }
        }
        if (vfo_list.empty())
        {
            std::lock_guard<std::mutex> plot_lock(fft_plot->mtx);
            fft_plot->markers.clear();
        }
    }
} // namespace corvane
