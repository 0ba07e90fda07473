#pragma once

// Drives widgets in a bare Dear ImGui context: one full-size window per frame, the mouse,
// keys and typed characters, for logic tests without a window.

#include "ui_harness.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace test_ui
{
    struct WidgetDriver
    {
        BareContext bare;

        WidgetDriver()
        {
            ImGuiIO &io = ImGui::GetIO();
            // Dear ImGui 1.86 reads keys through a map of our choosing.
            for (int k = 0; k < ImGuiKey_COUNT; k++)
                io.KeyMap[k] = k + 1;
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        }

        template <typename F>
        void frame(F body)
        {
            bare.frame([&]() {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1000, 600));
                ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
                body();
                ImGui::End();
            });
            ImGuiIO &io = ImGui::GetIO();
            io.MouseWheel = 0;
        }

        template <typename F>
        void hover(ImVec2 at, F body, int frames = 2)
        {
            ImGui::GetIO().MousePos = at;
            for (int i = 0; i < frames; i++)
                frame(body);
        }

        // Press and release of a mouse button at `at`, then one more frame.
        template <typename F>
        void click(ImVec2 at, F body, int button = 0, bool ctrl = false)
        {
            ImGuiIO &io = ImGui::GetIO();
            hover(at, body, 1);
            io.KeyCtrl = ctrl;
            io.MouseDown[button] = true;
            frame(body);
            io.MouseDown[button] = false;
            frame(body);
            io.KeyCtrl = false;
            frame(body);
        }

        template <typename F>
        void key(ImGuiKey key, F body)
        {
            ImGuiIO &io = ImGui::GetIO();
            io.KeysDown[io.KeyMap[key]] = true;
            frame(body);
            io.KeysDown[io.KeyMap[key]] = false;
            frame(body);
        }

        // Each character in a frame of its own.
        template <typename F>
        void type(const std::string &text, F body)
        {
            for (char c : text)
            {
                ImGui::GetIO().AddInputCharacter((unsigned char)c);
                frame(body);
            }
        }
    };
} // namespace test_ui
