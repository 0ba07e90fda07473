/*
 * Fills the columns of readings and plots in the CCSDS decoders' windows and passes them to the
 * panel layout. The add functions append lines to a PanelColumn owned by the caller, and
 * drawColumns then draws the finished columns beside an optional constellation. Colour carries the
 * state: green for lock or success, red, orange or the caller's colour for the rest, and grey
 * where a value means nothing yet. The two functions that plot a history move it on by one value
 * per call, so the plot's time scale is the rate at which they are called.
 */
#include "pipeline/modules/ccsds/decoder_panels.h"

#include "common/codings/deframing.h"
#include "pipeline/modules/ccsds/frame_finishing.h"
#include "pipeline/modules/module_ui.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            namespace decoder_panels
            {
                using namespace module_ui;

                namespace
                {
                    // The longest finite float under %f has a sign, 39 digits, the point and 6
                    // decimals, 47 characters, so 64 bytes hold it. Anything longer would be cut,
                    // not written past the end.
                    std::string printed(const char *format, double value)
                    {
                        char text[64];
                        std::snprintf(text, sizeof(text), format, value);
                        return text;
                    }
                } // namespace

                float columnWidth(int columns)
                {
                    // The gaps between columns are taken off before dividing: 620 points with 3
                    // columns and a spacing of 10 give (620 - 20) / 3 = 200. columns must be at
                    // least 1.
                    return std::max(50.0f * ui_scale(), (ImGui::GetContentRegionAvail().x - (columns - 1) * ImGui::GetStyle().ItemSpacing.x) / columns);
                }

                // The returned function holds references to the mutex and the points, so both must
                // outlive it; bpsk is copied.
                std::function<void(float)> constellationSquare(std::mutex &mutex, const std::vector<int8_t> &points, bool bpsk)
                {
                    return [&mutex, &points, bpsk](float side) {
                        std::vector<int8_t> copy;
                        {
                            // The lock covers the copy alone, so a thread filling the points does
                            // not wait for the drawing.
                            std::lock_guard<std::mutex> guard(mutex);
                            copy = points;
                        }
                        drawSoftConstellation(copy, bpsk, side);
                    };
                }

                void drawColumns(const std::vector<PanelColumn> &columns, float w, bool window, bool input_is_stream, std::function<void(float)> square)
                {
                    PanelShape shape;
                    shape.column_width = w;
                    // square is tested here, before the next line moves it away; afterwards it
                    // could no longer tell whether there is a constellation.
                    shape.square_side = square ? w : 0;
                    shape.square = std::move(square);
                    shape.fit = !window;
                    if (!input_is_stream)
                        shape.below = 20 * ui_scale() + ImGui::GetStyle().ItemSpacing.y;
                    drawPanelColumns(shape, columns);
                }

                void addSyncedValue(PanelColumn &column, const char *heading, bool locked, const ImVec4 &unlocked_colour, const char *label, float value,
                                    std::array<float, 200> &history, const char *plot_id, float lo, float hi)
                {
                    const ImVec4 colour = locked ? green() : unlocked_colour;
                    // The rotation brings the oldest value to the back, where the new one
                    // overwrites it: 1, 2, 3 with a new 4 becomes 2, 3, 1 and then 2, 3, 4. The
                    // value is recorded with or without lock.
                    std::rotate(history.begin(), history.begin() + 1, history.end());
                    history.back() = value;
                    column.heading(heading)
                        .line("State : ", {Reading::coloured(locked ? "SYNCED" : "NOSYNC", colour)})
                        .line(label, {Reading::coloured(printed("%f", value), colour)})
                        .plot(plot_id, history.data(), (int)history.size(), lo, hi, 50 * ui_scale());
                }

                void addDeframerState(PanelColumn &column, bool upstream_locked, int state, const deframing::BPSK_CCSDS_Deframer &deframer)
                {
                    // Red NOSYNC is what stays for a state that is neither SYNCED nor SYNCING
                    // while the stage before has lock.
                    Reading shown = Reading::coloured("NOSYNC", red());
                    if (!upstream_locked)
                        shown = Reading::greyed("NOSYNC");
                    else if (state == deframer.STATE_SYNCED)
                        shown = Reading::coloured("SYNCED", green());
                    else if (state == deframer.STATE_SYNCING)
                        shown = Reading::coloured("SYNCING", orange());
                    column.line("State : ", {shown});
                }

                void addReedSolomon(PanelColumn &column, const FrameFinishing &finishing, bool live)
                {
                    std::vector<Reading> codewords;
                    for (int j = 0; j < finishing.rs_i; j++)
                    {
                        // Read once into r, because the result is atomic and could change between
                        // the comparisons that pick the colour. The index stays within the ten
                        // results because read_rs refuses a larger rs_i.
                        const int r = finishing.rs_results[j];
                        const std::string text = std::to_string(j) + " ";
                        codewords.push_back(live ? Reading::coloured(text, r == -1 ? red() : (r > 0 ? orange() : green())) : Reading::greyed(text));
                    }
                    column.heading("Reed-Solomon").line("RS    : ", std::move(codewords));
                }

                void addMER(PanelColumn &column, float current, float peak, float avg, bool locked, std::array<float, 200> &history)
                {
                    auto db = [](float value, bool show) { return show ? Reading::coloured(printed("%.2f dB", value), green()) : Reading::greyed("---"); };
                    std::rotate(history.begin(), history.begin() + 1, history.end());
                    history.back() = locked ? current : 0;
                    // Peak and mean are shown by their own value rather than by the lock, so they
                    // stay readable after lock is lost, while the current value turns to dashes.
                    column.heading("MER")
                        .line("MER     : ", {db(current, locked)})
                        .line("Peak MER: ", {db(peak, peak > 0)})
                        .line("Avg MER : ", {db(avg, avg > 0)})
                        .plot("##mer", history.data(), (int)history.size(), 0.0f, 30.0f, 50 * ui_scale());
                }
            } // namespace decoder_panels
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
