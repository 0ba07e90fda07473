#pragma once

// A bare Dear ImGui context without a window or renderer: frames are built and discarded,
// and mouse and keyboard input is written straight into the IO state.

#include <imgui.h>

#include <functional>
#include <string>

namespace flowgraph_test
{
    class ImGuiHarness
    {
    public:
        ImGuiContext *ctx;
        ImVec2 last_min, last_max; // rectangle of the last item drawn by the last frame

        ImGuiHarness()
        {
            ctx = ImGui::CreateContext();
            ImGuiIO &io = ImGui::GetIO();
            io.DisplaySize = ImVec2(1024, 768);
            io.DeltaTime = 1.0f / 60.0f;
            io.IniFilename = nullptr;
            unsigned char *pixels;
            int w, h;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        }
        ~ImGuiHarness() { ImGui::DestroyContext(ctx); }
        ImGuiHarness(const ImGuiHarness &) = delete;
        ImGuiHarness &operator=(const ImGuiHarness &) = delete;

        template <typename F>
        auto frame(F body)
        {
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 700));
            ImGui::Begin("options", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
            auto result = body();
            last_min = ImGui::GetItemRectMin();
            last_max = ImGui::GetItemRectMax();
            ImGui::End();
            ImGui::Render();
            return result;
        }

        // Presses and releases the left button at pos over three frames; the result of body
        // in each frame is merged through keep (the last non-empty one wins).
        template <typename F, typename R>
        void click(ImVec2 pos, F body, R &keep)
        {
            ImGuiIO &io = ImGui::GetIO();
            io.MousePos = pos;
            for (bool down : {false, true, false})
            {
                io.MouseDown[0] = down;
                auto r = frame(body);
                if (!r.is_null())
                    keep = r;
            }
        }

        template <typename F, typename R>
        void type(const std::string &text, F body, R &keep)
        {
            ImGuiIO &io = ImGui::GetIO();
            for (char c : text)
                io.AddInputCharacter(c);
            auto r = frame(body);
            if (!r.is_null())
                keep = r;
        }
    };
} // namespace flowgraph_test
