#pragma once

// The unattended station behind `tessary legacy autotrack`: one sample source, a splitter on
// its samples, a baseband recorder and one live pipeline for the pass under way (single
// mode) or one VFO per downlink (multi mode), a pass scheduler that switches them at each
// AOS and LOS, a tracker that points the rotator, and an HTTP status page.
//
// Threads: the main thread builds the daemon, beats web_heartbeat() every 100 ms and
// destroys it; the scheduler's thread runs the pass callbacks, which switch the device,
// recording, processing and VFOs; the HTTP threads read the status; `processing_pool`
// finishes stopped live runs offline; every DSP block and pipeline module has its thread.
// `live_pipeline_mtx` guards the single-mode processing state, `vfos_mtx` the VFO list;
// no path holds both.
//
// Configuration file (JSON object; other keys are ignored):
//   "parameters"      object, required: "samplerate" (> 0), "initial_frequency" (Hz, >= 0),
//                     "source" (source type), optional "source_id", "fft_enable",
//                     "fft_size", "fft_rate", "fft_min", "fft_max", "fft_avgn",
//                     "net_fwd_address", "net_fwd_port", "net_fwd_mode"; the whole object
//                     also goes to the source's set_settings
//   "output_folder"   text, required: recordings and live runs go below it
//   "qth"             {"lon", "lat", "alt"} numbers, required
//   "tracked_objects" array of tracked objects (see tracking/tracking_records.h), required
//   "tracking"        optional {"rotator_algo", "autotrack_cfg", "rotator_type", "rotator_cfg"}
//   "http_server"     optional listen address of the status page ("host:port" or a port)
//   "finish_processing" optional bool: run the offline steps after each live run

#include "common/dsp/baseband_type.h"
#include "common/dsp/complex.h"
#include "common/dsp_source_sink/dsp_sample_source.h"
#include "image/image.h"
#include "libs/ctpl/ctpl.h"
#include "pipeline/live_vfo.h"
#include "pipeline/pipeline.h"
#include "tracking/autotrack_scheduler.h"
#include "tracking/object_tracker.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dsp
{
    class SplitterBlock;
    class FFTPanBlock;
    class FileSinkBlock;
    class NetSinkBlock;
    template <typename T>
    class SmartResamplerBlock;
} // namespace dsp

namespace corvane
{
    namespace pipeline
    {
        class LivePipeline;
    }
} // namespace corvane

namespace rotator
{
    class RotatorHandler;
}

int main_autotrack(int argc, char *argv[]);

namespace autotrack
{
    // Checks a whole configuration file before anything is opened. Throws
    // corvane_exception_t whose text starts with the offending key, written as a path
    // ("parameters.samplerate", "tracked_objects[1].downlinks[0].pipeline_name"). Live
    // downlinks need a loaded pipeline that runs live, the file source a recording that
    // exists and can be opened (unless `recording` defers that to the first pass), the
    // refusal then naming the system's reason; "tracking.rotator_type" a
    // known backend. A tracked satellite without elements yet is no fault here: the station
    // warns and plans it once its elements arrive.
    enum class RecordingCheck
    {
        MustExist, // the command's start: a wrong name would surface hours later
        Deferred,  // a configuration written for another machine, or a station already checked
    };
    void validateConfig(const nlohmann::json &config, RecordingCheck recording = RecordingCheck::MustExist);

    // The shipped example configuration, below the resources folder.
    constexpr const char *EXAMPLE_CONFIG = "examples/autotrack_station.json";

    // The spectrum of the status page: the latest averaged power spectrum (dB) of the "fft"
    // output, the scale, and one marker per VFO, drawn into an RGB image.
    class SpectrumPlot
    {
    public:
        struct Marker
        {
            std::string name;
            double frequency; // Hz
        };

        SpectrumPlot(int size, float scale_min, float scale_max);

        // From the FFT block's thread.
        void setSpectrum(const float *values);
        corvane::image::Image drawImg(int width, int height);

        std::mutex mtx; // guards everything below and the bins
        float scale_min, scale_max;
        double bandwidth = 0;        // Hz
        double center_frequency = 0; // Hz
        std::vector<Marker> markers;

    private:
        std::vector<float> bins;
    };
} // namespace autotrack

class AutoTrackApp
{
public:
    using VFOInfo = corvane::pipeline::VfoInfo;

private:
    // The station's time, UNIX seconds: the scheduler, the tracker and every name made from
    // a time read it. The system time unless the owner hands another.
    std::function<double()> clock;

    dsp::SourceDescriptor source_descriptor{"", "", "", true};
    std::shared_ptr<dsp::DSPSampleSource> source_ptr;
    std::unique_ptr<dsp::SplitterBlock> splitter;

    std::atomic<uint64_t> frequency{100000000};  // Hz, what the source is (to be) tuned to
    std::atomic<uint64_t> samplerate{1000000};   // what the running source reports
    std::atomic<uint64_t> tuned_frequency{0};    // the last frequency handed to the source
    std::atomic<bool> is_started{false};

