/*
 * Draws a recorder's control panel and keeps it in step with a backend that it knows only through
 * keys and stream events. A user action becomes a queued job that writes a key, and refresh()
 * travels the other way, reading keys into mirrored fields that the draw methods copy under
 * mirror_mtx. Stream events skip the queue: meters land in atomics, spectra go straight into the
 * panel's buffer, and "upd" only raises a flag that the next drawMenu() turns into a refresh job.
 * Teardown has to cut the event stream first and then drain the jobs, because both write to the
 * panel's fields.
 */
#include "handlers/experimental/decoupled/rec_frontend.h"

#include "core/logger.h"
#include "core/resources.h"
#include "image/colormaps.h"
#include "widgets/menu_tooltip.h"
#include "widgets/stepped_slider.h"
#include "widgets/style.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace corvane::handlers
{
    RemoteHandlerHandler::RemoteHandlerHandler(std::shared_ptr<RemoteHandlerBackend> b) : backend(std::move(b))
    {
        // Until stream_open is set, events are dropped, not kept for later. handle_stream_data is
        // pure virtual here, so letting one through while only this base exists would have no
        // override to run.
        backend->set_stream_callback([this](std::string name, uint8_t *data, size_t length) {
            if (stream_open)
                handle_stream_data(std::move(name), data, length);
        });
    }

    // Derived panels have detached by now, and clearing the callback a second time changes
    // nothing. By this point the override is already gone, so this call alone would come too late
    // for them.
    RemoteHandlerHandler::~RemoteHandlerHandler() { detach_stream(); }

    void RemoteHandlerHandler::detach_stream()
    {
        if (backend)
            backend->set_stream_callback(nullptr);
    }

    void to_json(nlohmann::json &j, const RecFrontendHandler::VFOInfo &v) { j = {{"id", v.id}, {"freq", v.freq}, {"band", v.band}}; }

    // at() throws on a missing member, so one malformed entry fails the conversion of the whole
    // list and refresh() leaves audio_vfos as it was.
    void from_json(const nlohmann::json &j, RecFrontendHandler::VFOInfo &v)
    {
        v.id = j.at("id").get<std::string>();
        v.freq = j.at("freq").get<double>();
        v.band = j.at("band").get<double>();
    }

    RecFrontendHandler::RecFrontendHandler(std::shared_ptr<RemoteHandlerBackend> b) : RemoteHandlerHandler(std::move(b))
    {
        {
            // Gives the panel a valid buffer to draw before the first spectrum arrives. The panel
            // holds a raw pointer into fft_values, so whatever resizes that vector must set the
            // pointer again. Eight values is also the smallest spectrum handle_stream_data accepts
            // (32 bytes / 4).
            std::lock_guard<std::mutex> lock(fft_panel.fft_mutex);
            fft_panel.fft_buffer = fft_values.data();
            fft_panel.fft_size = 8;
        }
        fft_panel.set_waterfall_rate(30, 20);
        try
        {
            fft_panel.set_waterfall_palette(colormaps::loadMap(resources::getResourcePath("waterfall/classic.json")), true);
        }
        catch (std::exception &e)
        {
            logger->error("Could not load the waterfall colour map: %s", e.what()); // the panel falls back on its own
        }

        // Both run on the UI thread during a drag, with the spectrum lock held: log and queue.
        fft_panel.band_callback = [this](widgets::FFTWaterfallWidget::VFO vfo) {
            logger->critical("BAND %s %f", vfo.id.c_str(), vfo.bandwidth);
            // The job runs after this callback has returned, so it takes its own copies of the VFO
            // and of the backend pointer.
            queue([b = backend, vfo]() { b->set_cfg("set_audio_vfo_bw", {{"id", vfo.id}, {"b", vfo.bandwidth}}); });
        };
        fft_panel.freq_callback = [this](widgets::FFTWaterfallWidget::VFO vfo) {
            logger->critical("FREQ %s %f", vfo.id.c_str(), vfo.freq);
            queue([b = backend, vfo]() { b->set_cfg("set_audio_vfo_freq", {{"id", vfo.id}, {"f", vfo.freq}}); });
        };
        open_stream();
    }

    RecFrontendHandler::~RecFrontendHandler()
    {
        // No more events, then no more jobs, before the fields they write go away.
        detach_stream();
        // Members are destroyed in reverse order of declaration, and the spectrum panel and most
        // mirrored fields are declared after jobs. Without this wait they would be gone while a
        // job could still be writing to them.
        wait_for_jobs();
    }

    void RecFrontendHandler::queue(std::function<void()> job)
    {
        jobs.push([this, job = std::move(job)]() {
            std::lock_guard<std::mutex> lock(job_mutex);
            job();
        });
    }

    void RecFrontendHandler::wait_for_jobs() { jobs.wait(); }

    // Runs inside a job, since it calls the backend. The options are defined before their values
    // are set, so that each value has an option to go to.
    void RecFrontendHandler::reloadDeviceOptions()
    {
        device_options.clear();
        device_options.add_options(backend->get_cfg("dev/list"));
        device_options.set_values(backend->get_cfg("dev/cfg"));
    }

    // Each group of keys is read into locals first and stored under the lock afterwards, so
    // mirror_mtx is not held during a backend call and a failure leaves no half-written group. If
    // "fft/rate" throws, for example, the new device list stays, while size, rate and averaging
    // all keep their old values.
    void RecFrontendHandler::refresh()
    {
        // Stops at the first key that cannot be read or converted: what came before stays.
        auto devices = backend->get_cfg("available_devices").get<std::vector<ndsp::DeviceInfo>>();
        {
            std::lock_guard<std::mutex> lock(mirror_mtx);
            available_devices = std::move(devices);
        }
        nlohmann::json current = backend->get_cfg("current_device");
        // contains() is false for anything but an object, so a null answer also ends here, with an
        // error that names the missing key.
        for (const char *key : {"type", "name", "cfg", "params"})
            if (!current.contains(key))
                throw std::runtime_error(std::string("current device without \"") + key + "\"");
        {
            std::lock_guard<std::mutex> lock(mirror_mtx);
            current_device = current.get<ndsp::DeviceInfo>();
        }
        reloadDeviceOptions();

        const int size = backend->get_cfg("fft/size").get<int>();
        const int rate = backend->get_cfg("fft/rate").get<int>();
        const int avg = backend->get_cfg("fft/avg_num").get<int>();
        {
            std::lock_guard<std::mutex> lock(mirror_mtx);
            fft_size_input = size;
            fft_rate_input = rate;
            fft_avg_num_input = avg;
        }

        const bool is_started = backend->get_cfg("started").get<bool>();
        {
            std::lock_guard<std::mutex> lock(mirror_mtx);
            started = is_started;
        }
        nlohmann::json usage = backend->get_cfg("buffer_usage");
        // The fill may also come as a boolean: true shows a full bar, false an empty one.
        buffer_usage = usage.is_boolean() ? (usage.get<bool>() ? 1.0f : 0.0f) : usage.get<float>();
        const bool is_recording = backend->get_cfg("recording").get<bool>();
        {
            std::lock_guard<std::mutex> lock(mirror_mtx);
            recording = is_recording;
        }
        rec_size = backend->get_cfg("rec_size").get<uint64_t>();

        const double frequency = backend->get_cfg("frequency").get<double>();
        const double bandwidth = backend->get_cfg("bandwidth").get<double>();
        {
            // Both values are stored under one lock, so drawContents() never pairs a new centre
            // with an old span.
            std::lock_guard<std::mutex> lock(mirror_mtx);
            backend_frequency = frequency;
            backend_bandwidth = bandwidth;
            frequency_read = true;
        }

        auto vfos = backend->get_cfg("avfos").get<std::vector<VFOInfo>>();
        std::lock_guard<std::mutex> lock(mirror_mtx);
        audio_vfos = std::move(vfos);
        vfos_changed = true;
    }

    void RecFrontendHandler::handle_stream_data(std::string name, uint8_t *data, size_t length)
    {
        // Only a flag, so several "upd" events between two menu draws collapse into one refresh.
        if (name == "upd")
            refresh_wanted = true;
        else if (name == "rec_size" && length == 8)
        {
            uint64_t v;
            std::memcpy(&v, data, 8);
            rec_size = v;
        }
        else if (name == "buffer_usage" && length == 4)
        {
            float v;
            std::memcpy(&v, data, 4);
            buffer_usage = v;
        }
        else if (name == "fft" && length >= 32)
        {
            // A trailing partial value is dropped.
            const size_t n = length / 4;
            // Held until the waterfall has taken its line: push_waterfall_fft reads fft_values
            // after fft_mutex is released, and a second event could otherwise resize or overwrite
            // the vector under it.
            std::lock_guard<std::mutex> stream_lock(stream_fft_mtx);
            {
                std::lock_guard<std::mutex> lock(fft_panel.fft_mutex);
                if (length != last_fft_bytes)
                {
                    // A resize may move the storage, so pointer and size are replaced together
                    // under fft_mutex. last_fft_bytes starts at 0, so the first spectrum passes
                    // through here even if it has just 8 values.
                    fft_values.resize(n);
                    fft_panel.fft_buffer = fft_values.data();
                    fft_panel.fft_size = (int)n;
                    last_fft_bytes = length;
                }
                std::memcpy(fft_values.data(), data, n * 4);
            }
            fft_panel.push_waterfall_fft(fft_values.data(), (int)n);
        }
    }

    // The waterfall limits double as the last valid pair. With -120 and -30 in force, dragging the
    // minimum to -20 puts it above the maximum, and both sliders return to -120 and -30. Equal
    // limits are accepted.
    void RecFrontendHandler::applyRangeRule()
    {
        if (fft_panel.fft_min > fft_panel.fft_max)
        {
            fft_panel.fft_min = fft_panel.waterfall_min;
            fft_panel.fft_max = fft_panel.waterfall_max;
        }
        else
        {
            fft_panel.waterfall_min = fft_panel.fft_min;
            fft_panel.waterfall_max = fft_panel.fft_max;
        }
    }

    void RecFrontendHandler::drawMenu()
    {
        // The flag is cleared before the job reads anything, so an "upd" arriving during the
        // refresh raises it again and leads to another one. It starts out true, which makes the
        // first menu draw load the initial state.
        if (refresh_wanted.exchange(false))
            queue([this]() { refresh(); });

        bool is_started, is_recording;
        int size_in, rate_in, avg_in;
        {
            // The frame works on copies: the boxes below lock mirror_mtx again, which would
            // deadlock if it were still held here.
            std::lock_guard<std::mutex> lock(mirror_mtx);
            is_started = started;
            is_recording = recording;
            size_in = fft_size_input;
            rate_in = fft_rate_input;
            avg_in = fft_avg_num_input;
        }

        if (ImGui::CollapsingHeader("Source", ImGuiTreeNodeFlags_DefaultOpen))
        {
            if (ImGui::Button("Add Audio"))
                queue([this]() { backend->set_cfg("add_audio", 0); });
            nlohmann::json edits = device_options.draw();
            // An accepted write is followed by a fresh read of the options in the same job, so no
            // other job can come between the two.
            if (!edits.empty())
                queue([this, edits]() {
                    if (backend->set_cfg("dev/cfg", edits) > 0)
                        reloadDeviceOptions();
                });
        }

        if (ImGui::CollapsingHeader("FFT", ImGuiTreeNodeFlags_DefaultOpen))
        {
            widgets::SteppedSliderFloat("FFT Max", &fft_panel.fft_max, -160, 150, 1, "%.3f");
            widgets::SteppedSliderFloat("FFT Min", &fft_panel.fft_min, -160, 150, 1, "%.3f");
            ImGui::Checkbox("Show Waterfall", &show_waterfall);
            applyRangeRule();

            // Each box writes its key with the value it holds when the job runs.
            auto box = [&](const char *label, int &shown, int RecFrontendHandler::*field, const char *key) {
                if (ImGui::InputInt(label, &shown, 1, 100))
                {
                    {
                        // The edit goes into the mirror at once, otherwise the next frame would
                        // copy the old number back into the box. Three quick steps from 30 to 33
                        // queue three jobs, and each may already write 33.
                        std::lock_guard<std::mutex> lock(mirror_mtx);
                        this->*field = shown;
                    }
                    queue([this, field, key]() {
                        int value;
                        {
                            std::lock_guard<std::mutex> lock(mirror_mtx);
                            value = this->*field;
                        }
                        backend->set_cfg(key, value);
                    });
                }
            };
            box("Size##fftsize", size_in, &RecFrontendHandler::fft_size_input, "fft/size");
            box("Rate##fftrate", rate_in, &RecFrontendHandler::fft_rate_input, "fft/rate");
            box("Avg Num##fftavg", avg_in, &RecFrontendHandler::fft_avg_num_input, "fft/avg_num");
        }

        if (ImGui::CollapsingHeader("Recording", ImGuiTreeNodeFlags_DefaultOpen))
        {
            if (!is_started)
                style::beginDisabled();
            // This inner disabled scope covers only the format choice and closes before the
            // buttons, so "Rec Stop" stays usable. Begin and end test the same local copies, so
            // they pair up even if a job changes the mirror during the draw.
            if (is_recording)
                style::beginDisabled();
            if (rec_format.draw_combo("Format"))
                queue([this, name = (std::string)rec_format]() { backend->set_cfg("rec_type", name); });
            if (is_recording)
                style::endDisabled();
            // A click does not flip this state: the button changes only once refresh() has read
            // "recording" back.
            if (is_recording)
            {
                ImGui::Text("Size : %lu", (unsigned long)rec_size.load());
                if (ImGui::Button("Rec Stop"))
                    queue([this]() { backend->set_cfg("recording", false); });
            }
            else if (ImGui::Button("Rec Start"))
                queue([this]() { backend->set_cfg("recording", true); });
            if (!is_started)
                style::endDisabled();
        }
    }

    void RecFrontendHandler::drawMenuBar()
    {
        std::vector<ndsp::DeviceInfo> devices;
        std::string current_name;
        bool is_started;
        {
            std::lock_guard<std::mutex> lock(mirror_mtx);
            devices = available_devices;
            current_name = current_device.name;
            is_started = started;
        }

        // Closed while the source runs, since the backend opens a device or lists them again only
        // when stopped.
        if (ImGui::BeginMenu("D", !is_started))
        {
            for (const ndsp::DeviceInfo &device : devices)
                if (ImGui::MenuItem(device.name.c_str(), nullptr, device.name == current_name))
                    queue([this, device]() {
                        // The options belong to the chosen device, so they are reloaded after the
                        // write in the same job. The tick in the menu follows current_device,
                        // which only refresh() replaces.
                        backend->set_cfg("current_device", nlohmann::json(device));
                        reloadDeviceOptions();
                    });
            ImGui::Separator();
            if (ImGui::MenuItem("Refresh"))
                queue([this]() { backend->set_cfg("refresh", true); });
            ImGui::EndMenu();
        }

        // Font Awesome's stop and play symbols.
        if (is_started)
        {
            if (widgets::MenuItemTooltip("\xef\x81\x8d", "Stop source"))
                queue([this]() { backend->set_cfg("started", false); });
        }
        else if (widgets::MenuItemTooltip("\xef\x81\x8b", "Start source"))
            queue([this]() { backend->set_cfg("started", true); });

        ImGui::Spacing();
        // ImGui gives zero and negative widths a special meaning, so the width is kept at 1 or
        // more. The height of 0 asks for the default.
        ImGui::ProgressBar(buffer_usage.load(), ImVec2(std::max(1.0f, ImGui::GetContentRegionAvail().x), 0));
    }

    void RecFrontendHandler::drawContents(ImVec2 size)
    {
        {
            std::lock_guard<std::mutex> lock(mirror_mtx);
            if (frequency_read)
            {
                // Applied on every draw, but not before the first successful read; until then the
                // panel keeps its own centre and span.
                fft_panel.center_frequency = backend_frequency;
                fft_panel.frequency_span = backend_bandwidth;
            }
            // Never in the middle of a drag: the user's VFO is driven locally until released.
            if (vfos_changed && !fft_panel.freq_drag_active && !fft_panel.band_drag_active)
            {
                // A list that arrives during a drag is not lost: vfos_changed stays set and the
                // first draw after the release takes it. A band of 0 is handed over as -1, while
                // 200000 passes unchanged.
                fft_panel.vfos.clear();
                for (const VFOInfo &v : audio_vfos)
                    fft_panel.vfos.push_back({v.id, v.freq, v.band == 0 ? -1 : v.band, true, true, false, false});
                vfos_changed = false;
            }
        }

        ImGui::BeginChild("RecorderFFT", size, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        // Drawn after mirror_mtx is released, so a long draw does not hold up the job thread.
        fft_panel.draw(size, show_waterfall);
        ImGui::EndChild();
    }
} // namespace corvane::handlers
