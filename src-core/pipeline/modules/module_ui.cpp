/*
 * Draws the pieces that module windows share: theme colours, a soft-symbol scatter and a progress
 * bar. Colours and scale are read from the global style at each call, with no copy kept here. The
 * drawing functions add to the current Dear ImGui window, so they belong between its Begin and
 * End.
 */
#include "pipeline/modules/module_ui.h"
#include "widgets/constellation.h"
#include "widgets/style.h"

#include <algorithm>

namespace corvane
{
    namespace pipeline
    {
        namespace module_ui
        {
            // The leading :: picks the global variable; without it the name would mean this
            // function.
            float ui_scale() { return ::ui_scale; }

            ImVec4 green() { return style::theme.green.Value; }
            ImVec4 red() { return style::theme.red.Value; }
            ImVec4 orange() { return style::theme.orange.Value; }
            ImVec4 yellow() { return style::theme.yellow.Value; }
            ImVec4 magenta() { return style::theme.magenta.Value; }
            ImVec4 lightGreen() { return style::theme.light_green.Value; }

            void drawSoftConstellation(const std::vector<int8_t> &soft, bool bpsk, float w)
            {
                ImDrawList *draw = ImGui::GetWindowDrawList();
                const ImVec2 origin = ImGui::GetCursorScreenPos(), end(origin.x + w, origin.y + w);
                draw->AddRectFilled(origin, end, (ImU32)style::theme.widget_bg);
                draw->PushClipRect(origin, end, true);
                const int per_symbol = bpsk ? 1 : 2;
                // Whole division drops a lone last I: 4001 values give 2000 pairs. 5000 values
                // give 2500 pairs, cut to 2048.
                const int points = (int)std::min<size_t>(soft.size() / per_symbol, 2048);
                widgets::drawSoftConstellation(draw, origin, end, (const signed char *)soft.data(), points, per_symbol, nullptr, 0.8f, std::max(w * 0.01f, 1.0f));
                draw->PopClipRect();
                // Draw-list calls do not move the layout cursor, so this reserves the square for
                // the items that follow.
                ImGui::Dummy({w, w});
            }

            void drawProgress(bool input_is_stream, uint64_t position, uint64_t size)
            {
                if (input_is_stream)
                    return;
                // Dividing as double keeps the fraction, so 512 of 2048 gives 0.25, and a size of
                // 0 gives an empty bar instead of a division by zero.
                ImGui::ProgressBar(size ? (float)((double)position / (double)size) : 0.0f, {ImGui::GetContentRegionAvail().x, 20 * ui_scale()}, "");
            }
        } // namespace module_ui
    } // namespace pipeline
} // namespace corvane
