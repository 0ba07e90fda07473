#include "pipeline/modules/ccsds/decoder_panels.h"

#include "common/codings/deframing.h"
#include "pipeline/modules/ccsds/frame_finishing.h"
#include "pipeline/modules/module_ui.h"

#include <imgui.h>

#include <algorithm>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            namespace decoder_panels
            {
                using namespace module_ui;

                float columnWidth(int columns)
                {
                    return std::max(50.0f * ui_scale(), (ImGui::GetContentRegionAvail().x - (columns - 1) * ImGui::GetStyle().ItemSpacing.x) / columns);
                }

                void drawConstellationColumn(std::mutex &mutex, const std::vector<int8_t> &points, bool bpsk, float w)
                {
                    std::vector<int8_t> copy;
                    {
                        std::lock_guard<std::mutex> guard(mutex);
                        copy = points;
                    }
                    ImGui::BeginGroup();
                    drawSoftConstellation(copy, bpsk, w);
                    ImGui::EndGroup();
                    ImGui::SameLine();
                }

                void drawSyncedValue(const char *heading, bool locked, const ImVec4 &unlocked_colour, const char *label, float value,
                                     std::array<float, 200> &history, const char *plot_id, float lo, float hi, float w)
                {
                    const ImVec4 colour = locked ? green() : unlocked_colour;
                    ImGui::Button(heading, {w, 20 * ui_scale()});
                    ImGui::Text("State : ");
                    ImGui::SameLine();
                    ImGui::TextColored(colour, locked ? "SYNCED" : "NOSYNC");
                    ImGui::Text("%s", label);
                    ImGui::SameLine();
                    ImGui::TextColored(colour, "%f", value);
                    std::rotate(history.begin(), history.begin() + 1, history.end());
                    history.back() = value;
                    ImGui::PlotLines(plot_id, history.data(), (int)history.size(), 0, nullptr, lo, hi, {w, 50 * ui_scale()});
                }

                void drawDeframerState(bool upstream_locked, int state, const deframing::BPSK_CCSDS_Deframer &deframer)
                {
                    ImGui::Text("State : ");
                    ImGui::SameLine();
                    if (!upstream_locked)
                        ImGui::TextDisabled("NOSYNC");
                    else if (state == deframer.STATE_SYNCED)
                        ImGui::TextColored(green(), "SYNCED");
                    else if (state == deframer.STATE_SYNCING)
                        ImGui::TextColored(orange(), "SYNCING");
                    else
                        ImGui::TextColored(red(), "NOSYNC");
                }

                void drawReedSolomon(const FrameFinishing &finishing, bool live, float w)
                {
                    ImGui::Button("Reed-Solomon", {w, 20 * ui_scale()});
                    ImGui::Text("RS    : ");
                    for (int j = 0; j < finishing.rs_i; j++)
                    {
                        ImGui::SameLine();
                        const int r = finishing.rs_results[j];
                        if (!live)
                            ImGui::TextDisabled("%i ", j);
                        else
                            ImGui::TextColored(r == -1 ? red() : (r > 0 ? orange() : green()), "%i ", j);
                    }
                }

                void drawMER(float current, float peak, float avg, bool locked, std::array<float, 200> &history, float w)
                {
                    ImGui::Button("MER", {w, 20 * ui_scale()});
                    auto db_line = [](const char *label, float value, bool show)
                    {
                        ImGui::Text("%s", label);
                        ImGui::SameLine();
                        if (show)
                            ImGui::TextColored(green(), "%.2f dB", value);
                        else
                            ImGui::TextDisabled("---");
                    };
                    db_line("MER     : ", current, locked);
                    db_line("Peak MER: ", peak, peak > 0);
                    db_line("Avg MER : ", avg, avg > 0);
                    std::rotate(history.begin(), history.begin() + 1, history.end());
                    history.back() = locked ? current : 0;
                    ImGui::PlotLines("##mer", history.data(), (int)history.size(), 0, nullptr, 0.0f, 30.0f, {w, 50 * ui_scale()});
                }
            } // namespace decoder_panels
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
