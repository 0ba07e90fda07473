#pragma once

// A bare Dear ImGui context for the panels: frames are built and thrown away; the mouse and
// keys are written into the IO state, and widgets are found by their id by sweeping the
// mouse over the window until ImGui reports the widget hovered.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

namespace tracking_test
{
    class PanelHarness
    {
    public:
        ImGuiContext *ctx;
        static constexpr float WIDTH = 900, HEIGHT = 1000;
        static constexpr int BACKSPACE = 8, ENTER = 13;

        PanelHarness()
        {
            ctx = ImGui::CreateContext();
            ImGuiIO &io = ImGui::GetIO();
            io.DisplaySize = ImVec2(WIDTH + 100, HEIGHT + 100);
            io.DeltaTime = 1.0f / 60.0f;
            io.IniFilename = nullptr;
            io.KeyMap[ImGuiKey_Backspace] = BACKSPACE;
            io.KeyMap[ImGuiKey_Enter] = ENTER;
            unsigned char *pixels;
            int w, h;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
            frame([]() {});
        }
        ~PanelHarness() { ImGui::DestroyContext(ctx); }
        PanelHarness(const PanelHarness &) = delete;
        PanelHarness &operator=(const PanelHarness &) = delete;

        // One frame of `body` in a window at the top left; returns the window's vertex count.
        int frame(const std::function<void()> &body)
        {
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(WIDTH, HEIGHT));
            ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
            body();
            int vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size;
            ImGui::End();
            ImGui::Render();
            return vertices;
        }

        // The id a widget labelled `label` gets in the panel window, inside the given tables.
        ImGuiID id(const std::string &label, const std::vector<std::string> &tables = {}, const std::string &pushed = "")
        {
            ImGuiID result = 0;
            frame([&]() {
                for (auto &t : tables)
                    ImGui::PushOverrideID(ImGui::GetID(t.c_str()));
                if (!pushed.empty())
                    ImGui::PushID(pushed.c_str());
                result = ImGui::GetID(label.c_str());
                if (!pushed.empty())
                    ImGui::PopID();
                for (size_t i = 0; i < tables.size(); i++)
                    ImGui::PopID();
            });
            return result;
        }

        // The id of the text field of a number entry with step buttons.
        ImGuiID numberFieldId(const std::string &label) { return id("", {}, label); }

        // Where the mouse hovers the widget, found by sweeping the window; (-1, -1) if nowhere.
        ImVec2 locate(ImGuiID target, const std::function<void()> &body)
        {
            ImGuiIO &io = ImGui::GetIO();
            for (float y = 2; y < HEIGHT; y += 3)
                for (float x = 4; x < WIDTH; x += 12)
                {
                    io.MousePos = ImVec2(x, y);
                    frame(body);
                    if (ctx->HoveredId == target)
                        return ImVec2(x, y);
                }
            return ImVec2(-1, -1);
        }

        void click(ImVec2 pos, const std::function<void()> &body, bool twice = false)
        {
            ImGuiIO &io = ImGui::GetIO();
            io.MousePos = pos;
            for (int n = 0; n < (twice ? 2 : 1); n++)
                for (bool down : {false, true, false})
                {
                    io.MouseDown[0] = down;
                    frame(body);
                }
        }

        void key(int index, const std::function<void()> &body)
        {
            ImGuiIO &io = ImGui::GetIO();
            io.KeysDown[index] = true;
            frame(body);
            io.KeysDown[index] = false;
            frame(body);
        }

        void type(const std::string &text, const std::function<void()> &body)
        {
            for (char c : text)
            {
                ImGui::GetIO().AddInputCharacter(c);
                frame(body);
            }
        }

        // Moves the mouse away and lets go of any active field.
        void release(const std::function<void()> &body)
        {
            ImGui::GetIO().MousePos = ImVec2(WIDTH + 50, HEIGHT + 50);
            ImGui::ClearActiveID();
            frame(body);
        }
    };
} // namespace tracking_test
