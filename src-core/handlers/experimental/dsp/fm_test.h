#pragma once

// An FM loop through a radio that can both transmit and receive: audio from a plugin's
// source is frequency-modulated and sent to the device while the T key is held
// (push-to-talk), and the device's received signal is demodulated and played on a plugin's
// audio sink. Start and stop run in click order on the panel's own task queue.

#include "core/task_queue.h"
#include "dsp/block.h"
#include "dsp/device/dev.h"
#include "handlers/handler.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace corvane::ndsp
{
    template <typename T>
    class RationalResamplerBlock;
    class VCOBlock;
    template <typename T>
    class BlankerBlock;
    template <typename T>
    class AGCBlock;
    class QuadratureDemodBlock;
    class OptDisplayerWarper;
} // namespace corvane::ndsp

namespace corvane::handlers
{
    class FMTestHandler : public Handler
    {
    public:
        TaskQueue task_queue;
        bool is_started = false;
        ndsp::DeviceInfo current_device;
        std::vector<ndsp::DeviceInfo> device_list;
        std::shared_ptr<ndsp::DeviceBlock> device;
        std::shared_ptr<ndsp::OptDisplayerWarper> device_editor;
        std::shared_ptr<ndsp::Block> audio_source;
        std::shared_ptr<ndsp::RationalResamplerBlock<float>> tx_resampler;
        std::shared_ptr<ndsp::VCOBlock> vco;
        std::shared_ptr<ndsp::BlankerBlock<complex_t>> blanker;
        std::shared_ptr<ndsp::AGCBlock<complex_t>> agc;
        std::shared_ptr<ndsp::RationalResamplerBlock<complex_t>> rx_resampler;
        std::shared_ptr<ndsp::QuadratureDemodBlock> quad_demod;
        std::shared_ptr<ndsp::Block> audio_sink;

    public:
        // Throws "Couldn't get block ..." when no plugin offers the audio blocks.
        FMTestHandler();
        // Runs the queued actions and stops a running chain before the blocks go.
        ~FMTestHandler() override;

        void drawMenu() override;
        void drawContents(ImVec2) override {}
        std::string getName() override { return "FM Test"; }
        std::string getID() override { return "fm_test_handler"; }

        // Waits until every action queued before the call has run.
        void wait_for_actions();

    private:
        std::atomic<int> pending_actions{0};
        // Set when the device refused to start (nothing runs then): Start comes back.
        std::atomic<bool> start_failed{false};
        void queue(std::function<void()> action);
        void startChain();
        void stopChain();
    };
} // namespace corvane::handlers
