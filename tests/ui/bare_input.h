#pragma once

// Mouse and keyboard for widgets drawn in a test_ui::BareContext: the same frame's contents
// are drawn again for every step, in a window filling the context, so a test clicks where
// an earlier frame placed an item.

#include "ui_harness.h"

#include <imgui.h>

#include <functional>
#include <string>

namespace test_ui
{
    class BareInput
    {
    public:
        BareInput(BareContext &ctx, std::function<void()> contents) : ctx(ctx), contents(std::move(contents))
        {
            ImGuiIO &io = ImGui::GetIO();
            for (int k = 0; k < ImGuiKey_COUNT; k++)
                io.KeyMap[k] = 300 + k;
        }

        void frame()
        {
            ctx.frame([this]() {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1000, 600));
                ImGui::Begin("bare", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
                contents();
                ImGui::End();
            });
        }

        void frames(int n)
        {
            for (int i = 0; i < n; i++)
                frame();
        }

        void moveTo(ImVec2 p)
        {
            ImGui::GetIO().MousePos = p;
            frame();
        }

        // A press and release of `button` at p, with Ctrl held too when asked.
        void click(ImVec2 p, int button = 0, bool ctrl = false)
        {
            ImGuiIO &io = ImGui::GetIO();
            moveTo(p);
            const bool held = io.KeyCtrl;
            io.KeyCtrl = held || ctrl;
            io.MouseDown[button] = true;
            frame();
            io.MouseDown[button] = false;
            frame();
            io.KeyCtrl = held;
        }

        void type(const std::string &text)
        {
            ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
            frame();
        }

        void key(ImGuiKey k)
        {
            ImGuiIO &io = ImGui::GetIO();
            io.KeysDown[io.KeyMap[k]] = true;
            frame();
            io.KeysDown[io.KeyMap[k]] = false;
            frame();
        }

        void selectAll()
        {
            ImGui::GetIO().KeyCtrl = true;
            key(ImGuiKey_A);
            ImGui::GetIO().KeyCtrl = false;
        }

        // Clicks a field, replaces its text and ends the edit with Enter.
        void enter(ImVec2 field, const std::string &text)
        {
            click(field);
            selectAll();
            type(text);
            key(ImGuiKey_Enter);
        }

    private:
        BareContext &ctx;
        std::function<void()> contents;
    };

    inline ImVec2 centre(ImVec2 min, ImVec2 max) { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
} // namespace test_ui
