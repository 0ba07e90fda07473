/*
 * Draws the status window of the convolutional decoder: it takes one reading of the values
 * process() publishes, fills a decoding and a quality column from them, and hands both to the
 * shared panel helpers for layout.
 */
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

                // Each atomic is copied once, so the Viterbi, deframer and Reed-Solomon panels of
                // one redraw agree even if process() changes the values meanwhile.
                const int lock = viterbi_lock;
                const int state = deframer_state;
                const float ber = viterbi_ber;
                const float w = decoder_panels::columnWidth(input_is_stream ? 2 : 3);

                PanelColumn decoding;
                decoder_panels::addSyncedValue(decoding, "Viterbi", lock != 0, red(), "BER   : ", ber, ber_history, "##ber", 0.0f, 1.0f);
                if (auto_rate)
                    decoding.line("Rate  : ", {Reading::coloured(getRateName(), lock ? green() : red())});
                decoding.gap().heading("Deframer");
                decoder_panels::addDeframerState(decoding, lock != 0, state, *deframer);
                if (finishing.rs_i > 0)
                {
                    // An rs_i of 0 leaves the panel out. Its results count as live only with
                    // Viterbi lock and a deframer that has left NOSYNC.
                    decoding.gap();
                    decoder_panels::addReedSolomon(decoding, finishing, lock != 0 && state != deframer->STATE_NOSYNC);
                }
                PanelColumn quality;
                decoder_panels::addMER(quality, mer, peak_mer, avg_mer, lock != 0, mer_history);

                // Stream input gets two columns and no constellation; file input reserves a third
                // for it.
                decoder_panels::drawColumns({decoding, quality}, w, window, input_is_stream,
                                            input_is_stream ? nullptr
                                                            : decoder_panels::constellationSquare(shared_mutex, constellation_copy, constellation_kind == dsp::BPSK));
                drawProgress(input_is_stream, progress, filesize);
                ImGui::End();
            }
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
