/*
 * Draws the live panel of a demodulator run and turns its SNR into an audible tone. Each frame
 * drawUI lays out the readings, constellation, progress bar and times, then drawFFT opens the
 * spectrum in a window of its own. The processing loop calls pushSNRAudioFeedback, which follows
 * the checkbox drawn here and takes its samples from SNRTone. Symbols and spectrum values are
 * copied out under a mutex, so drawing works on its own copy. Within a frame drawETA has to come
 * before drawStopButton, which is placed from the height that drawETA records.
 */
#include "pipeline/modules/demod/module_demod_base.h"

#include "common/audio/audio_sink.h"
#include "common/dsp/splitter/splitter.h"
#include "pipeline/modules/module_ui.h"
#include "pipeline/modules/panel_layout.h"
#include "utils/units.h"
#include "widgets/style.h"
#include "widgets/waterfall_plot.h"
#include "widgets/window_fit.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            namespace
            {
                // fft_values must have this length before its range is scaled. The fixed numbers
                // in fftScaleRange are shares of it, so a change here means changing them too.
                constexpr int FFT_SIZE = 8192;
                constexpr float CONSTELLATION_SIZE = 200.0f;
                // Counted in drawn frames, not seconds: drawUI adds one value per call, so 200
                // values span about 3.3 s at 60 frames a second.
                constexpr size_t SNR_HISTORY = 200;

                // Monotonic time for the tone: setting the system clock cannot stretch or shorten
                // the audio.
                int64_t steadyNanoseconds()
                {
                    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
                }

                // Wall-clock time in whole seconds; drawETA subtracts start_time from it, so both
                // have to count from the same epoch.
                int64_t epochSeconds()
                {
                    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
                }
            } // namespace

            // A block longer than the ring is read from count - MAX_POINTS on, as earlier values
            // would be overwritten within the same call. The total in written is not wrapped: its
            // remainder picks the slot, and points() needs the full number to know how much of the
            // ring is filled.
            void SymbolScatter::pushComplex(const complex_t *values, int count)
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (int i = std::max(0, count - MAX_POINTS); i < count; i++)
                    ring[written++ % MAX_POINTS] = values[i];
            }

            // Real symbols have no second axis, so a random imaginary part spreads them into
            // clouds instead of a flat line. The generator is used under the lock as well, because
            // each draw changes its state.
            void SymbolScatter::pushFloatAndGaussian(const float *values, int count)
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (int i = std::max(0, count - MAX_POINTS); i < count; i++)
                    ring[written++ % MAX_POINTS] = complex_t{values[i], gaussian(rng)};
            }

            // Returns a copy, oldest value first, so the caller can take its time without holding
            // up the pushing side.
            std::vector<complex_t> SymbolScatter::points()
            {
                std::lock_guard<std::mutex> lock(mutex);
                size_t n = std::min<size_t>(written, MAX_POINTS);
                std::vector<complex_t> out(n);
                // With written at MAX_POINTS + 5, n is MAX_POINTS and reading begins at slot 5,
                // the oldest value left; slots 0 to 4 hold the five newest and come last.
                for (size_t i = 0; i < n; i++)
                    out[i] = ring[(written - n + i) % MAX_POINTS];
                return out;
            }

            void SymbolScatter::draw(float size)
            {
                ImDrawList *draw_list = ImGui::GetWindowDrawList();
                ImVec2 origin = ImGui::GetCursorScreenPos();
                draw_list->AddRectFilled(origin, ImVec2(origin.x + size, origin.y + size), ImColor::HSV(0, 0, 0));
                float half = size / 2;
                float dot = std::max(1.0f, size / 100.0f);
                for (const complex_t &p : points())
                {
                    // Zero lands in the centre and, at a scale of 1, a value of 1 on the edge: for
                    // size 200, a real part of 0.5 gives x = 150.
                    float x = half + half * p.real * hscale, y = half + half * p.imag * vscale;
                    // Draw list shapes are not confined to the square by themselves, so outliers
                    // are dropped here, and NaN or infinity before it becomes a coordinate.
                    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x > size || y > size)
                        continue;
                    draw_list->AddCircleFilled(ImVec2(origin.x + x, origin.y + y), dot, ImColor::HSV(113.0f / 360.0f, 1, 1, 1), 4);
                }
                // Draw list calls do not move the layout cursor; this claims the space, with the
                // margin of 3 that drawUI counts in square_side.
                ImGui::Dummy(ImVec2(size + 3, size + 3));
            }

            void SNRTone::reset() { *this = SNRTone(); }

            // Makes as many samples as real time has passed since the last call, gliding from the
            // previous pitch to the one for this SNR. The first call after a reset only starts the
            // clock and returns an empty block. The result refers to audio_buffer and holds until
            // the next call.
            const std::vector<int16_t> &SNRTone::block(int64_t now_ns, float snr)
            {
                if (!started)
                {
                    started = true;
                    last_audio_time = now_ns;
                    sample_carry = 0;
                }
                // The samples that real time asks for; after a long pause no more than a
                // quarter second, so the sink is never handed more than it can play.
                double m = (now_ns - last_audio_time) / 1e9 * SAMPLERATE + sample_carry;
                m = std::min(m, 0.25 * SAMPLERATE);
                // Moved on even when the length was capped, so the time beyond the quarter second
                // is dropped rather than made up in later calls.
                last_audio_time = now_ns;
                int n = (int)m;
                if (n <= 0)
                {
                    // Less than one sample is due: the fraction is kept, so very frequent calls
                    // still add up to whole samples.
                    sample_carry = m;
                    audio_buffer.clear();
                    return audio_buffer;
                }
                // For m = 735.6, 735 samples go out now and 0.6 is added next time. Without the
                // carry the tone would fall slowly behind real time.
                sample_carry = m - n;
                audio_buffer.resize(n);

                // NaN, infinite and negative readings count as 0, and anything above 25 as 25, so
                // one bad estimate cannot stay in the running average.
                float s = std::isfinite(snr) && snr > 0 ? std::min(snr, 25.0f) : 0.0f;
                // Zero stands for "no average yet", and the first reading is then taken whole.
                // Later ones weigh 5 %: an average of 10 and a reading of 20 give 10.5.
                smoothed_snr = smoothed_snr != 0 ? 0.05f * s + 0.95f * smoothed_snr : s;
                double f = pitch(smoothed_snr);

                const double two_pi = 2 * M_PI;
                // Phase steps per sample: a is the step at the old frequency, b the change that
                // leads to the new one.
                double a = two_pi * tone_frequency / SAMPLERATE;
                double b = two_pi * f / SAMPLERATE - a;
                double phase = tone_phase;
                for (int j = 0; j < n; j++)
                {
                    audio_buffer[j] = (int16_t)(std::sin(phase) * 2621.36);
                    // The step grows from a towards a + b across the block, so the pitch slides.
                    // Together with the phase kept in tone_phase this avoids a jump, heard as a
                    // click, where two blocks meet.
                    phase += ((double)j / n) * b + a;
                    if (phase >= two_pi)
                        phase -= two_pi;
                }
                tone_phase = phase;
                tone_frequency = f;
                return audio_buffer;
            }

            // Called from the processing loop for each block of symbols. count and symbolrate only
            // decide whether to go on; the clock in SNRTone sets how many samples are made.
            // Unticking the checkbox leaves the sink open, and ticking it again resumes with at
            // most a quarter second of samples.
            void BaseDemodModule::pushSNRAudioFeedback(int count, float symbolrate)
            {
                // Written as a negated comparison so that a NaN symbol rate is turned away too.
                if (!snr_audio_feedback || count < 1 || !(symbolrate > 0))
                    return;
                if (!audio_playing)
                {
                    // Only live runs sound: a file run goes faster than real time.
                    if (fileInput() || !audio::has_sink())
                        return;
                    audio_sink = audio::get_default_sink();
                    if (!audio_sink)
                        return;
                    // The rate is set before the sink starts, and audio_playing only after both,
                    // so a failed attempt to get a sink is tried again on the next block.
                    audio_sink->set_samplerate(audio_samplerate);
                    audio_sink->start();
                    audio_playing = true;
                    snr_tone.reset();
                }
                if (!audio_sink)
                    return;
                const std::vector<int16_t> &samples = snr_tone.block(steadyNanoseconds(), snr);
                if (!samples.empty())
                    audio_sink->push_samples(const_cast<int16_t *>(samples.data()), (int)samples.size());
            }

            // Hours appear only when there are some: 3725 gives 01:02:05 and 125 gives 02:05.
            std::string BaseDemodModule::render_eta_string(long seconds)
            {
                long hours = seconds / 3600, minutes = (seconds % 3600) / 60, secs = seconds % 60;
                char text[64];
                if (hours > 0)
                    std::snprintf(text, sizeof(text), "%02ld:%02ld:%02ld", hours, minutes, secs);
                else
                    std::snprintf(text, sizeof(text), "%02ld:%02ld", minutes, secs);
                return text;
            }

            // Extrapolates from the share done: 60 s for a quarter of the file leaves 60 * 0.75 /
            // 0.25 = 180 s. The dashes stand until a second has passed and more than 0.1 % is
            // done, as the division would swing wildly before that.
            std::string BaseDemodModule::etaText(int64_t elapsed, double done)
            {
                if (!(elapsed > 0 && done > 0.001))
                    return "--:--";
                double raw = elapsed * (1 - done) / done;
                // A negative estimate means none yet. After that each call moves it by 1 % of the
                // difference, so the pace of the smoothing depends on the frame rate.
                eta_estimate = eta_estimate >= 0 ? 0.01 * raw + 0.99 * eta_estimate : raw;
                return render_eta_string((long)eta_estimate);
            }

            void BaseDemodModule::fftScaleRange(int64_t freq_shift, int64_t samplerate, int &start, int &count)
            {
                // One tenth of the band in from the lower edge, four fifths of it long, moved
                // with the frequency shift so the shifted-away DC spike stays outside.
                double offset = samplerate != 0 ? std::fabs((double)freq_shift / (double)samplerate) : 0;
                // Without a shift the range is bins 819 to 7372. A shift of a quarter of the
                // sample rate starts it at 2048 + 819 = 2867 and carries it past the end, so
                // callers must wrap start + i at FFT_SIZE.
                start = (int)(offset * FFT_SIZE + 819) % FFT_SIZE;
                count = 6554;
            }

            // Asked by drawUI to reserve height and by drawETA to lay out the text; both need the
            // same answer, or the reserved space would not match the lines.
            bool BaseDemodModule::etaFitsOneLine()
            {
                // A narrow panel has the two times on two lines rather than the second past
                // its edge; decided on the longest times, so the lines do not come and go.
                return ImGui::CalcTextSize("Elapsed: 00:00:00 | Estimated remaining: 00:00:00").x <= ImGui::GetContentRegionAvail().x;
            }

            void BaseDemodModule::drawETA()
            {
                int64_t elapsed = epochSeconds() - start_time;
                double done = filesize > 0 ? (double)progress / (double)filesize : 0;
                std::string remaining = etaText(elapsed, done);
                // The wall clock can be set back during a run; a negative time is shown as 00:00,
                // and etaText gives dashes for it.
                const std::string since = render_eta_string((long)std::max<int64_t>(0, elapsed));
                if (etaFitsOneLine())
                {
                    ImGui::Text("Elapsed: %s | Estimated remaining: %s", since.c_str(), remaining.c_str());
                    stop_button_anchor_y = ImGui::GetCursorPosY();
                    return;
                }
                ImGui::Text("Elapsed: %s", since.c_str());
                // Taken after the first line in both layouts, so the button sits at the same
                // height whether the times need one line or two.
                stop_button_anchor_y = ImGui::GetCursorPosY();
                ImGui::Text("Estimated remaining: %s", remaining.c_str());
            }

            void BaseDemodModule::drawStopButton()
            {
                // The button shows only while the mouse is over the panel. Pressing it makes it
                // the active item, which would end the hover without this flag, and the button
                // would vanish before the click was completed.
                if (!fileInput() || !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
                    return;
                const float scale = module_ui::ui_scale();
                const ImGuiStyle &style = ImGui::GetStyle();
                // Right-aligned by the width ImGui gives an auto-sized button, text plus padding
                // on both sides. The anchor lies one spacing below the first line of times, so the
                // button's lower edge meets the bottom of that line.
                ImGui::SetCursorPos(ImVec2(ImGui::GetContentRegionMax().x - ImGui::CalcTextSize("Abort").x - 2 * style.FramePadding.x,
                                           stop_button_anchor_y - (20 * scale + style.ItemSpacing.y)));
                const ImVec4 red = module_ui::red();
                ImGui::PushStyleColor(ImGuiCol_Button, red);
                ImGui::PushStyleColor(ImGuiCol_Text, style::textColourOn(red));
                if (ImGui::Button("Abort##demodstop", ImVec2(0, 20 * scale)))
                    stop_requested = true;
                // Popped before the tooltip so that it keeps the normal text colour; this adds no
                // item, so the hover test below still refers to the button.
                ImGui::PopStyleColor(2);
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("This Abort button will simulate the \ndemodulation being finished. \nProcessing will carry on!");
            }

            void BaseDemodModule::drawUI(bool window)
            {
                using module_ui::Reading;
                const float scale = module_ui::ui_scale();
                ImGui::Begin(name.c_str(), nullptr, window ? 0 : module_ui::EMBEDDED_WINDOW_FLAGS);
                const ImGuiStyle &style = ImGui::GetStyle();

                // SNR, its recent history and the peak of the run, beside the constellation.
                float now_snr = snr, now_peak = peak_snr;
                // The value is read once above, so the history and the printed line show the same
                // reading.
                snr_history.push_back(now_snr);
                if (snr_history.size() > SNR_HISTORY)
                    snr_history.erase(snr_history.begin());
                char snr_line[64], peak_line[64];
                std::snprintf(snr_line, sizeof(snr_line), "SNR : %.2f dB", now_snr);
                std::snprintf(peak_line, sizeof(peak_line), "Peak SNR : %.2f dB", now_peak);
                auto checkboxSize = [&](const char *label) {
                    const float box = ImGui::GetFrameHeight();
                    return ImVec2(box + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label).x, box);
                };

                module_ui::PanelColumn readings;
                readings.heading("Signal");
                if (show_freq)
                    readings.line("Freq : ", {Reading::coloured(format_notated<float>(display_freq, "Hz", 4, true), module_ui::orange())});
                // snr_history is not changed again in this frame, so the pointer passed here stays
                // valid while the columns are drawn.
                readings.line(snr_line).plot("##snrhistory", snr_history.data(), (int)snr_history.size(), 0.0f, 25.0f, 40 * scale).line(peak_line);
                if (!fileInput() && audio::has_sink())
                    readings.item(checkboxSize("Audible SNR"), [this]() { ImGui::Checkbox("Audible SNR", &snr_audio_feedback); });
                if (!input_is_stream)
                    readings.item(checkboxSize("Show FFT"), [this]() {
                        bool fft = show_fft;
                        if (ImGui::Checkbox("Show FFT", &fft))
                        {
                            show_fft = fft;
                            // The splitter is told only on a change, and may not exist yet; its
                            // FFT output is switched together with the window.
                            if (splitter)
                                splitter->set_enabled("fft", fft);
                        }
                    });

                module_ui::PanelShape shape;
                shape.column_width = 200 * scale;
                // The scatter's own margin of 3 is part of its square.
                shape.square_side = CONSTELLATION_SIZE * scale + 3;
                shape.square = [this](float side) { constellation.draw(side - 3); };
                shape.fit = !window;
                if (!input_is_stream)
                {
                    // The progress bar and one or two lines of times.
                    const int lines = etaFitsOneLine() ? 1 : 2;
                    // With a scale of 1, a text height of 13 and a spacing of 4, one line needs 20
                    // + 13 + 8 = 41 and two need 20 + 26 + 12 = 58.
                    shape.below = 20 * scale + lines * ImGui::GetTextLineHeight() + (lines + 1) * style.ItemSpacing.y;
                }
                module_ui::drawPanelColumns(shape, {readings});

                if (!input_is_stream)
                {
                    float fraction = filesize > 0 ? (float)((double)progress / (double)filesize) : 0.0f;
                    ImGui::ProgressBar(fraction, ImVec2(ImGui::GetContentRegionAvail().x, 20 * scale));
                    drawETA();
                }

                drawStopButton();
                ImGui::End();
                // Comes after End, so the spectrum is a separate window and not part of the panel.
                drawFFT();
            }

            void BaseDemodModule::drawFFT()
            {
                if (!show_fft || input_is_stream)
                    return;
                const float scale = module_ui::ui_scale();
                widgets::nextWindowWithinDisplay("Baseband FFT", ImVec2(400 * scale, (show_waterfall ? 400 : 200) * scale), ImGuiCond_Always);
                ImGui::Begin("Baseband FFT", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar);

                std::vector<float> values;
                {
                    std::lock_guard<std::mutex> lock(fft_mutex);
                    // Copied so that the lock is not held while ImGui plots.
                    values = fft_values;
                }
                // Until a full spectrum has arrived the bounds stay as they are and the plot draws
                // whatever values there are.
                if ((int)values.size() == FFT_SIZE)
                {
                    // The bounds follow the spectrum by 1 % a frame: steady, without flicker.
                    int start, count;
                    fftScaleRange(freq_shift, samplerate, start, count);
                    float max = -1000, min = 1000;
                    for (int i = 0; i < count; i++)
                    {
                        float v = values[(start + i) % FFT_SIZE];
                        max = std::max(max, v);
                        min = std::min(min, v);
                    }
                    // A new peak of 50 over a bound of 0 moves it to 0.5 in the first frame.
                    fft_scale_min = 0.99f * fft_scale_min + 0.01f * min;
                    fft_scale_max = 0.99f * fft_scale_max + 0.01f * max;
                }
                float height = ImGui::GetWindowHeight() - 40 * scale;
                if (show_waterfall)
                    height /= 2;
                ImGui::PlotLines("##basebandfft", values.data(), (int)values.size(), 0, nullptr, fft_scale_min, fft_scale_max,
                                 ImVec2(ImGui::GetContentRegionAvail().x, height));
                if (show_waterfall && waterfall)
                {
                    // The waterfall takes the bounds of the line plot, so a level means the same
                    // in both.
                    waterfall->scale_min = fft_scale_min;
                    waterfall->scale_max = fft_scale_max;
                    waterfall->draw(ImVec2(ImGui::GetContentRegionAvail().x, height), true);
                }
                ImGui::End();
            }
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
