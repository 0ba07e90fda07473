#pragma once

// Scrolling a window until a label shows inside it, as a user turns the mouse wheel (the
// harness has none): at scale 2, a panel's sections and the Settings window reach below the
// 600-unit window.

#include "ui_harness.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

namespace test_ui
{
    // Scrolls `window` from its top, half a window at a time, until `label` is drawn whole
    // inside it; false when it is nowhere in it.
    inline bool scrollWindowTo(UiHost &ui, ImGuiWindow *window, const std::string &label)
    {
        if (window == nullptr)
            return false;
        for (float y = 0;; y += window->InnerRect.GetHeight() / 2)
        {
            ImGui::SetScrollY(window, y);
            ui.frames(1);
            const ImRect inside = window->InnerRect;
            for (const TextHit &hit : ui.findAllText(label))
                if (hit.min.y >= inside.Min.y && hit.max.y <= inside.Max.y && hit.min.x >= inside.Min.x && hit.max.x <= inside.Max.x)
                    return true;
            if (y >= window->ScrollMax.y)
                return false;
        }
    }

    // The explorer's side panel (its tree and the selected panel's menu), as last drawn.
    inline ImGuiWindow *explorerPanel()
    {
        ImGuiWindow *panel = nullptr;
        for (ImGuiWindow *w : GImGui->Windows)
        {
            // The panel itself, not a child region inside it.
            const char *at = std::strstr(w->Name, "/ExplorerChildPanel_");
            if ((w->Flags & ImGuiWindowFlags_ChildWindow) && w->WasActive && at != nullptr && std::strchr(at + 1, '/') == nullptr)
                panel = w;
        }
        return panel;
    }

    inline bool scrollExplorerPanelTo(UiHost &ui, const std::string &label) { return scrollWindowTo(ui, explorerPanel(), label); }
} // namespace test_ui
