#pragma once

// The recorder: the explorer panel that drives one live radio source. It picks a source from
// the source registry, tunes it, shows its spectrum and waterfall, records baseband, runs a
// live pipeline on the stream, runs extra VFOs and hosts the tracking widget, whose pass
// callbacks steer all of that unattended.
//
// Chain: source -> [decimator] -> splitter -> main output: spectrum (fft) -> plot + waterfall
//                                          -> "record": file_sink
//                                          -> "live": live pipeline on ui_thread_pool
//                                          -> one shifted output per VFO
//
// Threads: the user-interface thread draws it and runs its buttons; the scheduler's thread
// runs the pass callbacks, which start and stop the device, recording, processing and VFOs;
// a worker of ui_thread_pool runs a stop of processing asked from the panel; each block has
// its own thread. No lock covers the whole recorder: `live_pipeline_mtx` guards the live
// pipeline, `vfos_mtx` the VFO list and the spectrum's markers; the flags are atomic.
//
// State kept between runs, in the user database: "recorder_sdr_settings" (per source, by
// stop()) and "recorder_state" (display and recording preferences, by the destructor).

#include "common/dsp/baseband_type.h"
#include "common/dsp/complex.h"
#include "common/dsp_source_sink/dsp_sample_source.h"
#include "handlers/handler.h"
#include "image/colormaps.h"
#include "pipeline/live_vfo.h"
#include "pipeline/pipeline_selector.h"
#include "tracking/tracking_records.h"
#include "widgets/timed_message.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dsp
{
    class SplitterBlock;
    class FFTPanBlock;
    class FileSinkBlock;
    template <typename T>
    class SmartResamplerBlock;
} // namespace dsp

namespace corvane
{
    namespace pipeline
    {
        class LivePipeline;
    }
    namespace widgets
    {
        class FFTPlot;
        class WaterfallPlot;
        class ConstellationViewer;
    } // namespace widgets

    class TrackingWidget;

    class RecorderApplication : public handlers::Handler
    {
    public:
        using VFOInfo = pipeline::VfoInfo;

    protected:
        uint64_t frequency_hz = 100000000;
        bool show_waterfall = true;
        std::atomic<bool> is_started{false};
        std::atomic<bool> is_recording{false};
        std::atomic<bool> is_processing{false};
        std::atomic<bool> is_stopping_processing{false};
        std::atomic<bool> is_closing{false};

        double xconverter_frequency = 0; // MHz, 0: no converter in front of the device

        int selected_fft_size = 0;
        std::vector<int> fft_sizes = {524288, 262144, 131072, 65536, 32768, 16384, 8192, 4096, 2048, 1024};
        int fft_size = 8192;
        int fft_rate = 120;
        int waterfall_rate = 60;
        std::vector<colormaps::Map> palettes;
        std::string palettes_str;
        int selected_palette = 0;

        float waterfall_ratio = 0.7f;
        float panel_ratio = 0.2f;

        std::string recording_path;
        std::string recording_file;
        dsp::BasebandType baseband_format{dsp::BasebandType::CF_32, 8};

        widgets::TimedMessage sdr_error;
        widgets::TimedMessage processing_error;
        widgets::TimedMessage recording_error;

        std::shared_ptr<dsp::DSPSampleSource> source_ptr;
        std::shared_ptr<dsp::SmartResamplerBlock<complex_t>> decimator;
        bool decimator_running = false;
        std::shared_ptr<dsp::SplitterBlock> splitter;
        std::shared_ptr<dsp::FFTPanBlock> fft;
        std::shared_ptr<dsp::FileSinkBlock> file_sink;
        // What the spectrum plot draws: the FFT block's averages, copied under the plot's lock
        // (the block reallocates its own when the size changes).
        std::vector<float> spectrum;
        std::shared_ptr<widgets::FFTPlot> fft_plot;
        std::shared_ptr<widgets::WaterfallPlot> waterfall_plot;

        std::vector<dsp::SourceDescriptor> sources;
        int sdr_select_id = -1;
        std::string sdr_select_string;

        bool floating_windows = false;
        int remaining_disk_space_time = 300;
        uint64_t disk_free_space = 0;
        bool low_space_warned = false;

        bool automated_live_output_dir = false;
        PipelineUISelector pipeline_selector{true};
        std::unique_ptr<pipeline::LivePipeline> live_pipeline;
        std::mutex live_pipeline_mtx;
        // The pipeline the live run started with: its offline steps finish that run, whatever
        // the selector shows by the time it stops.
        pipeline::Pipeline processing_pipeline;
        std::string pipeline_output_dir;
        nlohmann::json pipeline_params;
        int selected_frequency_preset = 0;

