#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        // Drawing pieces shared by the built-in modules' windows.
        namespace module_ui
        {
            // A module drawn inside another window: fixed, without frame or background.
            constexpr ImGuiWindowFlags EMBEDDED_WINDOW_FLAGS = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                                               ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus;

            inline const ImVec4 GREEN{0.0f, 1.0f, 0.0f, 1.0f};
            inline const ImVec4 RED{1.0f, 0.0f, 0.0f, 1.0f};
            inline const ImVec4 ORANGE{1.0f, 0.65f, 0.0f, 1.0f};
            inline const ImVec4 YELLOW{1.0f, 1.0f, 0.0f, 1.0f};
            inline const ImVec4 MAGENTA{1.0f, 0.0f, 1.0f, 1.0f};
            inline const ImVec4 LIGHT_GREEN{0.56f, 0.93f, 0.56f, 1.0f};

            // The interface's scale factor (1 until the graphical program's style sets its own).
            float ui_scale();

            // Soft symbols as a scatter in a w x w square: one value per point for BPSK,
            // (I, Q) pairs otherwise; at most 2048 points.
            void drawSoftConstellation(const std::vector<int8_t> &soft, bool bpsk, float w);

            // The file-reading progress bar; nothing for a stream input.
            void drawProgress(bool input_is_stream, uint64_t position, uint64_t size);
        } // namespace module_ui
    } // namespace pipeline
} // namespace corvane
