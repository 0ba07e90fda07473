#pragma once

// What earlier window tests left in the explorer's tree: they share one program, and a tall
// tree pushes a panel's sections below the window.

#include "explorer/explorer.h"
#include "handlers/handler.h"
#include "main_ui.h"
#include "ui_harness.h"

#include <imgui_internal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace test_ui
{
    // Empties the explorer's tree (what earlier tests opened), so a panel's menus fit below it.
    inline void clearExplorerTree()
    {
        std::vector<std::shared_ptr<corvane::handlers::Handler>> roots = {corvane::explorer_app->processing_handler, corvane::explorer_app->master_handler};
        for (auto &[label, root] : corvane::explorer_app->category_handlers)
            roots.push_back(root);
        for (auto &root : roots)
            for (auto &child : root->getAllSubHandlers())
                root->delSubHandler(child, true);
        corvane::explorer_app->selectHandler(nullptr);
    }

    // Scrolls the explorer's side panel, half a panel at a time from its top, until `label` is
    // shown whole inside it (the harness has no mouse wheel; at scale 2 a panel's sections
    // reach below the window). False when it is nowhere in the panel.
    inline bool scrollExplorerPanelTo(UiHost &ui, const std::string &label)
    {
        ImGuiWindow *panel = nullptr;
        for (ImGuiWindow *w : GImGui->Windows)
        {
            // The panel itself, not a child region inside it.
            const char *at = std::strstr(w->Name, "/ExplorerChildPanel_");
            if ((w->Flags & ImGuiWindowFlags_ChildWindow) && w->WasActive && at != nullptr && std::strchr(at + 1, '/') == nullptr)
                panel = w;
        }
        if (panel == nullptr)
            return false;
        for (float y = 0;; y += panel->InnerRect.GetHeight() / 2)
        {
            ImGui::SetScrollY(panel, y);
            ui.frames(1);
            for (const TextHit &hit : ui.findAllText(label))
                if (hit.min.y >= panel->InnerRect.Min.y && hit.max.y <= panel->InnerRect.Max.y && hit.min.x >= panel->InnerRect.Min.x &&
                    hit.max.x <= panel->InnerRect.Max.x)
                    return true;
            if (y >= panel->ScrollMax.y)
                return false;
        }
    }
} // namespace test_ui
