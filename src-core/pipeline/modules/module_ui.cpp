#include "pipeline/modules/module_ui.h"
#include "widgets/style.h"

#include <algorithm>

namespace corvane
{
    namespace pipeline
    {
        namespace module_ui
        {
            float ui_scale() { return ::ui_scale; }

            void drawSoftConstellation(const std::vector<int8_t> &soft, bool bpsk, float w)
            {
                ImDrawList *draw = ImGui::GetWindowDrawList();
                ImVec2 origin = ImGui::GetCursorScreenPos();
                draw->AddRectFilled(origin, {origin.x + w, origin.y + w}, ImGui::GetColorU32(ImGuiCol_FrameBg));
                draw->PushClipRect(origin, {origin.x + w, origin.y + w}, true);
                const float half = w / 2, radius = std::max(w * 0.01f, 1.0f);
                const ImU32 colour = ImGui::GetColorU32(ImGuiCol_PlotLines);
                const size_t step = bpsk ? 1 : 2;
                const size_t points = std::min<size_t>(soft.size() / step, 2048);
                for (size_t i = 0; i < points; i++)
                {
                    float x = soft[i * step] / 127.0f * 0.8f;
                    // BPSK points spread a little vertically so their density shows.
                    float y = bpsk ? ((float)(i % 7) - 3.0f) * 0.02f : soft[i * step + 1] / 127.0f * 0.8f;
                    draw->AddCircleFilled({origin.x + half + x * half, origin.y + half - y * half}, radius, colour);
                }
                draw->PopClipRect();
                ImGui::Dummy({w, w});
            }

            void drawProgress(bool input_is_stream, uint64_t position, uint64_t size)
            {
                if (input_is_stream)
                    return;
                ImGui::ProgressBar(size ? (float)((double)position / (double)size) : 0.0f, {ImGui::GetContentRegionAvail().x, 20 * ui_scale()}, "");
            }
        } // namespace module_ui
    } // namespace pipeline
} // namespace corvane
