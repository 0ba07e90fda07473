/*
 * Runs one Dear ImGui frame inside another and pastes its geometry, scaled, into the host's draw
 * list. begin() opens a child window in the host, notes where it lies, then switches to the nested
 * context and starts its frame with the host's input. end() renders that frame, switches back,
 * merges the result and moves the zoom. The two must be paired within one host frame, because
 * end() closes the child window, ID and mouse offsets that begin() opened. The zoom moves only
 * after the merge, so layout, mouse mapping and drawing of one frame share the same factor.
 */
#include "handlers/dsp_flowgraph/contained_context.h"

#include "widgets/backend_hooks.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace corvane
{
    namespace
    {
        // Dear ImGui marks an absent mouse with -FLT_MAX. That value must not be mapped, since
        // dividing it by a zoom below 1 overflows to infinity.
        bool validMouse(ImVec2 p) { return p.x > -FLT_MAX && p.y > -FLT_MAX; }

        // The host's input of this frame, as the nested frame must see it. Dear ImGui of this
        // version has no event queue: its input is the io state, which the host still holds
        // because its frame is not over yet.
        // `hovered`: whether the view is under the mouse rather than another host window
        // (a menu, a popup) lying over it. Presses there belong to that window; a button
        // already held in the nested frame stays held, so a drag may leave the view.
        void copyInput(const ImGuiIO &host, ImGuiIO &nested, const ContainedContext &c, bool hovered)
        {
            nested.MousePos = validMouse(host.MousePos) ? c.toNested(host.MousePos) : ImVec2(-FLT_MAX, -FLT_MAX);
            // The nested.MouseDown on the right still holds the previous frame's state, which is
            // how a drag that began in the view is recognised after the mouse has left it.
            for (int b = 0; b < IM_ARRAYSIZE(nested.MouseDown); b++)
                nested.MouseDown[b] = host.MouseDown[b] && (hovered || nested.MouseDown[b]);
            nested.MouseWheel = hovered ? host.MouseWheel : 0;
            nested.MouseWheelH = hovered ? host.MouseWheelH : 0;
            nested.KeyCtrl = host.KeyCtrl;
            nested.KeyShift = host.KeyShift;
            nested.KeyAlt = host.KeyAlt;
            nested.KeySuper = host.KeySuper;
            // KeysDown is indexed by the backend's own key codes, so the map must come along or
            // the nested frame could not find keys such as Enter.
            std::memcpy(nested.KeyMap, host.KeyMap, sizeof(nested.KeyMap));
            std::memcpy(nested.KeysDown, host.KeysDown, sizeof(nested.KeysDown));
            std::memcpy(nested.NavInputs, host.NavInputs, sizeof(nested.NavInputs));
            nested.InputQueueCharacters = host.InputQueueCharacters;
        }
    } // namespace

    // Leaves the caller's context current. If the nested one was current, none is afterwards, so
    // no pointer to the destroyed context remains.
    ContainedContext::~ContainedContext()
    {
        if (child_ctx != nullptr)
        {
            ImGuiContext *current = ImGui::GetCurrentContext();
            ImGui::DestroyContext(child_ctx);
            ImGui::SetCurrentContext(current == child_ctx ? nullptr : current);
        }
    }

    void ContainedContext::begin()
    {
        bg_color = ImGui::GetColorU32(ImGuiCol_WindowBg, 1.0f);
        // Each view names its child "view_port", so the object's address keeps several views in
        // one host window apart.
        ImGui::PushID(this);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, bg_color);
        // NoMove keeps a drag on the empty view from moving the host window with it.
        ImGui::BeginChild("view_port", size, false, ImGuiWindowFlags_NoMove);
        ImGui::PopStyleColor();

        window_pos = ImGui::GetWindowPos();
        // end() subtracts the same window_pos, so it must not change in between.
        backend::mouse_set_offset_x += window_pos.x;
        backend::mouse_set_offset_y += window_pos.y;

        // These queries answer for the current context, so hovering, region and cursor position
        // are read before the switch. origin must also be set before toNested() is first used
        // below.
        const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        avail = ImGui::GetContentRegionAvail();
        origin = ImGui::GetCursorScreenPos();
        parent_ctx = ImGui::GetCurrentContext();
        ImGuiIO &host_io = ImGui::GetIO();

        if (child_ctx == nullptr)
        {
            // With a shared atlas the font texture ids in the nested draw commands are valid for
            // the host's renderer as they stand.
            child_ctx = ImGui::CreateContext(host_io.Fonts);
            ImGuiIO &io = child_ctx->IO;
            io.IniFilename = nullptr; // the nested layout is rebuilt every frame
            io.LogFilename = nullptr;
            io.GetClipboardTextFn = host_io.GetClipboardTextFn;
            io.SetClipboardTextFn = host_io.SetClipboardTextFn;
            io.ClipboardUserData = host_io.ClipboardUserData;
        }

        // The reference keeps pointing at the host's style after the switch, while GetStyle() then
        // returns the nested one. Copying it every frame lets the view follow theme changes.
        const ImGuiStyle &host_style = ImGui::GetStyle();
        const ImVec2 host_ime = parent_ctx->PlatformImePos;
        ImGui::SetCurrentContext(child_ctx);
        ImGui::GetStyle() = host_style;
        // FLT_MAX marks an input-method position that is not set. It is passed on unmapped, and
        // end() makes the same test on the way back.
        child_ctx->PlatformImePos = validMouse(host_ime) && host_ime.x < FLT_MAX ? toNested(host_ime) : host_ime;

        ImGuiIO &io = ImGui::GetIO();
        // NewFrame() asserts a positive time step after the first frame, so a host step of zero is
        // replaced by a sixtieth of a second.
        io.DeltaTime = host_io.DeltaTime > 0 ? host_io.DeltaTime : 1.0f / 60.0f;
        copyInput(host_io, io, *this, hovered);
        // A region 600 wide at zoom 0.5 gives a display 1200 wide, which covers 600 again once
        // scaled. Negative sizes are cut to 0 because NewFrame() asserts against them.
        io.DisplaySize = ImVec2(std::max(avail.x / zoom, 0.0f), std::max(avail.y / zoom, 0.0f));
        io.ConfigFlags = host_io.ConfigFlags;
        // Carries over whether the renderer honours vertex offsets, so the nested lists use them
        // only where the merge can pass them on.
        io.BackendFlags = host_io.BackendFlags;
        ImGui::NewFrame();
    }

    void ContainedContext::end()
    {
        // The draw data belongs to the nested context and stays valid until its next NewFrame(),
        // so it can be read after the switch back.
        ImGui::Render();
        ImDrawData *frame = ImGui::GetDrawData();
        const ImVec2 nested_ime = child_ctx->PlatformImePos;

        ImGui::SetCurrentContext(parent_ctx);
        if (nested_ime.x < FLT_MAX && nested_ime.y < FLT_MAX)
            parent_ctx->PlatformImePos = toHost(nested_ime);
        parent_ctx = nullptr;

        ImGuiIO &io = ImGui::GetIO();
        // The child window is still the current one, so the drawing lands in its list. This has to
        // come before EndChild().
        mergeDrawData(ImGui::GetWindowDrawList(), frame, origin, zoom, (io.BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset) != 0);

        if (zoom_enabled && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && io.MouseWheel != 0)
            target_zoom = std::clamp(target_zoom + io.MouseWheel / zoom_wheel_divisor, min_zoom, max_zoom);

        // The gap shrinks by a fixed fraction each frame. With smoothing 5, going from 1.0 to 1.1
        // gives 1.02, 1.036, 1.0488 and so on. Once the gap is under 0.003 the zoom jumps to the
        // target, which ends an approach that would otherwise never quite arrive.
        const float snap = 0.015f / zoom_smoothing;
        if (std::fabs(target_zoom - zoom) >= snap)
        {
            zoom += (target_zoom - zoom) / zoom_smoothing;
            if (std::fabs(target_zoom - zoom) < snap)
                zoom = target_zoom;
        }

        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Middle))
            target_zoom = zoom_reset;

        // The zoom may just have moved, so the stored nested mouse position is mapped again to
        // agree with it.
        child_ctx->IO.MousePos = validMouse(io.MousePos) ? toNested(io.MousePos) : io.MousePos;

        ImGui::EndChild();
        ImGui::PopID();
        backend::mouse_set_offset_x -= window_pos.x;
        backend::mouse_set_offset_y -= window_pos.y;
    }

    // A null or invalid frame counts as fully merged. A list that does not fit is skipped whole,
    // and the ones after it are still tried.
    bool mergeDrawData(ImDrawList *target, const ImDrawData *frame, ImVec2 origin, float zoom, bool vtx_offset_supported)
    {
        if (frame == nullptr || !frame->Valid)
            return true;
        bool all = true;
        for (int l = 0; l < frame->CmdListsCount; l++)
        {
            const ImDrawList *src = frame->CmdLists[l];
            if (src->VtxBuffer.Size == 0 || src->CmdBuffer.Size == 0)
                continue;

            const int vtx_base = target->VtxBuffer.Size;
            const int idx_base = target->IdxBuffer.Size;
            // Without vertex offsets, indices are relative to the host command's base, and
            // must stay within what a draw index holds.
            const unsigned int idx_shift = vtx_offset_supported ? 0 : (unsigned int)vtx_base - target->_CmdHeader.VtxOffset;
            // With 16-bit indices and a shift of 60000, a list of 5536 vertices just fits, its
            // last index being 65535, while one of 5537 is left out. The test precedes the first
            // resize, so a skipped list leaves the target untouched.
            if (!vtx_offset_supported && (size_t)idx_shift + src->VtxBuffer.Size > ((size_t)std::numeric_limits<ImDrawIdx>::max() + 1))
            {
                all = false;
                continue;
            }

            // resize() may move the buffer, so the write pointer is taken only afterwards. The
            // same holds for the indices and commands below.
            target->VtxBuffer.resize(vtx_base + src->VtxBuffer.Size);
            ImDrawVert *vout = target->VtxBuffer.Data + vtx_base;
            for (const ImDrawVert &v : src->VtxBuffer)
            {
                *vout = v;
                // With zoom 0.5 and origin (20, 10), a vertex at (100, 50) lands at (70, 35).
                // Texture coordinates and colour stay as copied.
                vout->pos = ImVec2(v.pos.x * zoom + origin.x, v.pos.y * zoom + origin.y);
                vout++;
            }

            target->IdxBuffer.resize(idx_base + src->IdxBuffer.Size);
            ImDrawIdx *iout = target->IdxBuffer.Data + idx_base;
            for (ImDrawIdx i : src->IdxBuffer)
                *iout++ = (ImDrawIdx)(i + idx_shift);

            const int cmd_base = target->CmdBuffer.Size;
            target->CmdBuffer.resize(cmd_base + src->CmdBuffer.Size);
            ImDrawCmd *cout = target->CmdBuffer.Data + cmd_base;
            for (const ImDrawCmd &c : src->CmdBuffer)
            {
                *cout = c;
                // A clip rectangle holds two corners, not a corner and a size, so the origin is
                // added to all four values.
                cout->ClipRect = ImVec4(c.ClipRect.x * zoom + origin.x, c.ClipRect.y * zoom + origin.y,
                                        c.ClipRect.z * zoom + origin.x, c.ClipRect.w * zoom + origin.y);
                // The list's indices now start at idx_base: with 300 indices already in the
                // target, an offset of 12 becomes 312.
                cout->IdxOffset = c.IdxOffset + idx_base;
                if (vtx_offset_supported)
                    cout->VtxOffset = c.VtxOffset + vtx_base;
                else
                    cout->VtxOffset = target->_CmdHeader.VtxOffset;
                cout++;
            }

            // ImDrawList writes later primitives through these pointers, which the resizes may
            // have left pointing into freed memory.
            target->_VtxWritePtr = target->VtxBuffer.Data + target->VtxBuffer.Size;
            target->_IdxWritePtr = target->IdxBuffer.Data + target->IdxBuffer.Size;
            // The host goes on drawing in a command of its own after ours.
            if (vtx_offset_supported)
            {
                // AddDrawCmd() below takes its vertex offset from this header, so it is set first.
                // The host's next vertices then count from 0 again.
                target->_CmdHeader.VtxOffset = target->VtxBuffer.Size;
                target->_VtxCurrentIdx = 0;
            }
            else
            {
                // The base is unchanged here, so the host's next index has to continue after the
                // vertices just added.
                target->_VtxCurrentIdx += src->VtxBuffer.Size;
            }
            target->AddDrawCmd();
        }
        return all;
    }
} // namespace corvane
