#pragma once

// What newer Dear ImGui versions offer and this one (1.86) lacks, in one place, under our own
// names. Panels use these instead of internals or raw flag values.

#include <imgui.h>

#include <cstdint>

namespace corvane
{
    namespace imgui_compat
    {
        // A separator with a label: the text, then a line over the rest of the width.
        void SeparatorText(const char *label);

        // Whether the key of a letter or digit ('A'..'Z', '0'..'9') is held. This version
        // has no named keys; the platform's key codes for these are their ASCII codes.
        bool IsCharKeyDown(char key);

        // Begins a window docked along one edge of the main viewport, `size` thick, as the
        // status bar is; End() it whatever this returns.
        bool BeginViewportSideBar(const char *name, ImGuiDir dir, float size, ImGuiWindowFlags flags);

        // The id Dear ImGui draws for a texture name of ours, and back.
        inline ImTextureID toTextureID(unsigned int texture) { return (ImTextureID)(intptr_t)texture; }
        inline unsigned int fromTextureID(ImTextureID id) { return (unsigned int)(intptr_t)id; }

        // Sets the mouse position Dear ImGui sees (the platform layer has no call for it).
        void SetMousePosition(float x, float y);
    } // namespace imgui_compat
} // namespace corvane
