// The nested zoomable drawing context: input mapped into the nested frame at every zoom, the
// nested drawing merged into the host's draw list with its clip rectangles, and the zoom's
// wheel, smoothing and reset rules. Logic in a bare context.

#include "bare_input.h"
#include "ui_harness.h"

#include "handlers/dsp_flowgraph/contained_context.h"
#include "widgets/backend_hooks.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <vector>

using corvane::ContainedContext;

namespace
{
    const ImU32 NESTED_RED = IM_COL32(240, 10, 10, 255);
    const ImU32 NESTED_BLUE = IM_COL32(10, 10, 240, 255);
    const ImU32 HOST_GREEN = IM_COL32(10, 240, 10, 255);

    // A nested frame holding one full-size window whose contents `inside` draws.
    void nestedFrame(ContainedContext &ctx, const std::function<void()> &inside)
    {
        ctx.begin();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("FlowGraph", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground);
        inside();
        ImGui::End();
        ctx.end();
    }

    struct Box
    {
        ImVec2 min{FLT_MAX, FLT_MAX}, max{-FLT_MAX, -FLT_MAX};
        int count = 0;
    };

    // Where vertices of that colour landed in the host's rendered frame.
    Box verticesOf(ImU32 colour)
    {
        Box b;
        ImDrawData *data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; l++)
            for (const ImDrawVert &v : data->CmdLists[l]->VtxBuffer)
                if (v.col == colour)
                {
                    b.min = ImVec2(std::min(b.min.x, v.pos.x), std::min(b.min.y, v.pos.y));
                    b.max = ImVec2(std::max(b.max.x, v.pos.x), std::max(b.max.y, v.pos.y));
                    b.count++;
                }
        return b;
    }

    // Every command of every list, its indices resolved: the clip rectangles of the commands
    // whose triangles use vertices of `colour`. Fails the test on an index outside the list.
    std::vector<ImVec4> clipRectsDrawing(ImU32 colour)
    {
        std::vector<ImVec4> rects;
        ImDrawData *data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; l++)
        {
            const ImDrawList *dl = data->CmdLists[l];
            for (const ImDrawCmd &cmd : dl->CmdBuffer)
            {
                EXPECT_LE(cmd.IdxOffset + cmd.ElemCount, (unsigned)dl->IdxBuffer.Size);
                bool uses = false;
                for (unsigned i = 0; i < cmd.ElemCount; i++)
                {
                    const unsigned v = cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i];
                    if (v >= (unsigned)dl->VtxBuffer.Size)
                    {
                        ADD_FAILURE() << "index beyond the vertices";
                        return rects;
                    }
                    uses = uses || dl->VtxBuffer[v].col == colour;
                }
                if (uses)
                    rects.push_back(cmd.ClipRect);
            }
        }
        return rects;
    }

    ImVec4 mapped(ImVec4 r, ImVec2 o, float z) { return ImVec4(r.x * z + o.x, r.y * z + o.y, r.z * z + o.x, r.w * z + o.y); }

    void expectRect(ImVec4 got, ImVec4 want)
    {
        EXPECT_NEAR(got.x, want.x, 0.01f);
        EXPECT_NEAR(got.y, want.y, 0.01f);
        EXPECT_NEAR(got.z, want.z, 0.01f);
        EXPECT_NEAR(got.w, want.w, 0.01f);
    }
} // namespace

TEST(ContainedContext, InputAndDrawingMapAtEveryZoom)
{
    struct Case
    {
        float zoom;
    };
    for (Case c : {Case{0.25f}, Case{0.5f}, Case{1.0f}, Case{2.0f}, Case{4.0f}})
    {
        SCOPED_TRACE(c.zoom);
        test_ui::BareContext bare;
        ContainedContext ctx;
        ctx.zoom = ctx.target_zoom = c.zoom;
        int clicks = 0;
        ImVec2 nested_mouse;
        float offset_inside = 0;
        test_ui::BareInput input(bare, [&]() {
            ImGui::SetCursorPos(ImVec2(30, 20));
            nestedFrame(ctx, [&]() {
                nested_mouse = ImGui::GetIO().MousePos;
                offset_inside = backend::mouse_set_offset_x;
                ImGui::SetCursorScreenPos(ImVec2(40, 30));
                if (ImGui::InvisibleButton("target", ImVec2(20, 20)))
                    clicks++;
                ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(40, 30), ImVec2(60, 50), NESTED_RED);
            });
        });
        input.frame();
        ASSERT_GT(ctx.origin.x, 0);

        // 100 px right and 40 px below the view's origin reach the nested frame divided by
        // the zoom; the mouse-set offsets hold the view's position only inside it.
        input.moveTo(ImVec2(ctx.origin.x + 100, ctx.origin.y + 40));
        EXPECT_NEAR(nested_mouse.x, 100 / c.zoom, 1e-3);
        EXPECT_NEAR(nested_mouse.y, 40 / c.zoom, 1e-3);
        EXPECT_FLOAT_EQ(offset_inside, ctx.window_pos.x);
        EXPECT_FLOAT_EQ(backend::mouse_set_offset_x, 0);

        // The nested square is drawn where the zoom puts it, and a click there reaches it.
        Box red = verticesOf(NESTED_RED);
        ASSERT_GT(red.count, 0);
        EXPECT_NEAR(red.min.x, ctx.origin.x + 40 * c.zoom, 0.01);
        EXPECT_NEAR(red.min.y, ctx.origin.y + 30 * c.zoom, 0.01);
        EXPECT_NEAR(red.max.x, ctx.origin.x + 60 * c.zoom, 0.01);
        EXPECT_NEAR(red.max.y, ctx.origin.y + 50 * c.zoom, 0.01);
        input.click(ImVec2(ctx.origin.x + 50 * c.zoom, ctx.origin.y + 40 * c.zoom));
        EXPECT_EQ(clicks, 1);
        // Just outside the square, at this zoom, is outside the button.
        input.click(ImVec2(ctx.origin.x + 62 * c.zoom, ctx.origin.y + 40 * c.zoom));
        EXPECT_EQ(clicks, 1);
        // The nested frame is laid out over the view divided by the zoom.
        EXPECT_NEAR(ctx.child_ctx->IO.DisplaySize.x, ctx.avail.x / c.zoom, 1e-3);
    }
}