        std::atomic<uint64_t> current_samplerate{1000000};
        int current_decimation = 1;

        std::shared_ptr<TrackingWidget> tracking_widget;
        bool autotrack_engaged = false;
        std::unique_ptr<widgets::ConstellationViewer> debug_constellation;

        std::mutex vfos_mtx;
        std::vector<VFOInfo> vfo_list;

        std::vector<uint64_t> event_handler_ids;

    public:
        // settings: null (added from the menu), or the command line's object with any of
        // "samplerate", "start_recorder_device" and "engage_autotrack"; the whole object also
        // goes to the source's settings. Configuration errors and source errors propagate;
        // an unusable stored state is reported and the defaults are kept.
        explicit RecorderApplication(nlohmann::json settings);
        // Saves the state, removes the VFOs, stops processing, recording and the device.
        ~RecorderApplication();
        RecorderApplication(const RecorderApplication &) = delete;
        RecorderApplication &operator=(const RecorderApplication &) = delete;

        std::string getID() override { return "recorder"; }
        std::string getName() override;
        void drawMenu() override;
        void drawContents(ImVec2 size) override;

        // Tunes: the device gets |frequency - converter offset|, the spectrum follows.
        void set_frequency(uint64_t frequency);

        // The device chain. A failed start is shown under its button and undone.
        void start();
        void stop();
        void try_load_sdr_settings();

        // Recording into the configured folder; a file that cannot be made is shown in red
        // under the Recording section and nothing is recorded.
        void load_rec_path_data();
        void start_recording();
        void stop_recording();

        // Live processing of the selected pipeline on the splitter's "live" output.
        void start_processing();
        void stop_processing();

        nlohmann::json serialize_config();
        // Throws the JSON library's errors on a malformed state (members before the fault are
        // applied); the constructor catches them and restores the defaults.
        void deserialize_config(nlohmann::json state);

        void add_vfo_live(std::string id, std::string name, double freq, pipeline::Pipeline pipeline, nlohmann::json params);
        void add_vfo_reco(std::string id, std::string name, double freq, dsp::BasebandType type, int decimation);
        void del_vfo(std::string id);

        // Makes the tracking widget once and hands it the pass callbacks below.
        void try_init_tracking_widget();
        // What the recorder does at the AOS and the LOS of a tracked pass. A downlink that
        // fails is logged and the others are still served.
        void aos_hook(AutoTrackCfg cfg, SatellitePass pass, TrackedObject obj);
        void los_hook(AutoTrackCfg cfg, SatellitePass pass, TrackedObject obj);

        // The rate the splitter delivers: the device rate over the decimation.
        uint64_t effective_rate() const;

        // For owners and tests.
        bool started() const { return is_started; }
        bool recording() const { return is_recording; }
        bool processing() const { return is_processing; }
        std::string getRecordingFile() const { return recording_file; }
        std::string getPipelineOutputDir() const { return pipeline_output_dir; }
        std::shared_ptr<dsp::DSPSampleSource> getSource() { return source_ptr; }
        PipelineUISelector &getPipelineSelector() { return pipeline_selector; }
        std::vector<VFOInfo> getVfos();
        // The running live pipeline's module statistics (null when none runs).
        nlohmann::json liveStats();
        std::string sdrError() const { return sdr_error.start ? sdr_error.message : ""; }
        std::string processingError() const { return processing_error.start ? processing_error.message : ""; }
        std::string recordingError() const { return recording_error.start ? recording_error.message : ""; }

    private:
        // Chooses sources[index]: made, opened, tuned, its stored settings applied.
        void select_source(int index);
        void refresh_sources();
        // fft_size, fft_rate and waterfall_rate brought to the spectrum block and the plots.
        void apply_fft_settings();
        void register_events();
        // Hands a stopped live run's remaining steps to an offline processing entry.
        void finish_offline(pipeline::Pipeline pipeline, std::string level, std::string input, std::string output_dir, nlohmann::json params);
        // The name of a tracked object's VFOs: its element set's name (or NORAD number) and
        // the frequency.
        std::string vfo_name(const TrackedObject &obj, uint64_t frequency);
        void draw_tracking_section();
        void draw_vfo_section();
        void draw_recording_section();
        void draw_processing_section();
        void draw_source_section(bool started);
        void draw_fft_section();
        // Every section of the panel, its fields as wide as the labels leave room for.
        void draw_menu_sections();
        void draw_module_windows(const std::vector<std::shared_ptr<pipeline::ProcessingModule>> &modules, float width, float height);
    };
} // namespace corvane
