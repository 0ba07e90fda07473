#pragma once

// The explorer panel that drives a recorder through a RemoteHandlerBackend and nothing else:
// every user action becomes a key written to the backend, the panel's state mirrors keys
// read back from it, and spectra, buffer fill and recording size arrive as stream events.
// The same panel therefore works on a recorder in this process and on one reached over HTTP.
//
// Threads: the UI thread draws and queues jobs; one job thread does every backend call (so
// the UI never waits on the network); stream events arrive on whatever thread the backend
// emits them and only record what they carry. The mirrored state is guarded by a short lock
// of the panel's own, never held across a backend call.

#include "dsp/device/dev.h"
#include "dsp/device/options_displayer.h"
#include "dsp/io/iq_types.h"
#include "handlers/experimental/decoupled/remote_handler_backend.h"
#include "handlers/handler.h"
#include "widgets/fft_waterfall.h"
#include "core/task_queue.h"

#include <nlohmann/json_fwd.hpp>
#include <volk/volk_alloc.hh>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::handlers
{
    // A panel bound to one backend, which sends it the backend's stream events (a backend
    // feeds exactly one front end: whatever receiver it had is dropped).
    class RemoteHandlerHandler : public Handler
    {
    public:
        std::shared_ptr<RemoteHandlerBackend> backend;

        explicit RemoteHandlerHandler(std::shared_ptr<RemoteHandlerBackend> backend);
        ~RemoteHandlerHandler() override;

        virtual void handle_stream_data(std::string name, uint8_t *data, size_t length) = 0;

    protected:
        // Events reach handle_stream_data only once the derived panel is built: the backend
        // may be emitting from its own threads already. Derived panels call open_stream() at
        // the end of their constructor, and detach_stream() first thing in their destructor
        // (after it returns no event reaches this panel).
        void open_stream() { stream_open = true; }
        void detach_stream();

    private:
        std::atomic<bool> stream_open{false};
    };

    class RecFrontendHandler : public RemoteHandlerHandler
    {
    public:
        struct VFOInfo
        {
            std::string id;
            double freq = 0; // Hz
            double band = 0; // Hz; 0: no bandwidth
        };

        // Guards the mirrored fields below that the job thread replaces and the UI reads.
        std::mutex mirror_mtx;
        std::vector<ndsp::DeviceInfo> available_devices;
        ndsp::DeviceInfo current_device;
        ndsp::OptionsDisplayer device_options; // guards itself

        std::mutex job_mutex; // held by every job for its whole run
        TaskQueue jobs;

        volk::vector<float> fft_values = volk::vector<float>(8, 0.0f);
        widgets::FFTWaterfallWidget fft_panel;

        bool started = false;
        size_t last_fft_bytes = 0;
        int fft_size_input = 0, fft_rate_input = 0, fft_avg_num_input = 0;
        std::atomic<float> buffer_usage{0};
        ndsp::IQType rec_format = ndsp::IQType::CF_32;
        bool recording = false;
        std::atomic<uint64_t> rec_size{0};
        bool show_waterfall = true;
        bool vfos_changed = false;
        std::vector<VFOInfo> audio_vfos;
        std::atomic<bool> refresh_wanted{true};

        // Read back from "frequency" and "bandwidth"; the panel takes them when drawn.
        double backend_frequency = 100e6, backend_bandwidth = 6e6;
        bool frequency_read = false;

    public:
        explicit RecFrontendHandler(std::shared_ptr<RemoteHandlerBackend> backend);
        ~RecFrontendHandler() override;

        void drawMenu() override;
        void drawMenuBar() override;
        void drawContents(ImVec2 size) override;
        std::string getName() override { return "RemoteHandleTest"; }
        std::string getID() override { return "remote_test_handler"; }

        void handle_stream_data(std::string name, uint8_t *data, size_t length) override;

        // Queues one backend job (run in order on the job thread, under job_mutex).
        void queue(std::function<void()> job);
        // Waits until every job queued before the call has run.
        void wait_for_jobs();
        // The full read-back of the backend's state, as the refresh job runs it.
        void refresh();

    private:
        std::mutex stream_fft_mtx; // one spectrum update at a time
        void reloadDeviceOptions();
        void applyRangeRule();
    };

    void to_json(nlohmann::json &j, const RecFrontendHandler::VFOInfo &v);
    void from_json(const nlohmann::json &j, RecFrontendHandler::VFOInfo &v);
} // namespace corvane::handlers
