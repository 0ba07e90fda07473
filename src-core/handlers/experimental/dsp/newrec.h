#pragma once

// A recorder on flowgraph blocks in this process, for trying devices out: a device feeds a
// splitter whose main output makes power spectra (plot and waterfall); a constellation view,
// a level meter and an IQ recording can be attached to and detached from the splitter at
// any time, also while the device runs. Start, stop and every rewiring run in click order
// on the panel's own task queue; the flags on screen change in the frame of the click.

#include "core/task_queue.h"
#include "dsp/block.h"
#include "dsp/device/dev.h"
#include "dsp/device/options_displayer.h"
#include "dsp/io/iq_types.h"
#include "handlers/handler.h"
#include "widgets/fft_plot.h"
#include "widgets/waterfall_plot.h"

#include <volk/volk_alloc.hh>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::ndsp
{
    template <typename T>
    class SplitterBlock;
    class FFTPanBlock;
    class ConstellationDisplayBlock;
    class LevelHelperDisplayBlock;
    class IQSinkBlock;
    class DSPStream;
} // namespace corvane::ndsp

namespace corvane::handlers
{
    class NewRecHandler : public Handler
    {
    public:
        bool is_started = false;
        ndsp::DeviceInfo current_device;
        std::vector<ndsp::DeviceInfo> device_list;
        std::shared_ptr<ndsp::DeviceBlock> device;
        ndsp::OptionsDisplayer device_options;
        std::shared_ptr<ndsp::SplitterBlock<complex_t>> splitter;
        std::shared_ptr<ndsp::FFTPanBlock> fft;
        std::shared_ptr<widgets::FFTPlot> fft_plot;
        std::shared_ptr<widgets::WaterfallPlot> waterfall_plot;
        bool show_constellation = false;
        std::shared_ptr<ndsp::ConstellationDisplayBlock> constellation;
        bool show_level = false;
        std::shared_ptr<ndsp::LevelHelperDisplayBlock> level_display;
        bool is_recording = false;
        ndsp::IQType record_type = ndsp::IQType::CF_32;
        std::shared_ptr<ndsp::IQSinkBlock> iq_sink;
        TaskQueue task_queue;

    public:
        NewRecHandler();
        // Runs the queued actions, then stops whatever still runs: a running block may not
        // be destroyed.
        ~NewRecHandler() override;

        void drawMenu() override;
        void drawContents(ImVec2 size) override;
        std::string getName() override { return "NewRec TODOREWORK"; }
        std::string getID() override { return "newrec_test_handler"; }

        // Waits until every action queued before the call has run.
        void wait_for_actions();
        // Why the last action, or opening a device, failed, as the panel shows it (without the
        // source position the log has); empty after one that worked.
        std::string last_error();

    private:
        volk::vector<float> spectrum; // what fft_plot draws: a copy taken under its lock
        std::atomic<int> pending_actions{0};
        // Set by an action that failed before anything ran, so the controls the click switched
        // go back on the next frame instead of showing a failure as success.
        std::atomic<bool> start_failed{false}, recording_failed{false};
        std::mutex state_mtx; // device_output and error
        std::shared_ptr<ndsp::DSPStream> device_output;
        std::string error;

        void queue(std::function<void()> action);
        void refreshDeviceEditor();
        void setError(const std::string &text);
        void attach(const std::string &output, ndsp::Block &block);
        void detach(const std::string &output, ndsp::Block &block);
        void startChain();
        void stopChain();
        void startRecording();
    };
} // namespace corvane::handlers
