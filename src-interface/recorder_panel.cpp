// What the recorder draws: its side panel (source and tuning, spectrum settings, live
// processing, recording with the disk estimate, tracking, VFOs, a debug constellation) and
// its view (spectrum over waterfall with a split the user drags, the frequency under the
// mouse, and the windows of the running pipelines).

#include "recorder.h"
#include "recorder_events.h"
#include "main_ui.h"

#include "common/dsp/fft/fft_pan_block.h"
#include "common/dsp/io/file_sink_block.h"
#include "core/config.h"
#include "core/event_bus.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "libs/ctpl/ctpl.h"
#include "pipeline/live_pipeline.h"
#include "pipeline/module.h"
#include "utils/units.h"
#include "widgets/constellation.h"
#include "widgets/fft_plot.h"
#include "widgets/frequency_input.h"
#include "widgets/imgui_compat.h"
#include "widgets/imgui_utils.h"
#include "widgets/stepped_slider.h"
#include "widgets/style.h"
#include "widgets/waterfall_plot.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace corvane
{
    namespace
    {
        // "<label> : 1.23 GB" from 1e9 bytes on, else in MB.
        void sizeText(const char *gb_format, const char *mb_format, uint64_t bytes)
        {
            // Units are decimal: 1500000000 bytes give "1.50 GB", while 999999999 still print as
            // "1000.00 MB". Both formats must hold exactly one floating-point placeholder, since
            // the byte count is passed as a double.
            if (bytes >= 1000000000ULL)
                ImGui::Text(gb_format, (double)bytes / 1e9);
            else
                ImGui::Text(mb_format, (double)bytes / 1e6);
        }

        // The room the panel's widest label takes beside its field, the file source's own
        // labels among them. Fields take the rest of the panel's width, so no label is cut off
        // at its edge, whatever the panel's width or the scale.
        float labelRoom()
        {
            float widest = 0;
            // The true passed to CalcTextSize stops measuring at "##", so the ID parts of these
            // labels add no width. A new field with a longer label has to be added here, or its
            // label runs past the panel's edge.
            for (const char *label : {tr("Decimation##recorderdecimation"), tr("MHz (LO offset)##downupconverter"), "Samplerate", "Format", tr("Progress"),
                                      tr("FFT Size"), tr("FFT Rate"), tr("Waterfall Rate"), tr("FFT Max"), tr("FFT Min"), tr("Avg Num"), tr("Palette"),
                                      tr("Format##basebandrecordformat")})
                widest = std::max(widest, ImGui::CalcTextSize(label, nullptr, true).x);
            // ItemInnerSpacing.x is the gap ImGui leaves between a field and its label, so the
            // room has to include it.
            return widest + ImGui::GetStyle().ItemInnerSpacing.x;
        }
    } // namespace

    // Works from the caller's copy of the running state, so a click on Start or Stop changes the
    // widgets from the next frame and not halfway through this one. Needs a non-null source_ptr,
    // as the source draws its own controls in the middle of the section.
    void RecorderApplication::draw_source_section(bool started)
    {
        ImGui::Spacing();
        // Tracks whether a disabled block is open. Two places below may close it, and ImGui needs
        // exactly one end for the one begin.
        bool disabled = started;
        if (disabled)
            style::beginDisabled();

        // Leaves two frame heights to the right of the combo for the refresh button that shares
        // its line.
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ImGui::GetFrameHeight() * 2);
        // The combo writes into a copy, so sdr_select_id still names the current source when the
        // two are compared and the old ID is saved.
        int chosen = sdr_select_id;
        if (ImGui::Combo("##Source", &chosen, sdr_select_string.c_str()) && chosen != sdr_select_id && chosen >= 0 && chosen < (int)sources.size())
        {
            // The old source goes first (a radio may open only once), and comes back when
            // the new one cannot be opened.
            auto previous = source_ptr;
            const int previous_id = sdr_select_id;
            try
            {
                source_ptr.reset();
                select_source(chosen);
            }
            catch (std::exception &e)
            {
                // The rest of the section dereferences source_ptr in this same frame, so the
                // pointer has to be valid again before drawing goes on. The ID is put back with
                // it, to keep the combo in step with the source.
                source_ptr = previous;
                sdr_select_id = previous_id;
                sdr_error.set_message(style::theme.red, e.what());
                logger->error("%s", e.what());
            }
        }
        ImGui::SameLine();
        if (ImGui::Button(" \uead2 "))
        {
            try
            {
                refresh_sources();
            }
            catch (std::exception &e)
            {
                sdr_error.set_message(style::theme.red, e.what());
                logger->error("%s", e.what());
            }
        }

        // InputInt sets no limits of its own, so typing 0 or -3 ends up as 1. The field sits in
        // the disabled block and cannot be edited while the device runs.
        if (ImGui::InputInt(tr("Decimation##recorderdecimation"), &current_decimation, 1, 100) && current_decimation < 1)
            current_decimation = 1;

        // A null setting counts as unlocked; the && keeps get<bool>() from running on it.
        const bool lock_lo = !corvane_cfg.getSettingValue("user_interface", "lock_xconverter_input").is_null() &&
                             corvane_cfg.getSettingValue("user_interface", "lock_xconverter_input").get<bool>();
        // With the device running and no lock set, the disabled block ends here, so the LO offset
        // can be changed during reception. With the lock set it stays open until after that field.
        if (disabled && !lock_lo)
        {
            style::endDisabled();
            disabled = false;
        }
        // Taken before the field is drawn: an edit from 0 to another value, or back to 0, would
        // otherwise leave the colour push and pop unmatched in that frame.
        const bool converter = xconverter_frequency != 0;
        if (converter)
            ImGui::PushStyleColor(ImGuiCol_Text, (ImVec4)style::theme.green);
        // The displayed frequency stays the same, but it is handed to set_frequency again so that
        // tuning takes the new offset into account.
        if (ImGui::InputDouble(tr("MHz (LO offset)##downupconverter"), &xconverter_frequency, 0, 0, "%.6f"))
            set_frequency(frequency_hz);
        if (converter)
            ImGui::PopStyleColor();
        if (disabled)
        {
            style::endDisabled();
            disabled = false;
        }

        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        if (widgets::FrequencyInput("Hz##mainfreq", &frequency_hz))
            set_frequency(frequency_hz);

        ImGui::Spacing();
        // Drawn outside the disabled block whether the device runs or not, so it is up to the
        // source which of its controls can be used while running.
        source_ptr->drawControlUI();

        if (!started)
        {
            if (ImGui::Button(tr("Start")))
                start();
        }
        else if (ImGui::Button(tr("Stop")))
            stop();
        sdr_error.draw();
    }

    // Widgets write straight into the members, and the handlers then pass the values on to the FFT
    // block and the plots. The two rates are tied together: when one is committed past the other,
    // the other is moved to match, so the field edited last wins.
    void RecorderApplication::draw_fft_section()
    {
        // The combo's index is used directly in fft_sizes, so both lists must keep the same order.
        // The pieces are separate literals on purpose: written as one, "\0" followed by 262144
        // would be read as the octal escape \026. The last "\0" plus the literal's own terminator
        // make the double zero that ends an ImGui item list.
        static const char *size_items = "524288\0" "262144\0" "131072\0" "65536\0" "32768\0" "16384\0" "8192\0" "4096\0" "2048\0" "1024\0";
        if (ImGui::Combo(tr("FFT Size"), &selected_fft_size, size_items))
        {
            fft_size = fft_sizes[selected_fft_size];
            apply_fft_settings();
            logger->info("Set FFT size to %d", fft_size);
        }
        // InputInt overwrites fft_rate itself, so the old value is kept to undo an entry below 1:
        // with 120 set, typing 0 brings back 120 and nothing is reconfigured.
        const int old_fft_rate = fft_rate;
        if (ImGui::InputInt(tr("FFT Rate"), &fft_rate, 1, 100))
        {
            if (fft_rate < 1)
                fft_rate = old_fft_rate;
            else
            {
                fft_size = fft_sizes[selected_fft_size];
                // effective_rate() can be 0, so the sample rate handed to the FFT block is held at
                // 1 or more.
                fft->set_fft_settings(fft_size, std::max<uint64_t>(1, effective_rate()), fft_rate);
                // The waterfall is given both rates together, so it has to be told when either one
                // changes.
                waterfall_plot->set_rate(fft_rate, waterfall_rate);
                logger->info("Set FFT rate to %d", fft_rate);
            }
        }
        // Waits for the edit to be finished. Typing 120 passes through 1 and 12 on the way, and
        // following those would pull a waterfall rate of 60 down to 1. Once committed, an FFT rate
        // of 20 with a waterfall at 60 lowers the waterfall to 20.
        if (ImGuiUtils_EditCommitted() && fft_rate < waterfall_rate)
        {
            waterfall_rate = fft_rate;
            waterfall_plot->set_rate(fft_rate, waterfall_rate);
            logger->info("Set Waterfall rate to %d", waterfall_rate);
        }
        const int old_waterfall_rate = waterfall_rate;
        if (ImGui::InputInt(tr("Waterfall Rate"), &waterfall_rate, 1, 100))
        {
            if (waterfall_rate < 1)
                waterfall_rate = old_waterfall_rate;
            else
            {
                waterfall_plot->set_rate(fft_rate, waterfall_rate);
                logger->info("Set Waterfall rate to %d", waterfall_rate);
            }
        }
        // The waterfall never runs faster than the spectrum that feeds it.
        if (ImGuiUtils_EditCommitted() && waterfall_rate > fft_rate)
        {
            // The spectrum is raised instead of the entry being refused: an FFT rate of 30 with a
            // committed waterfall rate of 50 becomes 50.
            fft_rate = waterfall_rate;
            fft->set_fft_settings(fft_size, std::max<uint64_t>(1, effective_rate()), fft_rate);
            waterfall_plot->set_rate(fft_rate, waterfall_rate);
            logger->info("Set FFT rate to %d", fft_rate);
        }
        widgets::SteppedSliderFloat(tr("FFT Max"), &fft_plot->scale_max, -160, 150, 1, "%.3f");
        widgets::SteppedSliderFloat(tr("FFT Min"), &fft_plot->scale_min, -160, 150, 1, "%.3f");
        // The slider edits a local copy, and the FFT block's own value is written only when the
        // user moves the slider.
        float avg = fft->avg_num;
        if (widgets::SteppedSliderFloat(tr("Avg Num"), &avg, 1, 500, 1, "%.3f"))
            fft->avg_num = avg;
        // With no palettes loaded the combo is left out. The index is checked as well because the
        // combo counts the entries of palettes_str, which is a separate object from the vector
        // being indexed.
        if (!palettes.empty() && ImGui::Combo(tr("Palette"), &selected_palette, palettes_str.c_str()) && selected_palette >= 0 &&
            selected_palette < (int)palettes.size())
            waterfall_plot->set_palette(palettes[selected_palette], true);
        ImGui::Checkbox(tr("Show Waterfall"), &show_waterfall);
        ImGui::Checkbox(tr("Frequency Scale"), &fft_plot->show_freq_scale);
    }

    void RecorderApplication::draw_processing_section()
    {
        // Read once, so the disabled block around the start and stop buttons is closed on the same
        // value it was opened on.
        const bool started = is_started;
        if (is_processing)
            style::beginDisabled();
        pipeline_selector.renderSelectionBox(ImGui::GetContentRegionAvail().x);
        if (!automated_live_output_dir)
            pipeline_selector.drawMainparamsLive();
        pipeline_selector.renderParamTable();
        if (is_processing)
            style::endDisabled();

        // The presets are copied under the selector's mutex and drawn after it is released. The
        // lock is then not held while set_frequency runs, and the c_str() pointers given to ImGui
        // stay valid for the whole combo.
        std::vector<std::pair<std::string, uint64_t>> presets;
        {
            std::lock_guard<std::mutex> lock(pipeline_selector.selector_mutex);
            presets = pipeline_selector.selected_pipeline.frequencies;
        }
        if (!presets.empty())
        {
            // Another pipeline may offer fewer presets than the index remembers.
            const bool valid = selected_frequency_preset >= 0 && selected_frequency_preset < (int)presets.size();
            // The name shows only while the recorder is still on that preset's frequency. With a
            // preset at 137100000 Hz, tuning to 137101000 Hz blanks the preview, though the index
            // is still remembered.
            const char *preview = valid && presets[selected_frequency_preset].second == frequency_hz ? presets[selected_frequency_preset].first.c_str() : "";
            if (ImGui::BeginCombo(tr("Freq###presetscombo"), preview))
            {
                for (int i = 0; i < (int)presets.size(); i++)
                {
                    const bool current = i == selected_frequency_preset;
                    if (ImGui::Selectable(presets[i].first.c_str(), current))
                    {
                        selected_frequency_preset = i;
                        // A preset with frequency 0 can be selected, but leaves the tuning alone.
                        if (presets[i].second != 0)
                            set_frequency(presets[i].second);
                    }
                    if (current)
                        ImGui::SetItemDefaultFocus();
                }
                ImGui::EndCombo();
            }
        }

        // Processing takes its samples from the running device, so the buttons are greyed out
        // until it has been started.
        if (!started)
            style::beginDisabled();
        if (!is_processing)
        {
            // The part after the hashes sets this button apart from the other Start buttons of the
            // panel, which share one ImGui window. With three hashes the ID comes from that part
            // alone, so a translated label does not change it.
            if (ImGui::Button(tr("Start###startprocessing")))
                start_processing();
        }
        else if (!is_stopping_processing)
        {
            if (ImGui::Button(tr("Stop##stopprocessing")))
                ui_thread_pool->push(
                    [this](int)
                    {
                        try
                        {
                            stop_processing();
                        }
                        catch (std::exception &e)
                        {
                            processing_error.set_message(style::theme.red, e.what());
                            logger->error("%s", e.what());
                        }
                    });
        }
        else
        {
            style::beginDisabled();
            ImGui::Button(tr("Stopping...##stoppingprocessing"));
            style::endDisabled();
        }
        if (!started)
            style::endDisabled();
        processing_error.draw();
    }

    void RecorderApplication::draw_recording_section()
    {
        // The format is locked during a recording: a choice goes to the sink at once, and the file
        // would otherwise change sample type partway through.
        if (is_recording)
            style::beginDisabled();
        if (baseband_format.draw_record_combo(tr("Format##basebandrecordformat")))
            file_sink->set_output_sample_type(baseband_format);
        if (is_recording)
            style::endDisabled();

        const uint64_t written = file_sink->total_written;
        // Both values are unsigned, so a plain subtraction would wrap to a huge number once more
        // is written than disk_free_space holds. The estimate then reads 0.
        const uint64_t free_bytes = written > disk_free_space ? 0 : disk_free_space - written;
        // Bytes on disk and raw bytes differ for this format, so both are shown. Time left is not
        // computed, as the sample size does not tell how fast the disk fills.
        if (baseband_format.type == dsp::BasebandType::ZIQ)
        {
            sizeText(tr("Size : %.2f GB"), tr("Size : %.2f MB"), written);
            sizeText(tr("Size (raw) : %.2f GB"), tr("Size (raw) : %.2f MB"), file_sink->total_written_raw);
            ImGui::Text(tr("Free Space: %.2f GB"), (double)free_bytes / (1024.0 * 1024.0 * 1024.0));
        }
        else
        {
            sizeText(tr("Size : %.2f GB"), tr("Size : %.2f MB"), written);
            ImGui::Text(tr("Free Space: %.2f GB"), (double)free_bytes / (1024.0 * 1024.0 * 1024.0));
            // After a failed start the rate can be 0: no estimate rather than a division by it.
            const uint64_t per_second = effective_rate() * (uint64_t)baseband_format.bytes_per_sample();
            if (per_second > 0)
            {
                // Whole seconds. At 6000000 samples a second and 4 bytes a sample, 24000000 bytes
                // go out per second; 240000000000 free bytes then last 10000 s, shown as
                // 00:02:46:40 in days, hours, minutes and seconds.
                const long long t = (long long)(free_bytes / per_second);
                // remaining_disk_space_time is compared in seconds. This code runs on each drawn
                // frame, so the flag keeps the warning from filling the log.
                if (is_recording && t < remaining_disk_space_time && !low_space_warned)
                {
                    logger->warn("!!!!WARNING - LOW AMOUNT OF FREE DISK SPACE!!!!");
                    low_space_warned = true;
                }
                ImGui::Text(tr("Time left: %02d:%02d:%02d:%02d"), (int)(t / 86400), (int)(t % 86400 / 3600), (int)(t % 3600 / 60), (int)(t % 60));
            }
            else
                ImGui::TextDisabled("%s", tr("Time left: unknown"));
        }
        ImGui::TextWrapped(tr("File : %s"), recording_file.c_str());
        ImGui::Spacing();
        if (!is_recording)
        {
            ImGui::TextColored(style::theme.red, "%s", tr("IDLE"));
            ImGui::Spacing();
            if (ImGui::Button(tr("Start###startrecording")))
                start_recording();
        }
        else
        {
            ImGui::TextColored(style::theme.green, "%s", tr("RECORDING"));
            ImGui::Spacing();
            if (ImGui::Button(tr("Stop##stoprecording")))
                stop_recording();
        }
        recording_error.draw();
    }

    void RecorderApplication::draw_vfo_section()
    {
        // Holds a copy of the ID, so removal can wait until the loop has ended and the lock is
        // released. Erasing an entry during the loop would invalidate its iterators, and locking
        // vfos_mtx a second time on this thread would deadlock.
        std::string to_delete;
        {
            std::lock_guard<std::mutex> lock(vfos_mtx);
            if (vfo_list.empty())
            {
                const char *text = tr("No Active VFOs");
                ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(text).x) / 2);
                ImGui::TextDisabled("%s", text);
            }
            for (auto &v : vfo_list)
            {
                ImGui::PushStyleColor(ImGuiCol_Text, (ImVec4)style::theme.green);
                imgui_compat::SeparatorText(v.name.c_str());
                ImGui::PopStyleColor();
                ImGui::BulletText(tr("Frequency: %s"), format_notated<double>(v.freq, "Hz").c_str());
                if (!v.isLive())
                {
                    // A VFO that is not live may have no file sink, and then just its frequency
                    // and the Stop button are shown.
                    if (v.file_sink)
                    {
                        const uint64_t n = v.file_sink->total_written;
                        if (n >= 1000000000ULL)
                            ImGui::BulletText(tr("IQ Size: %.2f GB"), (double)n / 1e9);
                        else
                            ImGui::BulletText(tr("IQ Size: %.2f MB"), (double)n / 1e6);
                    }
                }
                else
                {
                    ImGui::BulletText(tr("Pipeline: %s"), v.selected_pipeline.id.c_str());
                    ImGui::BulletText(tr("Directory: %s"), v.output_dir.c_str());
                }
                ImGui::Spacing();
                // The VFO's ID goes into the label because ImGui would otherwise take the equal
                // Stop buttons for one and the same widget.
                if (ImGui::Button((std::string(tr("Stop")) + "##" + v.id).c_str(), ImVec2(ImGui::GetContentRegionAvail().x, 0)))
                    to_delete = v.id;
            }
        }
        if (!to_delete.empty())
            del_vfo(to_delete);
    }

    void RecorderApplication::drawMenu()
    {
        // A negative width tells ImGui to end each field that many pixels before the right edge.
        // It is worked out anew on every draw, so it follows changes of language, font and scale.
        ImGui::PushItemWidth(-labelRoom());
        draw_menu_sections();
        ImGui::PopItemWidth();
    }

    void RecorderApplication::draw_menu_sections()
    {
        const bool started = is_started;
        // ImGui applies the default-open flag only when it has no stored state for a header, so
        // autotrack_engaged picks the initial layout and the user's own clicks count from then on.
        if (ImGui::CollapsingHeader(tr("Source"), autotrack_engaged ? 0 : ImGuiTreeNodeFlags_DefaultOpen))
            draw_source_section(started);
        if (ImGui::CollapsingHeader(tr("FFT"), autotrack_engaged ? 0 : ImGuiTreeNodeFlags_DefaultOpen))
            draw_fft_section();

        // Stands outside the FFT section so that it also runs when that header is closed, and
        // after it so that a moved slider reaches the waterfall in the same frame.
        widgets::followSpectrumRange(*fft_plot, *waterfall_plot);

        if (ImGui::CollapsingHeader(tr("Processing")))
            draw_processing_section();
        if (ImGui::CollapsingHeader(tr("Recording")))
            draw_recording_section();
        if (ImGui::CollapsingHeader(tr("Tracking"), autotrack_engaged ? ImGuiTreeNodeFlags_DefaultOpen : 0))
            draw_tracking_section();
        if (ImGui::CollapsingHeader(tr("VFOs")))
            draw_vfo_section();
        if (ImGui::CollapsingHeader(tr("Debug")))
        {
            // Created the first time the section is opened and kept from then on.
            if (!debug_constellation)
                debug_constellation = std::make_unique<widgets::ConstellationViewer>(1.0f, 1.0f, 200);
            if (is_started)
            {
                auto stream = source_ptr->output_stream;
                if (stream && stream->readBuffer)
                    debug_constellation->pushComplex(stream->readBuffer, 256);
            }
            debug_constellation->draw();
        }
        // Fired before drawMenu pops the item width, so fields added by plugins line up with the
        // recorder's own.
        eventBus->fire_event<RecorderDrawPanelEvent>({});
    }

    // Lays the modules' windows side by side in equal columns from the current cursor position:
    // three modules in a width of 1200 get 400 each. The position and size apply to the next
    // window opened, so each module's drawUI is expected to open one.
    void RecorderApplication::draw_module_windows(const std::vector<std::shared_ptr<pipeline::ProcessingModule>> &modules, float width, float height)
    {
        // An empty list would make the column width a division by zero.
        if (modules.empty())
            return;
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        float x = origin.x;
        const float y = origin.y;
        const float w = width / (float)modules.size();
        // Gives the focused window the same title colour as the others, so the row looks uniform.
        ImGui::PushStyleColor(ImGuiCol_TitleBgActive, ImGui::GetStyle().Colors[ImGuiCol_TitleBg]);
        for (auto &m : modules)
        {
            // ImGuiCond_Always sets the place again on each draw, so these windows follow the
            // layout and cannot be dragged out of it.
            ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always, ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(w, height), ImGuiCond_Always);
            m->drawUI(false);
            x += w;
        }
        ImGui::PopStyleColor();
    }

    void RecorderApplication::drawContents(ImVec2 size)
    {
        const float s = ui_scale;
        const float W = size.x, H = size.y;
        // Decided once under the lock: the height reserved below and the choice between plain
        // windows and tabs further down must agree, even if a VFO is added or removed in between.
        bool have_vfos;
        {
            std::lock_guard<std::mutex> lock(vfos_mtx);
            have_vfos = !vfo_list.empty();
        }
        float reserved = 0;
        if (have_vfos)
            reserved = 270 * s;
        else if (is_processing && !floating_windows)
            reserved = 250 * s;
        // At least 1, because Hh divides the mouse movement below and because ImGui reads a child
        // height of 0 or less as a request to fill the remaining space. With H at 1000, a scale of
        // 1 and docked processing windows, 750 is left for the plots.
        const float Hh = std::max(1.0f, H - reserved);

        ImGui::BeginChild("RecorderFFT", ImVec2(W, Hh), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        {
            if (waterfall_ratio > 0.9f)
                waterfall_ratio = 0.9f;
            if (waterfall_ratio < 0.1f)
                waterfall_ratio = 0.1f;
            // A fixed copy for this frame: dragging the bar changes waterfall_ratio between the
            // two plots, and the waterfall must still use the split the spectrum was drawn with.
            const float r = waterfall_ratio;
            const float spectrum_height = show_waterfall ? Hh * r : Hh;
            const float plot_width = std::max(1.0f, W - 9 * s);

            // Taken before the plot is drawn, as drawing moves the cursor.
            const ImVec2 plot_origin = ImGui::GetCursorScreenPos();
            fft_plot->draw(ImVec2(plot_width, spectrum_height - (show_waterfall ? 4 * s : 0)));
            if (ImGui::IsItemHovered() || ImGuiUtils_IsRectHovered(plot_origin, ImVec2(plot_origin.x + plot_width, plot_origin.y + spectrum_height)))
            {
                // Position relative to the middle of the plot, from -0.5 to 0.5. In a plot 1000
                // wide, the mouse at 750 gives 0.25; at a rate of 2 MHz that is 500 kHz above the
                // centre, so a source at 100 MHz reads 100.5 MHz.
                const float fx = (ImGui::GetIO().MousePos.x - plot_origin.x) / plot_width - 0.5f;
                const float rate = (float)effective_rate();
                const float under = rate * fx + (float)source_ptr->get_frequency();
                // The first line is the distance from the centre, with its sign written by hand in
                // front of the absolute value; the second is the frequency itself.
                std::string text = (fx < 0 ? "- " : "") + format_notated<double>(std::fabs(rate * fx), "Hz", -1, true) + "\n" +
                                   format_notated<double>(under, "Hz", -1, true);
                ImGui::SetTooltip("%s", text.c_str());
            }

            if (show_waterfall)
            {
                // The bar between the plots moves the split.
                ImGui::InvisibleButton("##recordersplit", ImVec2(plot_width, 8 * s));
                // The active test keeps the resize cursor when a fast drag takes the mouse off the
                // bar.
                if (ImGui::IsItemHovered() || ImGui::IsItemActive())
                    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
                if (ImGui::IsItemActive() && Hh > 0)
                    waterfall_ratio = std::clamp(waterfall_ratio + ImGui::GetIO().MouseDelta.y / Hh, 0.1f, 0.9f);
                // With Hh 750, a ratio of 0.5 and a scale of 1, the spectrum takes 371, the bar 8
                // and the waterfall 363. The 8 left over make room for the spacing ImGui puts
                // between the three items.
                const float waterfall_height = std::max(1.0f, Hh * (1 - r) - 12 * s);
                waterfall_plot->draw(ImVec2(plot_width, waterfall_height), is_started);
            }
        }
        ImGui::EndChild();

        if (!have_vfos)
        {
            if (is_processing)
            {
                // The shared pointers are copied under the lock and drawn without it. They keep
                // the modules alive through this frame even if the pipeline is dropped on the pool
                // thread by a stop.
                std::vector<std::shared_ptr<pipeline::ProcessingModule>> modules;
                {
                    std::lock_guard<std::mutex> lock(live_pipeline_mtx);
                    if (live_pipeline)
                        modules = live_pipeline->getModules();
                }
                // Floating windows are not placed here, which is why no height was reserved for
                // them above.
                if (floating_windows)
                    for (auto &m : modules)
                        m->drawUI(true);
                else
                    draw_module_windows(modules, W + 16 * s, 250 * s);
            }
        }
        else if (ImGui::BeginTabBar("VFO TabBar"))
        {
            if (is_processing && ImGui::BeginTabItem(tr("Live Processing")))
            {
                std::vector<std::shared_ptr<pipeline::ProcessingModule>> modules;
                {
                    std::lock_guard<std::mutex> lock(live_pipeline_mtx);
                    if (live_pipeline)
                        modules = live_pipeline->getModules();
                }
                draw_module_windows(modules, W + 16 * s, 270 * s);
                ImGui::EndTabItem();
            }
            // Held while the tabs are drawn, because v refers into the list. The live pipeline's
            // lock has been released by now, so this method does not hold both at once.
            std::lock_guard<std::mutex> lock(vfos_mtx);
            // The live and the recording VFO of one downlink share a name: each tab is told
            // apart by its VFO's ID, which is unique, or both would draw into one tab.
            for (auto &v : vfo_list)
            {
                if (ImGui::BeginTabItem((v.name + "##vfo_" + v.id).c_str()))
                {
                    // A VFO without a live pipeline still gets its tab, but with nothing in it.
                    if (v.isLive() && v.live_pipeline)
                        draw_module_windows(v.live_pipeline->getModules(), W + 16 * s, 270 * s);
                    ImGui::EndTabItem();
                }
            }
            ImGui::EndTabBar();
        }

        // Shift+X with an arrow nudges the dB range; the waterfall follows.
        ImGuiIO &io = ImGui::GetIO();
        // Acts on held keys, so the range moves by 0.5 dB per frame, about 30 dB a second at 60
        // frames. One arrow counts per frame, tested in the order down, up, left, right. The
        // waterfall takes the change over when the side panel is next drawn.
        if (io.KeyShift && imgui_compat::IsCharKeyDown('X'))
        {
            if (ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_DownArrow)))
                fft_plot->scale_max -= 0.5f;
            else if (ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_UpArrow)))
                fft_plot->scale_max += 0.5f;
            else if (ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_LeftArrow)))
                fft_plot->scale_min -= 0.5f;
            else if (ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_RightArrow)))
                fft_plot->scale_min += 0.5f;
        }
    }
} // namespace corvane
