#include "handlers/experimental/dsp/fm_test.h"

#include "core/logger.h"
#include "dsp/agc/agc.h"
#include "dsp/device/options_displayer.h"
#include "dsp/resampling/rational_resampler.h"
#include "dsp/utils/blanker.h"
#include "dsp/utils/quadrature_demod.h"
#include "dsp/utils/vco.h"
#include "handlers/experimental/dsp/block_lookup.h"
#include "handlers/experimental/dsp/device_combo.h"
#include "widgets/imgui_compat.h"

#include <nlohmann/json.hpp>


namespace corvane::handlers
{
    FMTestHandler::FMTestHandler()
    {
        device_list = ndsp::getDeviceList(ndsp::DeviceBlock::MODE_RX_TX);

        // Transmit: 48 kHz audio, resampled to 1 MS/s, modulated, gated into the device.
        audio_source = getBlock("portaudio_source_f");
        tx_resampler = std::make_shared<ndsp::RationalResamplerBlock<float>>();
        vco = std::make_shared<ndsp::VCOBlock>("vco_fc");
        blanker = std::make_shared<ndsp::BlankerBlock<complex_t>>();
        audio_source->set_cfg("samplerate", 48000.0);
        tx_resampler->set_cfg("decimation", 48000.0);
        tx_resampler->set_cfg("interpolation", 1000000.0);
        vco->set_cfg("k", 0.05);
        vco->set_cfg("amp", 0.1);
        blanker->set_cfg("blank", true);
        tx_resampler->link(audio_source.get(), 0, 0, 4);
        vco->link(tx_resampler.get(), 0, 0, 4);
        blanker->link(vco.get(), 0, 0, 4);

        // Receive: the device's 1 MS/s, levelled, resampled to 48 kHz, demodulated, played.
        agc = std::make_shared<ndsp::AGCBlock<complex_t>>();
        rx_resampler = std::make_shared<ndsp::RationalResamplerBlock<complex_t>>();
        quad_demod = std::make_shared<ndsp::QuadratureDemodBlock>();
        audio_sink = getBlock("portaudio_sink_f");
        rx_resampler->set_cfg("decimation", 1000000.0);
        rx_resampler->set_cfg("interpolation", 48000.0);
        quad_demod->set_cfg("gain", 5);
        audio_sink->set_cfg("samplerate", 48000.0);
        rx_resampler->link(agc.get(), 0, 0, 4);
        quad_demod->link(rx_resampler.get(), 0, 0, 4);
        audio_sink->link(quad_demod.get(), 0, 0, 4);
    }

    FMTestHandler::~FMTestHandler()
    {
        queue([this]() {
            if (is_started)
                stopChain();
        });
        wait_for_actions();
    }

    void FMTestHandler::queue(std::function<void()> action)
    {
        pending_actions++;
        task_queue.push([this, action = std::move(action)]() {
            try
            {
                action();
            }
            catch (std::exception &e)
            {
                logger->error("FM Test: %s", e.what());
            }
            pending_actions--;
        });
    }

    void FMTestHandler::wait_for_actions() { task_queue.wait(); }

    void FMTestHandler::startChain()
    {
        agc->link(device.get(), 0, 0, 100);
        device->link(blanker.get(), 0, 0, 4);
        // The chain is one line from the microphone through the radio to the speaker; it
        // starts from the speaker's end, so whatever runs when a block fails to start (the
        // radio, or an audio block of a plugin) lies after it. That block's outputs are
        // ended as if it had run out, the blocks after it end in turn, and Stop's own
        // sequence takes everything down: Start comes back with nothing left running.
        const std::vector<ndsp::Block *> from_the_speaker = {audio_sink.get(), quad_demod.get(), rx_resampler.get(), agc.get(), device.get(),
                                                             blanker.get(),    vco.get(),        tx_resampler.get(), audio_source.get()};
        for (ndsp::Block *block : from_the_speaker)
        {
            try
            {
                block->start();
            }
            catch (...)
            {
                start_failed = true;
                for (ndsp::BlockIO &out : block->get_outputs())
                    if (out.stream)
                        out.stream->send_terminator();
                stopChain();
                throw;
            }
        }
        device_editor->update();
    }

    void FMTestHandler::stopChain()
    {
        audio_source->stop(true, false);
        tx_resampler->stop(false, false);
        vco->stop(false, false);
        blanker->stop(false, false);
        device->stop(true, false);
        agc->stop(false, false);
        rx_resampler->stop(false, false);
        quad_demod->stop(false, false);
        audio_sink->stop(false, false);
        device_editor->update();
    }

    void FMTestHandler::drawMenu()
    {
        if (start_failed.exchange(false))
            is_started = false;
        if (ImGui::CollapsingHeader("Device", ImGuiTreeNodeFlags_DefaultOpen))
        {
            // Another device only while nothing queued may still use the current one.
            if (drawDeviceCombo(device_list, current_device, is_started || pending_actions > 0))
            {
                try
                {
                    device = ndsp::getDeviceInstanceFromInfo(current_device, ndsp::DeviceBlock::MODE_RX_TX);
                    device->setSamplerate(0, false, 1000000);
                    device->setSamplerate(0, true, 1000000);
                    device_editor = std::make_shared<ndsp::OptDisplayerWarper>(device);
                }
                catch (std::exception &e)
                {
                    device.reset();
                    device_editor.reset();
                    logger->error("Could not open %s: %s", current_device.name.c_str(), e.what());
                }
            }

            if (device_editor)
            {
                try
                {
                    device_editor->draw();
                }
                catch (std::exception &e)
                {
                    logger->error("Could not apply the device settings: %s", e.what());
                }

                ImGui::Separator();
                drawStartStop(is_started, device != nullptr, [this]() { queue([this]() { startChain(); }); }, [this]() { queue([this]() { stopChain(); }); });
            }
        }

        // Push-to-talk: the device gets zeros unless T is held.
        blanker->set_cfg("blank", !imgui_compat::IsCharKeyDown('T'));
    }
} // namespace corvane::handlers
