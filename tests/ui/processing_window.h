#pragma once

// Driving the processing window ("Start Processing") in a window test.

#include "ui_harness.h"

#include "core/event_bus.h"
#include "core/ui_events.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>

namespace test_ui
{
    // Clicks the last "Start" on screen: the processing window's button comes after its title
    // and the welcome page's button.
    inline bool clickStart(UiHost &ui)
    {
        auto hits = ui.findAllText("Start");
        if (hits.empty())
            return false;
        ui.clickAt(hits.back().centre().x, hits.back().centre().y);
        return true;
    }

    // Keeps the named window scrolled to its end while the object lives (the harness has no
    // mouse wheel): the processing window's "Start" lies below its parameter table.
    struct ScrolledToEnd
    {
        uint64_t id;
        explicit ScrolledToEnd(std::string title)
        {
            id = corvane::eventBus->register_handler<corvane::UIRenderFrameEvent>([title](const corvane::UIRenderFrameEvent &) {
                if (ImGuiWindow *window = ImGui::FindWindowByName(title.c_str()))
                    ImGui::SetScrollY(window, window->ScrollMax.y);
            });
        }
        ~ScrolledToEnd() { corvane::eventBus->unregister_handler(id); }
        ScrolledToEnd(const ScrolledToEnd &) = delete;
        ScrolledToEnd &operator=(const ScrolledToEnd &) = delete;
    };
} // namespace test_ui
