#pragma once

// One-line fields that show their whole value, or show that they are cut: a value clipped at
// the field's edge with no sign of it reads as another value ("104857" for 1048576).

#include <imgui.h>

#include <string>

namespace corvane
{
    namespace widgets
    {
        // The width for the next number field to show `value` (its text as the field writes
        // it) whole, with its two step buttons when `with_steps`: the width it would get, or
        // more when that is too narrow.
        float numberFieldWidth(const std::string &value, bool with_steps);

        // ImGui::InputText that, while it is not being edited and its text is wider than it,
        // ends what it shows with an ellipsis and shows the whole text while hovered.
        bool InputTextShowingCut(const char *label, std::string *text, ImGuiInputTextFlags flags = 0);
        // The same for numbers, written as ImGui::InputInt and ImGui::InputDouble write them,
        // without step buttons.
        bool InputIntShowingCut(const char *label, int *value);
        bool InputDoubleShowingCut(const char *label, double *value, const char *format);
    } // namespace widgets
} // namespace corvane
