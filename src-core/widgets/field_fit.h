#pragma once

// One-line fields that show their whole value, or show that they are cut: a value clipped at
// the field's edge with no sign of it reads as another value ("104857" for 1048576). A field
// keeps the width it was given; what does not fit in it ends with an ellipsis while it is not
// edited, and shows whole in a tooltip while it is hovered.

#include <imgui.h>

#include <string>

namespace corvane
{
    namespace widgets
    {
        // ImGui::InputText that shows when its text is cut.
        bool InputTextShowingCut(const char *label, std::string *text, ImGuiInputTextFlags flags = 0);

        // ImGui::InputScalar that shows when its number is cut, written as the field writes it
        // (`format`, or the type's own), with its two step buttons when `step` is given.
        bool InputScalarShowingCut(const char *label, ImGuiDataType type, void *value, const void *step = nullptr, const void *step_fast = nullptr,
                                   const char *format = nullptr, ImGuiInputTextFlags flags = 0);
        // The same as ImGui::InputInt and ImGui::InputDouble write them; steps of 0 draw no
        // step buttons, as there.
        bool InputIntShowingCut(const char *label, int *value, int step = 0, int step_fast = 0);
        bool InputDoubleShowingCut(const char *label, double *value, const char *format);
    } // namespace widgets
} // namespace corvane
