#pragma once

// A window of the test's own in the hosted program: while a TestWindow lives, every frame of
// the main user interface draws it (through the frame event plugins use for their windows),
// at a fixed place and size, in front of the main window:
//
//     test_ui::TestWindow window("Waterfall", ImVec2(20, 40), ImVec2(900, 400), [&]() { plot.draw(...); });
//     ui.frames(2);
//     test_ui::Screenshot shot = ui.screenshot("waterfall");
//
// The contents run inside Begin/End of that window on the user-interface thread. Toasts left
// by earlier tests are cleared first, so none covers the window.

#include "main_ui.h"
#include "notify_logger_sink.h"

#include "core/event_bus.h"
#include "core/ui_events.h"

#include <imgui.h>

#include <functional>
#include <memory>
#include <string>

namespace test_ui
{
    class TestWindow
    {
    public:
        TestWindow(std::string title, ImVec2 pos, ImVec2 size, std::function<void()> contents, ImGuiWindowFlags extra_flags = 0)
        {
            if (corvane::notify_logger_sink)
            {
                std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
                ImGui::notifications.clear();
            }
            auto first = std::make_shared<bool>(true);
            handler = corvane::eventBus->register_handler<corvane::UIRenderFrameEvent>([title, pos, size, contents, first, extra_flags](const corvane::UIRenderFrameEvent &) {
                ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
                ImGui::SetNextWindowSize(size, ImGuiCond_Always);
                if (*first)
                    ImGui::SetNextWindowFocus();
                *first = false;
                if (ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove | extra_flags))
                    contents();
                ImGui::End();
            });
        }
        ~TestWindow() { corvane::eventBus->unregister_handler(handler); }
        TestWindow(const TestWindow &) = delete;
        TestWindow &operator=(const TestWindow &) = delete;

    private:
        uint64_t handler;
    };
} // namespace test_ui