    float fft_min = -110;
    float fft_max = 0;
    float fft_avgn = 10;
    int fft_size = 8192;
    int fft_rate = 30;
    bool fft_enable = false;
    std::unique_ptr<dsp::FFTPanBlock> fft;
    std::unique_ptr<autotrack::SpectrumPlot> fft_plot;

    std::mutex live_pipeline_mtx;
    // The live pipeline's modules get workers of their own: finishing runs at idle priority
    // on processing_pool and must never hold a live run back.
    std::unique_ptr<ctpl::thread_pool> live_pool;
    std::unique_ptr<corvane::pipeline::LivePipeline> live_pipeline;
    corvane::pipeline::Pipeline selected_pipeline;
    nlohmann::json pipeline_params;
    std::string pipeline_output_dir;
    bool is_processing = false;
    std::atomic<bool> is_recording{false};
    std::string recording_file;
    dsp::BasebandType record_type; // of the single-mode recorder
    std::shared_ptr<dsp::FileSinkBlock> file_sink;
    std::shared_ptr<dsp::NetSinkBlock> net_sink;

    std::mutex vfos_mtx;
    std::vector<VFOInfo> vfo_list;

    std::mutex names_mtx;
    std::set<std::string> names_in_use; // output folders made by this run

    corvane::ObjectTracker object_tracker;
    corvane::AutoTrackScheduler auto_scheduler;
    std::shared_ptr<rotator::RotatorHandler> rotator_handler;

    std::atomic<int64_t> web_fft_last_request{0};
    std::atomic<bool> web_fft_enabled{false};
    bool webserver_started = false;

    ctpl::thread_pool processing_pool;

    nlohmann::json settings;
    nlohmann::json parameters;
    std::string output_folder;
    bool finish_processing = false;

public:
    // `settings` is the whole configuration file (checked with autotrack::validateConfig
    // first; a bad one throws), `parameters` its "parameters". Opens the source, builds the
    // chain, the tracker, the scheduler and the rotator and starts them; serves the status
    // page when "http_server" is set. Throws when the source cannot be found or the status
    // page cannot listen.
    AutoTrackApp(nlohmann::json settings, nlohmann::json parameters, std::string output_folder, std::function<double()> clock = nullptr);
    ~AutoTrackApp();
    AutoTrackApp(const AutoTrackApp &) = delete;
    AutoTrackApp &operator=(const AutoTrackApp &) = delete;

    // Stops everything in order: a pass under way gets its LOS, and the finishing queued
    // runs to its end. Safe on a daemon whose construction failed half way, and again.
    void shutdown();

    // Tunes the source (and the spectrum's centre); callers store `frequency` first.
    void set_frequency(uint64_t frequency);

    // Device, recording and single-mode live processing, switched by the pass callbacks.
    // `before_samples_flow` runs once the source started and before anything takes its
    // samples: what it starts (a recording) begins with the device's first sample.
    void start_device(const std::function<void()> &before_samples_flow = nullptr);
    void stop_device();
    void start_recording();
    void stop_recording();
    void start_processing();
    void stop_processing();

    // Multi mode: one splitter output per downlink, moved to 0 Hz.
    void add_vfo_live(std::string id, std::string name, double freq, corvane::pipeline::Pipeline pipeline, nlohmann::json params);
    void add_vfo_reco(std::string id, std::string name, double freq, dsp::BasebandType type, int decimation);
    void del_vfo(std::string id);

    // The scheduler's next-pass, AOS and LOS callbacks.
    void setup_schedular_callbacks();

    // The status page (when configured) and the spectrum's idle switch-off.
    void setup_webserver();
    void stop_webserver();
    void web_heartbeat();

    // What the status page serves, also for the tests.
    std::string status_document();
    std::string status_page(const std::string &uri);
    std::vector<uint8_t> polarplot_jpeg();
    std::vector<uint8_t> schedule_jpeg();
    std::vector<uint8_t> fft_jpeg();

    // State, for the status page and the tests.
    bool device_started() const { return is_started; }
    bool recording() const { return is_recording; }
    bool processing();
    std::vector<std::string> vfo_ids();
    corvane::AutoTrackScheduler &scheduler() { return auto_scheduler; }
    corvane::ObjectTracker &tracker() { return object_tracker; }

private:
    void build();
    double now() const { return clock(); }
    // The output folder of a live run; a folder another run already wrote into gets a
    // numbered sibling, so no run ever overwrites another's files.
    std::string prepare_live_folder(double freq, const std::string &pipeline_id);
    // The base path (no extension) of a new recording.
    std::string prepare_record_path(uint64_t rate, uint64_t freq);
    // Throws when a VFO of that id runs; else the shift that brings `freq` to 0 Hz.
    double check_vfo(const std::string &id, double freq);
    void queue_finishing(corvane::pipeline::Pipeline pipeline, std::string output_dir, std::string input_file, nlohmann::json params);
    // The shared part of the pass callbacks' decisions.
    bool use_multi_path(const corvane::AutoTrackCfg &cfg, const corvane::TrackedObject &obj, bool at_aos);
    std::string vfo_name(const corvane::TrackedObject &obj, uint64_t frequency);
};
