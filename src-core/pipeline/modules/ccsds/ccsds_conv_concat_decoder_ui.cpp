#include "pipeline/modules/ccsds/ccsds_conv_concat_decoder.h"
#include "pipeline/modules/ccsds/decoder_panels.h"
#include "pipeline/modules/module_ui.h"

#include <imgui.h>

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
                const float w = decoder_panels::columnWidth(input_is_stream ? 2 : 3);

                if (!input_is_stream)
                    decoder_panels::drawConstellationColumn(shared_mutex, constellation_copy, constellation_kind == dsp::BPSK, w);

                ImGui::BeginGroup();
                {
                    decoder_panels::drawSyncedValue("Viterbi", lock != 0, red(), "BER   : ", ber, ber_history, "##ber", 0.0f, 1.0f, w);
                    if (auto_rate)
                    {
                        ImGui::Text("Rate  : ");
                        ImGui::SameLine();
                        ImGui::TextColored(lock ? green() : red(), "%s", getRateName().c_str());
                    }

                    ImGui::Spacing();
                    ImGui::Button("Deframer", {w, 20 * ui_scale()});
                    decoder_panels::drawDeframerState(lock != 0, state, *deframer);

                    if (finishing.rs_i > 0)
                    {
                        ImGui::Spacing();
                        decoder_panels::drawReedSolomon(finishing, lock != 0 && state != deframer->STATE_NOSYNC, w);
                    }
                }
                ImGui::EndGroup();
                ImGui::SameLine();

                ImGui::BeginGroup();
                {
                    decoder_panels::drawMER(mer, peak_mer, avg_mer, lock != 0, mer_history, w);
                }
                ImGui::EndGroup();

                drawProgress(input_is_stream, progress, filesize);
                ImGui::End();
            }
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
