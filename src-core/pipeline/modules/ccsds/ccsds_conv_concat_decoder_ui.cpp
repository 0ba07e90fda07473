#include "pipeline/modules/ccsds/ccsds_conv_concat_decoder.h"
#include "pipeline/modules/module_ui.h"

#include <imgui.h>

#include <algorithm>

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            void CCSDSConvConcatDecoderModule::drawUI(bool window)
            {
                using namespace module_ui;
                ImGui::Begin(windowTitle().c_str(), nullptr, window ? 0 : EMBEDDED_WINDOW_FLAGS);

                const int lock = viterbi_lock;
                const int state = deframer_state;
                const float ber = viterbi_ber;
                const int s = input_is_stream ? 1 : 0;
                const float w = std::max(50.0f * ui_scale(), (ImGui::GetContentRegionAvail().x - (2 - s) * ImGui::GetStyle().ItemSpacing.x) / (3 - s));

                if (!input_is_stream)
                {
                    std::vector<int8_t> points;
                    {
                        std::lock_guard<std::mutex> guard(shared_mutex);
                        points = constellation_copy;
                    }
                    ImGui::BeginGroup();
                    drawSoftConstellation(points, constellation_kind == dsp::BPSK, w);
                    ImGui::EndGroup();
                    ImGui::SameLine();
                }

                ImGui::BeginGroup();
                {
                    ImGui::Button("Viterbi", {w, 20 * ui_scale()});
                    ImGui::Text("State : ");
                    ImGui::SameLine();
                    ImGui::TextColored(lock ? GREEN : RED, lock ? "SYNCED" : "NOSYNC");
                    ImGui::Text("BER   : ");
                    ImGui::SameLine();
                    ImGui::TextColored(lock ? GREEN : RED, "%f", ber);
                    std::rotate(ber_history.begin(), ber_history.begin() + 1, ber_history.end());
                    ber_history.back() = ber;
                    ImGui::PlotLines("##ber", ber_history.data(), (int)ber_history.size(), 0, nullptr, 0.0f, 1.0f, {w, 50 * ui_scale()});
                    if (auto_rate)
                    {
                        ImGui::Text("Rate  : ");
                        ImGui::SameLine();
                        ImGui::TextColored(lock ? GREEN : RED, "%s", getRateName().c_str());
                    }

                    ImGui::Spacing();
                    ImGui::Button("Deframer", {w, 20 * ui_scale()});
                    ImGui::Text("State : ");
                    ImGui::SameLine();
                    if (lock == 0)
                        ImGui::TextDisabled("NOSYNC");
                    else if (state == deframer->STATE_SYNCED)
                        ImGui::TextColored(GREEN, "SYNCED");
                    else if (state == deframer->STATE_SYNCING)
                        ImGui::TextColored(ORANGE, "SYNCING");
                    else
                        ImGui::TextColored(RED, "NOSYNC");

                    if (finishing.rs_i > 0)
                    {
                        ImGui::Spacing();
                        ImGui::Button("Reed-Solomon", {w, 20 * ui_scale()});
                        ImGui::Text("RS    : ");
                        const bool live = lock != 0 && state != deframer->STATE_NOSYNC;
                        for (int j = 0; j < finishing.rs_i; j++)
                        {
                            ImGui::SameLine();
                            const int r = finishing.rs_results[j];
                            if (!live)
                                ImGui::TextDisabled("%i ", j);
                            else
                                ImGui::TextColored(r == -1 ? RED : (r > 0 ? ORANGE : GREEN), "%i ", j);
                        }
                    }
                }
                ImGui::EndGroup();
                ImGui::SameLine();

                ImGui::BeginGroup();
                {
                    ImGui::Button("MER", {w, 20 * ui_scale()});
                    auto db_line = [](const char *label, float value, bool show) {
                        ImGui::Text("%s", label);
                        ImGui::SameLine();
                        if (show)
                            ImGui::TextColored(GREEN, "%.2f dB", value);
                        else
                            ImGui::TextDisabled("---");
                    };
                    const float current = mer, peak = peak_mer, avg = avg_mer;
                    db_line("MER     : ", current, lock != 0);
                    db_line("Peak MER: ", peak, peak > 0);
                    db_line("Avg MER : ", avg, avg > 0);
                    std::rotate(mer_history.begin(), mer_history.begin() + 1, mer_history.end());
                    mer_history.back() = lock ? current : 0;
                    ImGui::PlotLines("##mer", mer_history.data(), (int)mer_history.size(), 0, nullptr, 0.0f, 30.0f, {w, 50 * ui_scale()});
                }
                ImGui::EndGroup();

                drawProgress(input_is_stream, progress, filesize);
                ImGui::End();
            }
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
