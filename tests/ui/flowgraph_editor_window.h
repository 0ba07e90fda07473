#pragma once

// A flowgraph editor panel shown in the hosted program's window as the explorer shows it
// (menu bar, side panel, contents), with what window tests need to reach its nodes: where
// each node was drawn and which pin is under the mouse.

#include "ui_harness.h"

#include "core/event_bus.h"
#include "core/ui_events.h"
#include "handlers/dsp_flowgraph/contained_context.h"
#include "handlers/handler.h"
#include "libs/imnodes/imnodes.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace test_ui
{
    // Where the editor drew things in the last frame, in window coordinates.
    struct EditorProbe
    {
        int hovered_pin = -1;
        std::map<int, ImRect> nodes; // node id -> its rectangle
        ImRect minimap;              // empty when none was drawn
        ImRect view;                 // the part of the window the editor shows
    };

    // Draws the panel in a window below the main menu bar; `nodes` are the graph's nodes
    // (anything with an `id`). Each test names its window: Dear ImGui keeps what was open in
    // a window by its name.
    template <typename Nodes>
    void drawEditorWindow(const char *title, corvane::handlers::Handler &panel, corvane::ContainedContext &view, const Nodes &nodes, EditorProbe &probe)
    {
        ImGui::SetNextWindowPos(ImVec2(0, 24));
        ImGui::SetNextWindowSize(ImVec2(1000, 540));
        ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        if (ImGui::BeginMenuBar())
        {
            panel.drawMenuBar();
            ImGui::EndMenuBar();
        }
        ImGui::BeginChild("side", ImVec2(250, 0), true);
        panel.drawMenu();
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("contents");
        panel.drawContents(ImGui::GetContentRegionAvail());
        ImGui::EndChild();
        ImGui::End();

        probe.hovered_pin = -1;
        ImNodes::IsPinHovered(&probe.hovered_pin);
        probe.minimap = ImRect();
        ImVec2 map_min, map_max;
        if (ImNodes::GetMiniMapRect(&map_min, &map_max))
            probe.minimap = ImRect(view.toHost(map_min), view.toHost(map_max));
        probe.view = ImRect(view.window_pos, ImVec2(view.window_pos.x + view.avail.x, view.window_pos.y + view.avail.y));
        probe.nodes.clear();
        for (auto &node : nodes)
        {
            ImVec2 min = view.toHost(ImNodes::GetNodeScreenSpacePos(node->id));
            ImVec2 size = ImNodes::GetNodeDimensions(node->id);
            probe.nodes[node->id] = ImRect(min, ImVec2(min.x + size.x * view.zoom, min.y + size.y * view.zoom));
        }
    }

    // An editor panel with what its tests reach into: the nested view, the node editor's
    // context and the side panel's search text. Opened empty, or with a file as the explorer
    // opens one.
    template <typename Handler>
    class OpenEditor : public Handler
    {
    public:
        explicit OpenEditor(const std::string &file = "") : Handler(file) {}
        corvane::ContainedContext &view() { return this->contained_ctx; }
        ImNodesContext *nodeEditor() { return this->imnodes_ctx; }
        // What the user typed into the list's search box.
        void search(const std::string &text) { this->search_text = text; }
    };

    // The editor drawn in every frame of the program while the test runs.
    template <typename Editor>
    struct Shown
    {
        Editor editor;
        EditorProbe probe;
        uint64_t handler;
        explicit Shown(const char *title, const std::string &file = "") : editor(file)
        {
            UiHost::get();
            handler = corvane::eventBus->register_handler<corvane::UIRenderFrameEvent>(
                [this, title](const corvane::UIRenderFrameEvent &) { drawEditorWindow(title, editor, editor.view(), editor.flowgraph.nodes, probe); });
        }
        ~Shown() { corvane::eventBus->unregister_handler(handler); }
        Shown(const Shown &) = delete;
        Shown &operator=(const Shown &) = delete;
    };

    // The pins along one edge of a node, found by moving the mouse down that edge.
    inline std::map<int, ImVec2> pinsAlong(UiHost &ui, EditorProbe &probe, int node, bool right)
    {
        std::map<int, std::vector<float>> hits;
        const ImRect r = probe.nodes.at(node);
        const float x = right ? r.Max.x : r.Min.x;
        for (float y = r.Min.y; y <= r.Max.y; y += 2)
        {
            ui.moveMouse(x, y);
            if (probe.hovered_pin >= 0)
                hits[probe.hovered_pin].push_back(y);
        }
        std::map<int, ImVec2> pins;
        for (auto &[pin, ys] : hits)
            pins[pin] = ImVec2(x, (ys.front() + ys.back()) / 2);
        return pins;
    }

    inline void drag(UiHost &ui, ImVec2 from, ImVec2 to)
    {
        ui.moveMouse(from.x, from.y);
        ui.holdMouse(true);
        ui.frames(1);
        ui.moveMouse((from.x + to.x) / 2, (from.y + to.y) / 2);
        ui.moveMouse(to.x, to.y);
        ui.holdMouse(false);
        ui.frames(2);
    }
} // namespace test_ui
