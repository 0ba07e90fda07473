#pragma once

#include "pipeline/modules/panel_layout.h"

#include <array>
#include <cstdint>
#include <functional>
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

            // Pieces of the CCSDS decoders' windows: columns of readings (module_ui's panel
            // layout keeps them in view in a docked panel) and the square constellation before
            // them.
            namespace decoder_panels
            {
                // Width of one of `columns` side-by-side groups filling the window, at least 50
                // points scaled.
                float columnWidth(int columns);

                // The soft symbols copied under `mutex`, drawn as a scatter in the square the
                // layout gives it.
                std::function<void(float)> constellationSquare(std::mutex &mutex, const std::vector<int8_t> &points, bool bpsk);

                // Draws the columns, after the constellation `square` when there is one, each `w`
                // wide while there is room; in a free window (`window`) at full size. Room is
                // kept under them for the progress bar of a file input.
                void drawColumns(const std::vector<module_ui::PanelColumn> &columns, float w, bool window, bool input_is_stream,
                                 std::function<void(float)> square = nullptr);

                // A `heading` button, "State : " SYNCED or NOSYNC, and `label` with `value`, green
                // while `locked` and `unlocked_colour` otherwise; then `value` is appended to
                // `history`, plotted from `lo` to `hi` under the ImGui label `plot_id`.
                void addSyncedValue(module_ui::PanelColumn &column, const char *heading, bool locked, const ImVec4 &unlocked_colour, const char *label,
                                    float value, std::array<float, 200> &history, const char *plot_id, float lo, float hi);

                // "State : " with the deframer's SYNCED, SYNCING or NOSYNC; a greyed NOSYNC while
                // the stage before it has no lock.
                void addDeframerState(module_ui::PanelColumn &column, bool upstream_locked, int state, const deframing::BPSK_CCSDS_Deframer &deframer);

                // The Reed-Solomon heading and one number per codeword of the last frame,
                // coloured by its result while `live`, greyed otherwise.
                void addReedSolomon(module_ui::PanelColumn &column, const FrameFinishing &finishing, bool live);

                // The MER heading, its current (while locked), peak and mean values, and the
                // history plot, to which `current` (0 without lock) is appended.
                void addMER(module_ui::PanelColumn &column, float current, float peak, float avg, bool locked, std::array<float, 200> &history);
            } // namespace decoder_panels
        } // namespace ccsds
    } // namespace pipeline
} // namespace corvane
