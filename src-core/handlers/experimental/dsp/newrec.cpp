/*
 * Drives a receive chain from an immediate-mode panel without holding up the drawing thread. A
 * click queues a lambda; the task queue later rewires the splitter or starts and stops blocks, and
 * a lambda that throws leaves its text for a later frame to show. Spectra come back through the
 * on_fft callback into a buffer that the plot draws under its own lock. The error text and the
 * device's output stream, used by both sides, sit behind state_mtx, while failed starts travel
 * through atomic flags that drawMenu takes back.
 */
#include "handlers/experimental/dsp/newrec.h"

#include "common/dsp/io/recording_names.h"
#include "core/error_text.h"
#include "core/logger.h"
#include "core/resources.h"
#include "dsp/displays/const_disp.h"
#include "dsp/displays/level_helper.h"
#include "dsp/fft/fft_pan.h"
#include "dsp/io/iq_sink.h"
#include "dsp/path/splitter.h"
#include "handlers/experimental/dsp/device_combo.h"
#include "image/colormaps.h"
#include "widgets/stepped_slider.h"
#include "widgets/style.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace corvane::handlers
{
    namespace
    {
        constexpr int FFT_SIZE = 65536;
        constexpr int FFT_RATE = 30;
    } // namespace

    NewRecHandler::NewRecHandler()
    {
        device_list = ndsp::getDeviceList(ndsp::DeviceBlock::MODE_RX);
        splitter = std::make_shared<ndsp::SplitterBlock<complex_t>>();
        fft = std::make_shared<ndsp::FFTPanBlock>();
        fft->set_input(splitter->add_output("main_fft", true), 0);
        fft->set_cfg("avg_num", 1.0);

        // The plot is handed spectrum.data(), so the vector needs its full size before the next
        // line and must not be resized later, or the plot would draw freed memory.
        spectrum.assign(FFT_SIZE, -200.0f);
        fft_plot = std::make_shared<widgets::FFTPlot>(spectrum.data(), FFT_SIZE, -90, -50, 10);
        waterfall_plot = std::make_shared<widgets::WaterfallPlot>(FFT_SIZE, 2000);
        waterfall_plot->set_rate(FFT_RATE, 20);
        try
        {
            waterfall_plot->set_palette(colormaps::loadMap(resources::getResourcePath("waterfall/classic.json")), true);
        }
        catch (std::exception &e)
        {
            logger->error("Could not load the waterfall colour map: %s", e.what()); // the plot falls back on its own
        }
        // The plot reads a copy taken under its lock, never the block's buffer being written.
        fft->on_fft = [this](float *values, int n) {
            {
                std::lock_guard<std::mutex> lock(fft_plot->mtx);
                // Clamped because the buffer ends at FFT_SIZE: a spectrum of 131072 values would
                // copy its first 65536, while one of 1024 copies them all and shortens the plot to
                // 1024.
                const int count = std::min(n, FFT_SIZE);
                std::memcpy(spectrum.data(), values, sizeof(float) * count);
                fft_plot->spectrum_size = count;
                fft_plot->spectrum_version++;
            }
            // The waterfall was built for rows of FFT_SIZE values, so a spectrum of another length
            // reaches the plot but is not pushed here.
            if (n == FFT_SIZE)
                waterfall_plot->push_fft(values);
        };

        constellation = std::make_shared<ndsp::ConstellationDisplayBlock>();
        level_display = std::make_shared<ndsp::LevelHelperDisplayBlock>();
        iq_sink = std::make_shared<ndsp::IQSinkBlock>();
    }

    NewRecHandler::~NewRecHandler()
    {
        // Whatever the clicks left running is stopped after the queued actions, in the same
        // order the buttons would.
        queue([this]() {
            if (show_constellation)
                detach("tmp_const", *constellation);
            if (show_level)
                detach("tmp_level", *level_display);
            if (is_recording)
                detach("tmp_record", *iq_sink);
            if (is_started)
                stopChain();
        });
        // The lambda above works on this object's members, so the destructor may not return before
        // it has run.
        wait_for_actions();
    }

    void NewRecHandler::queue(std::function<void()> action)
    {
        // Counted before the push, so there is no moment in which an action waits while the device
        // combo in drawMenu still sees 0 and allows a change.
        pending_actions++;
        task_queue.push([this, action = std::move(action)]() {
            try
            {
                action();
                setError(""); // what is shown is the last action's outcome
            }
            catch (std::exception &e)
            {
                setError(e.what());
                logger->error("%s", e.what());
            }
            // Reached after success and after a caught std::exception alike, once the action is
            // done with the device.
            pending_actions--;
        });
    }

    void NewRecHandler::wait_for_actions() { task_queue.wait(); }

    void NewRecHandler::setError(const std::string &text)
    {
        // Errors carry where they were raised for the log; the panel says what happened.
        const std::string shown = withoutSourcePosition(text);
        std::lock_guard<std::mutex> lock(state_mtx);
        error = shown;
    }

    std::string NewRecHandler::last_error()
    {
        std::lock_guard<std::mutex> lock(state_mtx);
        return error;
    }

    // Rebuilds the settings editor from what the device reports now. The device must be set; each
    // caller has just created or used it.
    void NewRecHandler::refreshDeviceEditor()
    {
        device_options.clear();
        device_options.add_options(device->get_cfg_list());
        device_options.set_values(device->get_cfg());
    }

    // Adds a named output to the splitter and starts the block on it. The name is what links the
    // two calls: detach must be given the same one, such as "tmp_const".
    void NewRecHandler::attach(const std::string &output, ndsp::Block &block)
    {
        block.set_input(splitter->add_output(output, false), 0);
        block.start();
    }

    // Takes the output from the splitter first and stops the block second, so the splitter is no
    // longer feeding a block that is going away.
    void NewRecHandler::detach(const std::string &output, ndsp::Block &block)
    {
        splitter->del_output(output, true);
        block.stop(false, false);
    }

    // Wires the chain from the device to the spectrum, then starts the device before the rest:
    // when it throws, neither the splitter nor the spectrum block has been started and there is
    // nothing to stop.
    void NewRecHandler::startChain()
    {
        const double samplerate = device->getSamplerate(0, false);
        fft->set_fft_settings(FFT_SIZE, (uint64_t)samplerate, FFT_RATE);
        fft->set_cfg("avg_num", 1.0);
        ndsp::BlockIO out = device->get_output(0, 100);
        splitter->set_input(out, 0);
        try
        {
            device->start();
        }
        catch (...)
        {
            start_failed = true; // nothing runs yet
            throw;
        }
        {
            // Published only once the device runs, so the fill gauge in drawMenu does not read the
            // queue of a failed start.
            std::lock_guard<std::mutex> lock(state_mtx);
            device_output = out.stream;
        }
        splitter->start();
        fft->start();
        refreshDeviceEditor();
    }

    void NewRecHandler::stopChain()
    {
        // The device ends its output; the splitter passes that on to the spectrum only.
        device->stop(true, false);
        splitter->stop(false, false);
        fft->stop(false, false);
        {
            std::lock_guard<std::mutex> lock(state_mtx);
            device_output.reset();
        }
        refreshDeviceEditor();
    }

    // Reads the sample rate and frequency when the action runs, not at the click. A failure
    // anywhere, from finding the folder to starting the sink, sets recording_failed and is
    // rethrown for queue to show and log.
    void NewRecHandler::startRecording()
    {
        try
        {
            const std::string folder = configuredOutputFolder("recording_path");
            iq_sink->setup_autogen(folder, device->getSamplerate(0, false), device->getFrequency(0, false), record_type);
            iq_sink->set_input(splitter->add_output("tmp_record", false), 0);
            // The splitter output exists by now, so from here on a failure has wiring to undo,
            // hence the inner try.
            try
            {
                iq_sink->start();
            }
            catch (...)
            {
                splitter->del_output("tmp_record", false); // no file: nothing may wait on it
                throw;
            }
        }
        catch (...)
        {
            recording_failed = true;
            throw;
        }
    }

    void NewRecHandler::drawMenu()
    {
        // exchange reads and clears in one step, so a failure set by the task queue cannot slip in
        // between and be lost. It comes first so that the controls of this frame already show the
        // corrected state.
        if (start_failed.exchange(false))
            is_started = false;
        if (recording_failed.exchange(false))
            is_recording = false;

        if (ImGui::CollapsingHeader("Device", ImGuiTreeNodeFlags_DefaultOpen))
        {
            // Another device only while nothing queued may still use the current one.
            if (drawDeviceCombo(device_list, current_device, is_started || pending_actions > 0))
            {
                try
                {
                    device = ndsp::getDeviceInstanceFromInfo(current_device, ndsp::DeviceBlock::MODE_RX);
                    refreshDeviceEditor();
                    setError("");
                }
                catch (std::exception &e)
                {
                    device.reset();
                    device_options.clear();
                    setError(e.what());
                    logger->error("Could not open %s: %s", current_device.name.c_str(), e.what());
                }
            }

            nlohmann::json edits = device_options.draw();
            if (device && !edits.empty())
            {
                try
                {
                    logger->trace("\n%s\n", edits.dump(4).c_str());
                    // After a positive result the option list is rebuilt; otherwise it stays. The
                    // values are read back in either case, so the editor shows what the device
                    // holds, not what was entered.
                    if (device->set_cfg(edits) > 0)
                    {
                        device_options.clear();
                        nlohmann::ordered_json list = device->get_cfg_list();
                        logger->trace("\n%s\n", list.dump(4).c_str());
                        device_options.add_options(list);
                    }
                    device_options.set_values(device->get_cfg());
                }
                catch (std::exception &e)
                {
                    setError(e.what());
                    logger->error("Could not apply the device settings: %s", e.what());
                }
            }
        }

        ImGui::Separator();
        drawStartStop(is_started, device != nullptr, [this]() { queue([this]() { startChain(); }); }, [this]() { queue([this]() { stopChain(); }); });

        ImGui::Separator();
        widgets::SteppedSliderFloat("FFT Max", &fft_plot->scale_max, -160, 150, 1, "%.3f");
        widgets::SteppedSliderFloat("FFT Min", &fft_plot->scale_min, -160, 150, 1, "%.3f");
        widgets::followSpectrumRange(*fft_plot, *waterfall_plot);

        ImGui::Separator();
        constellation->widget.draw();
        if (show_constellation)
        {
            if (ImGui::Button("Del Const"))
            {
                // Clicking Add and then Del before the first action ran leaves attach and detach
                // queued in that order, so the block ends up detached.
                queue([this]() { detach("tmp_const", *constellation); });
                show_constellation = false;
            }
        }
        else if (ImGui::Button("Add Const"))
        {
            queue([this]() { attach("tmp_const", *constellation); });
            show_constellation = true;
        }

        level_display->draw(ImVec2(0, 0));
        if (show_level)
        {
            if (ImGui::Button("Del Level"))
            {
                queue([this]() { detach("tmp_level", *level_display); });
                show_level = false;
            }
        }
        else if (ImGui::Button("Add Level"))
        {
            queue([this]() { attach("tmp_level", *level_display); });
            show_level = true;
        }

        // Stays 0 while stopped. is_started can be true before startChain has stored the stream,
        // hence the null test. The divisor is the same 100 that startChain passes to get_output:
        // 25 waiting entries draw as 0.25.
        float usage = 0;
        if (is_started)
        {
            std::lock_guard<std::mutex> lock(state_mtx);
            if (device_output)
                usage = (float)device_output->filled_queue.size_approx() / 100.0f;
        }
        ImGui::ProgressBar(usage, ImVec2(ImGui::GetContentRegionAvail().x, 0));

        // startRecording reads record_type when its action runs, so the combo is locked while
        // is_recording holds to keep the chosen format until then.
        if (!is_started || is_recording)
            style::beginDisabled();
        record_type.draw_combo("Format");
        if (!is_started || is_recording)
            style::endDisabled();

        // Only is_started decides here: a click below flips is_recording, and a test on that would
        // leave beginDisabled and endDisabled unpaired.
        if (!is_started)
            style::beginDisabled();
        if (is_recording)
        {
            ImGui::Text("Size : %lu", (unsigned long)iq_sink->bytes_written.load());
            if (ImGui::Button("Rec Stop"))
            {
                queue([this]() { detach("tmp_record", *iq_sink); });
                is_recording = false;
            }
        }
        else if (ImGui::Button("Rec Start"))
        {
            queue([this]() { startRecording(); });
            is_recording = true;
        }
        if (!is_started)
            style::endDisabled();

        const std::string problem = last_error();
        if (!problem.empty())
            ImGui::TextColored(style::theme.red, "%s", problem.c_str());
    }

    void NewRecHandler::drawContents(ImVec2 size)
    {
        // The spectrum over the top 30 %, the waterfall right under it.
        ImGui::BeginChild("RecorderFFT", size, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        fft_plot->draw(ImVec2(size.x, 0.3f * size.y));
        // At a height of 600 with a spacing of 4 the plot gets 180 and the waterfall 416, which
        // fill 600 with the gap. In a very low window the subtraction can fall below zero, so at
        // least 1 is kept.
        waterfall_plot->draw(ImVec2(size.x, std::max(1.0f, 0.7f * size.y - spacing)), true);
        ImGui::EndChild();
    }
} // namespace corvane::handlers
