#pragma once

// A panel's contents drawn in a Dear ImGui context of their own, nested in the host's frame
// and zoomable with the mouse wheel. Between begin() and end() the nested context is current:
// it sees the host's input (mouse positions mapped into its own, zoomed space) and is laid
// out at display size / zoom; end() merges what it drew, scaled by the zoom, into a child
// window of the host panel. Used on the user-interface thread only, within one host frame.

#include <imgui.h>

namespace corvane
{
    class ContainedContext
    {
    public:
        // Size of the view-port child window; (0, 0) fills the remaining region.
        ImVec2 size = ImVec2(0, 0);
        // The child's background: the host's window background, refreshed every frame.
        ImU32 bg_color = IM_COL32(255, 255, 255, 255);
        bool zoom_enabled = true;
        float min_zoom = 0.3f;
        float max_zoom = 2.0f;
        // One wheel unit moves the target zoom by 1 / this.
        float zoom_wheel_divisor = 10.0f;
        // Each frame the zoom covers 1 / this of the way to the target.
        float zoom_smoothing = 5.0f;
        // The target after a middle-button double click.
        float zoom_reset = 1.0f;
        // Screen position at which the nested frame's (0, 0) is drawn.
        ImVec2 origin = ImVec2(0, 0);
        // Screen position of the view-port child window.
        ImVec2 window_pos = ImVec2(0, 0);
        // Region available inside the view-port child.
        ImVec2 avail = ImVec2(0, 0);
        // Created on first use; shares the host's font atlas.
        ImGuiContext *child_ctx = nullptr;
        // The host context while a nested frame is open.
        ImGuiContext *parent_ctx = nullptr;
        float zoom = 1.0f;
        float target_zoom = 1.0f;

    public:
        ContainedContext() = default;
        ~ContainedContext();
        ContainedContext(const ContainedContext &) = delete;
        ContainedContext &operator=(const ContainedContext &) = delete;

        // Opens the view-port child in the host and starts one nested frame.
        void begin();
        // Ends the nested frame, merges its drawing into the view port, updates the zoom and
        // closes the view port. The host context is current again afterwards.
        void end();

        // Maps a host screen position into the nested frame, and back.
        ImVec2 toNested(ImVec2 host) const { return ImVec2((host.x - origin.x) / zoom, (host.y - origin.y) / zoom); }
        ImVec2 toHost(ImVec2 nested) const { return ImVec2(nested.x * zoom + origin.x, nested.y * zoom + origin.y); }
    };

    // Appends a finished frame's draw lists to `target`, every position and clip rectangle
    // scaled by `zoom` about `origin`. Commands keep their clip rectangles, textures and
    // callbacks; when the renderer honours vertex offsets the lists may be of any length,
    // otherwise a list that would overflow the 16-bit indices is left out (and false returned).
    bool mergeDrawData(ImDrawList *target, const ImDrawData *frame, ImVec2 origin, float zoom, bool vtx_offset_supported);
} // namespace corvane