TEST(ContainedContext, MergedCommandsKeepTheirClipRectangles)
{
    for (bool vtx_offsets : {true, false})
    {
        SCOPED_TRACE(vtx_offsets);
        test_ui::BareContext bare;
        if (vtx_offsets)
            ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        ContainedContext ctx;
        ctx.zoom = ctx.target_zoom = 1.5f;
        test_ui::BareInput input(bare, [&]() {
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(5, 5), ImVec2(15, 15), HOST_GREEN);
            ImGui::SetCursorPos(ImVec2(30, 20));
            ctx.size = ImVec2(600, 400);
            nestedFrame(ctx, [&]() {
                ImDrawList *dl = ImGui::GetWindowDrawList();
                dl->PushClipRect(ImVec2(10, 10), ImVec2(50, 50), false);
                dl->AddRectFilled(ImVec2(0, 0), ImVec2(100, 100), NESTED_RED);
                dl->PopClipRect();
                dl->PushClipRect(ImVec2(100, 20), ImVec2(200, 80), false);
                dl->AddRectFilled(ImVec2(0, 0), ImVec2(300, 300), NESTED_BLUE);
                dl->PopClipRect();
            });
            // The host goes on drawing after the merged frame, under its own clip rectangle.
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(900, 500), ImVec2(950, 550), HOST_GREEN);
        });
        input.frames(2);

        auto red = clipRectsDrawing(NESTED_RED);
        auto blue = clipRectsDrawing(NESTED_BLUE);
        ASSERT_EQ(red.size(), 1u);
        ASSERT_EQ(blue.size(), 1u);
        expectRect(red[0], mapped(ImVec4(10, 10, 50, 50), ctx.origin, 1.5f));
        expectRect(blue[0], mapped(ImVec4(100, 20, 200, 80), ctx.origin, 1.5f));
        // Both host rectangles are drawn, with the host's clip rectangles (the window's),
        // and their indices still reach their own vertices.
        auto green = clipRectsDrawing(HOST_GREEN);
        ASSERT_GE(green.size(), 1u);
        EXPECT_EQ(verticesOf(HOST_GREEN).count, 8);
        Box g = verticesOf(HOST_GREEN);
        EXPECT_FLOAT_EQ(g.max.x, 950);
    }
}

TEST(ContainedContext, LongListsNeedVertexOffsets)
{
    // Two nested windows whose lists together pass what a 16-bit draw index reaches: with
    // vertex offsets both are merged whole; without them the list that would overflow the
    // host's indices is left out rather than drawn with wrapped indices.
    for (bool vtx_offsets : {true, false})
    {
        SCOPED_TRACE(vtx_offsets);
        test_ui::BareContext bare;
        if (vtx_offsets)
            ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        ContainedContext ctx;
        auto rects = [](int n, ImU32 colour) {
            ImDrawList *dl = ImGui::GetWindowDrawList();
            for (int i = 0; i < n; i++) // 4 vertices each
                dl->AddRectFilled(ImVec2((float)(i % 200), (float)(i / 200)), ImVec2((float)(i % 200) + 1, (float)(i / 200) + 1), colour);
        };
        test_ui::BareInput input(bare, [&]() {
            ctx.begin();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 300));
            ImGui::Begin("first", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
            rects(16000, NESTED_BLUE);
            ImGui::End();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 300));
            ImGui::Begin("second", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
            rects(1000, NESTED_RED);
            ImGui::End();
            ctx.end();
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(900, 500), ImVec2(950, 550), HOST_GREEN);
        });
        input.frames(2);
        EXPECT_EQ(verticesOf(NESTED_BLUE).count, 64000);
        EXPECT_EQ(verticesOf(NESTED_RED).count, vtx_offsets ? 4000 : 0);
        EXPECT_EQ(verticesOf(HOST_GREEN).count, 4);
        EXPECT_EQ(clipRectsDrawing(HOST_GREEN).size(), 1u); // and every index of every command in range
        size_t blue_indices = 0, red_indices = 0;
        ImDrawData *data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; l++)
            for (const ImDrawCmd &cmd : data->CmdLists[l]->CmdBuffer)
                for (unsigned i = 0; i < cmd.ElemCount; i++)
                {
                    const ImU32 col = data->CmdLists[l]->VtxBuffer[cmd.VtxOffset + data->CmdLists[l]->IdxBuffer[cmd.IdxOffset + i]].col;
                    blue_indices += col == NESTED_BLUE;
                    red_indices += col == NESTED_RED;
                }
        EXPECT_EQ(blue_indices, 6u * 16000);
        EXPECT_EQ(red_indices, vtx_offsets ? 6u * 1000 : 0u);
    }
}

