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

            // The current theme's reading colours, in which the windows write their live
            // values (a lock, a rate, a count): the theme makes them read on every ground it
            // draws text on, the light one's included, which fixed colours could not.
            ImVec4 green();
            ImVec4 red();
            ImVec4 orange();
            ImVec4 yellow();
            ImVec4 magenta();
            ImVec4 lightGreen();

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
