#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

struct ImVec4;

namespace deframing
{
    class BPSK_CCSDS_Deframer;
}

namespace corvane
{
    namespace pipeline
    {
        namespace ccsds
        {
            class FrameFinishing;

            // Pieces of the CCSDS decoders' windows, drawn in the current ImGui window.
            namespace decoder_panels
            {
                // Width of one of `columns` side-by-side groups filling the window, at least 50
                // points scaled.
                float columnWidth(int columns);

                // The soft symbols copied under `mutex`, drawn as a w x w scatter in a group of
                // their own, with the next group on the same line.
                void drawConstellationColumn(std::mutex &mutex, const std::vector<int8_t> &points, bool bpsk, float w);

                // A `heading` button, "State : " SYNCED or NOSYNC, and `label` with `value`, green
                // while `locked` and `unlocked_colour` otherwise; then `value` is appended to
                // `history`, plotted from `lo` to `hi` under the ImGui label `plot_id`.
                void drawSyncedValue(const char *heading, bool locked, const ImVec4 &unlocked_colour, const char *label, float value,
                                     std::array<float, 200> &history, const char *plot_id, float lo, float hi, float w);

                // "State : " with the deframer's SYNCED, SYNCING or NOSYNC; a greyed NOSYNC while
                // the stage before it has no lock.
                void drawDeframerState(bool upstream_locked, int state, const deframing::BPSK_CCSDS_Deframer &deframer);

                // The Reed-Solomon heading and one number per codeword of the last frame,
                // coloured by its result while `live`, greyed otherwise.
                void drawReedSolomon(const FrameFinishing &finishing, bool live, float w);

                // The MER heading, its current (while locked), peak and mean values, and the
                // history plot, to which `current` (0 without lock) is appended.
                void drawMER(float current, float peak, float avg, bool locked, std::array<float, 200> &history, float w);
            } // namespace decoder_panels
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
