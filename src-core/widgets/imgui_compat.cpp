/*
 * Small drawing and input helpers built on Dear ImGui's internal header and its IO state; they
 * keep nothing between calls.
 */
#include "widgets/imgui_compat.h"

#include <imgui_internal.h>

namespace corvane
{
    namespace imgui_compat
    {
        void SeparatorText(const char *label)
        {
            ImGuiWindow *window = ImGui::GetCurrentWindow();
            if (window->SkipItems)
                return;
            // Cuts the label at "##", so an id suffix is not drawn.
            ImGui::TextUnformatted(label, ImGui::FindRenderedTextEnd(label));
            ImGui::SameLine();
            const ImVec2 pos = ImGui::GetCursorScreenPos();
            const float right = window->WorkRect.Max.x;
            const float y = pos.y + ImGui::GetTextLineHeight() * 0.5f;
            // A label filling the width leaves no room, and the line would run backwards over it.
            if (right > pos.x)
                window->DrawList->AddLine(ImVec2(pos.x, y), ImVec2(right, y), ImGui::GetColorU32(ImGuiCol_Separator));
            ImGui::NewLine();
        }

        bool IsCharKeyDown(char key)
        {
            // Key codes are those of capitals: 'c' (99) becomes 99 - 97 + 65 = 67, 'C'.
            if (key >= 'a' && key <= 'z')
                key = (char)(key - 'a' + 'A');
            return ImGui::IsKeyDown((int)key);
        }

        bool BeginViewportSideBar(const char *name, ImGuiDir dir, float size, ImGuiWindowFlags flags)
        {
            return ImGui::BeginViewportSideBar(name, ImGui::GetMainViewport(), dir, size, flags);
        }

        void SetMousePosition(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }
    } // namespace imgui_compat
} // namespace corvane