TEST(ContainedContext, WheelSmoothingAndReset)
{
    test_ui::BareContext bare;
    ContainedContext ctx;
    test_ui::BareInput input(bare, [&]() { nestedFrame(ctx, []() {}); });
    input.frame();
    ImGuiIO &io = ImGui::GetIO();
    input.moveTo(ImVec2(ctx.origin.x + 50, ctx.origin.y + 50));

    // One wheel step up: target 1.1; each frame a fifth of the rest, snapping within 0.003.
    io.MouseWheel = 1;
    input.frame();
    io.MouseWheel = 0;
    EXPECT_NEAR(ctx.target_zoom, 1.1f, 1e-6);
    EXPECT_NEAR(ctx.zoom, 1.02f, 1e-6);
    input.frame();
    EXPECT_NEAR(ctx.zoom, 1.02f + 0.08f / 5, 1e-6);
    int frames = 0;
    while (ctx.zoom != ctx.target_zoom && frames < 100)
    {
        const float before = ctx.target_zoom - ctx.zoom;
        input.frame();
        frames++;
        if (ctx.zoom == ctx.target_zoom)
        {
            EXPECT_LT(before * 0.8f, 0.003f + 1e-6);
        }
    }
    EXPECT_EQ(ctx.zoom, ctx.target_zoom);

    // Beyond the limits the target stays at them.
    for (int i = 0; i < 30; i++)
    {
        io.MouseWheel = 1;
        input.frame();
    }
    EXPECT_FLOAT_EQ(ctx.target_zoom, 2.0f);
    for (int i = 0; i < 40; i++)
    {
        io.MouseWheel = -1;
        input.frame();
    }
    io.MouseWheel = 0;
    EXPECT_FLOAT_EQ(ctx.target_zoom, 0.3f);

    // The wheel outside the view does nothing.
    input.moveTo(ImVec2(2, 2));
    io.MouseWheel = 1;
    input.frame();
    io.MouseWheel = 0;
    EXPECT_FLOAT_EQ(ctx.target_zoom, 0.3f);

    // A middle-button double click, anywhere, sets the target back to 1.
    for (int i = 0; i < 2; i++)
        input.click(ImVec2(2, 2), ImGuiMouseButton_Middle);
    EXPECT_FLOAT_EQ(ctx.target_zoom, 1.0f);
}

TEST(ContainedContext, ClicksOnHostWindowsOverTheViewStayThere)
{
    // A host window over the view (a menu, say) takes its own clicks; a drag begun in the
    // view goes on while the mouse passes over it.
    test_ui::BareContext bare;
    ContainedContext ctx;
    int clicks = 0;
    bool held = false;
    bool cover = true;
    test_ui::BareInput input(bare, [&]() {
        nestedFrame(ctx, [&]() {
            ImGui::SetCursorScreenPos(ImVec2(100, 100));
            if (ImGui::InvisibleButton("target", ImVec2(200, 200)))
                clicks++;
            held = ImGui::IsItemActive();
        });
        if (cover)
        {
            ImGui::SetNextWindowPos(ImVec2(ctx.origin.x + 150, ctx.origin.y + 150));
            ImGui::SetNextWindowSize(ImVec2(100, 100));
            ImGui::SetNextWindowFocus(); // stays on top, as a menu does
            ImGui::Begin("menu over the view", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::End();
        }
    });
    input.frames(2);
    const ImVec2 over_menu(ctx.origin.x + 200, ctx.origin.y + 200), beside_menu(ctx.origin.x + 120, ctx.origin.y + 120);
    input.click(over_menu);
    EXPECT_EQ(clicks, 0);
    // The wheel over the host window leaves the zoom alone.
    ImGuiIO &io = ImGui::GetIO();
    io.MouseWheel = 1;
    input.frame();
    io.MouseWheel = 0;
    EXPECT_FLOAT_EQ(ctx.target_zoom, 1.0f);
    input.click(beside_menu);
    EXPECT_EQ(clicks, 1);

    input.moveTo(beside_menu);
    io.MouseDown[0] = true;
    input.frame();
    EXPECT_TRUE(held);
    input.moveTo(over_menu);
    EXPECT_TRUE(held); // still held over the host window
    io.MouseDown[0] = false;
    input.frame();
    EXPECT_FALSE(held);
}
