// The plot layer drawn in a bare Dear ImGui context: where items land in the draw lists,
// fitting and fixed limits, the histogram against numpy, and mouse pan, zoom and queries.

#include "imgui_harness.h"
#include "libs/implot/implot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <vector>

namespace
{
    struct Quad
    {
        ImVec2 min, max;
    };

    // Everything drawn by the last frame, anti-aliasing off, so a filled rectangle is four
    // vertices of its colour, a line segment four, a marker eight.
    struct Drawn
    {
        std::vector<ImDrawVert> verts;
        std::vector<ImDrawCmd> cmds;

        Drawn()
        {
            ImDrawData *data = ImGui::GetDrawData();
            for (int l = 0; l < data->CmdListsCount; l++)
            {
                const ImDrawList *list = data->CmdLists[l];
                verts.insert(verts.end(), list->VtxBuffer.begin(), list->VtxBuffer.end());
                cmds.insert(cmds.end(), list->CmdBuffer.begin(), list->CmdBuffer.end());
            }
        }

        int count(ImU32 colour) const
        {
            int n = 0;
            for (const auto &v : verts)
                n += v.col == colour;
            return n;
        }

        // Runs of four vertices of the colour, as rectangles.
        std::vector<Quad> quads(ImU32 colour) const
        {
            std::vector<Quad> out;
            for (size_t i = 0; i + 3 < verts.size(); i++)
                if (verts[i].col == colour && verts[i + 1].col == colour && verts[i + 2].col == colour && verts[i + 3].col == colour)
                {
                    Quad q{verts[i].pos, verts[i].pos};
                    for (size_t k = i; k < i + 4; k++)
                    {
                        q.min = ImVec2(std::min(q.min.x, verts[k].pos.x), std::min(q.min.y, verts[k].pos.y));
                        q.max = ImVec2(std::max(q.max.x, verts[k].pos.x), std::max(q.max.y, verts[k].pos.y));
                    }
                    out.push_back(q);
                    i += 3;
                }
            return out;
        }

        bool near(ImU32 colour, ImVec2 p, float radius) const
        {
            for (const auto &v : verts)
                if (v.col == colour && std::hypot(v.pos.x - p.x, v.pos.y - p.y) <= radius)
                    return true;
            return false;
        }
    };

    ImU32 itemColour(int index, float alpha = 1)
    {
        ImVec4 c = ImPlot::GetColormapColor(index);
        c.w *= alpha;
        return ImGui::ColorConvertFloat4ToU32(c);
    }

    // Plot geometry read back inside a frame.
    struct Geometry
    {
        ImVec2 pos, size;
        ImPlotRect limits;
        bool hovered = false;
        ImPlotPoint mouse;

        ImVec2 pixel(double x, double y) const
        {
            return ImVec2((float)(pos.x + (x - limits.X.Min) / limits.X.Size() * size.x), (float)(pos.y + size.y - (y - limits.Y.Min) / limits.Y.Size() * size.y));
        }
    };

    class PlotLayer : public ::testing::Test
    {
    protected:
        flowgraph_test::ImGuiHarness ui;
        ImPlotContext *ctx = nullptr;

        void SetUp() override
        {
            ctx = ImPlot::CreateContext();
            ImPlot::SetCurrentContext(ctx);
            ImGui::GetStyle().AntiAliasedFill = false;
            ImGui::GetStyle().AntiAliasedLines = false;
            ImGui::GetStyle().AntiAliasedLinesUseTex = false;
        }
        void TearDown() override { ImPlot::DestroyContext(ctx); }

        // One frame with one plot; items() runs between the set-up and EndPlot.
        template <typename F>
        Geometry plot(ImPlotFlags flags, F items, ImPlotCond cond = ImPlotCond_Always, ImPlotRect limits = ImPlotRect(0, 10, 0, 10), bool set_limits = true,
                      ImPlotAxisFlags x_flags = ImPlotAxisFlags_NoDecorations)
        {
            Geometry g;
            ui.frame([&] {
                if (ImPlot::BeginPlot("##plot", ImVec2(400, 300), flags))
                {
                    ImPlot::SetupAxes(nullptr, nullptr, x_flags, ImPlotAxisFlags_NoDecorations);
                    if (set_limits)
                        ImPlot::SetupAxesLimits(limits.X.Min, limits.X.Max, limits.Y.Min, limits.Y.Max, cond);
                    g.pos = ImPlot::GetPlotPos();
                    g.size = ImPlot::GetPlotSize();
                    g.limits = ImPlot::GetPlotLimits();
                    g.hovered = ImPlot::IsPlotHovered();
                    g.mouse = ImPlot::GetPlotMousePos();
                    items();
                    ImPlot::EndPlot();
                }
                return 0;
            });
            return g;
        }
    };

    const ImPlotFlags CANVAS = ImPlotFlags_CanvasOnly;
} // namespace

TEST_F(PlotLayer, BarsLandOnTheirValues)
{
    const double values[] = {2, 5, 8};
    Geometry g = plot(CANVAS, [&] { ImPlot::PlotBars("bars", values, 3, 0.5, 1.0); });
    EXPECT_GT(g.size.x, 300);
    EXPECT_GT(g.size.y, 200);
    std::vector<Quad> bars = Drawn().quads(itemColour(0));
    ASSERT_EQ(bars.size(), 3u);
    for (int i = 0; i < 3; i++)
    {
        ImVec2 lo = g.pixel(i + 1 - 0.25, 0), hi = g.pixel(i + 1 + 0.25, values[i]);
        EXPECT_NEAR(bars[i].min.x, lo.x, 0.01);
        EXPECT_NEAR(bars[i].max.x, hi.x, 0.01);
        EXPECT_NEAR(bars[i].max.y, lo.y, 0.01); // the base, at y = 0
        EXPECT_NEAR(bars[i].min.y, hi.y, 0.01);
    }
    // Each call takes the next palette colour.
    Geometry g2 = plot(CANVAS, [&] {
        ImPlot::PlotBars("a", values, 1);
        ImPlot::PlotBars("b", values, 1);
    });
    (void)g2;
    EXPECT_EQ(Drawn().quads(itemColour(1)).size(), 1u);
}

TEST_F(PlotLayer, ScatterLineAndOffset)
{
    const float xs[] = {1, 4, 9, 20}, ys[] = {1, 2, 3, 20}; // the last point lies outside
    Geometry g = plot(CANVAS, [&] { ImPlot::PlotScatter("s", xs, ys, 4); });
    Drawn d;
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(d.near(itemColour(0), g.pixel(xs[i], ys[i]), 3.0f)) << i;
    EXPECT_EQ(d.count(itemColour(0)), 3 * 8) << "one eight-sided marker per visible point";

    // A ring read from its oldest value: offset 2 of {7, 8, 5, 6} plots 5, 6, 7, 8 at x 0..3.
    const float ring[] = {7, 8, 5, 6};
    g = plot(CANVAS, [&] { ImPlot::PlotScatter("ring", ring, 4, 1.0, 0.0, 0, 2, sizeof(float)); });
    Drawn r;
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(r.near(itemColour(0), g.pixel(i, 5 + i), 3.0f)) << i;

    // A line of four points is three segments; a NaN breaks it.
    const double one[] = {1, 2};
    plot(CANVAS, [&] { ImPlot::PlotLine("l", one, 2); });
    int per_segment = Drawn().count(itemColour(0));
    ASSERT_GT(per_segment, 0);
    const double four[] = {1, 2, 3, 4}, broken[] = {1, NAN, 3, 4};
    g = plot(CANVAS, [&] { ImPlot::PlotLine("l", four, 4, 2.0, 1.0); });
    Drawn l;
    EXPECT_EQ(l.count(itemColour(0)), 3 * per_segment);
    EXPECT_TRUE(l.near(itemColour(0), g.pixel(7, 4), 1.5f)); // x = xstart + 3 * xscale
    plot(CANVAS, [&] { ImPlot::PlotLine("l", broken, 4); });
    EXPECT_EQ(Drawn().count(itemColour(0)), per_segment);
}

TEST_F(PlotLayer, LegendListsShownLabelsOnly)
{
    const double ys[] = {1, 2};
    auto items = [&] {
        ImPlot::PlotLine("Shown##a", ys, 2);
        ImPlot::PlotLine("##hidden", ys, 2);
    };
    // One segment each; the legend adds a square of the first item's colour only.
    plot(ImPlotFlags_None, items);
    EXPECT_EQ(Drawn().count(itemColour(0)), 4 + 4);
    EXPECT_EQ(Drawn().count(itemColour(1)), 4);
    plot(ImPlotFlags_NoLegend, items);
    EXPECT_EQ(Drawn().count(itemColour(0)), 4);
}

TEST_F(PlotLayer, HistogramDensityMatchesNumpy)
{
    nlohmann::json ref = nlohmann::json::parse(std::ifstream(std::string(TESSARY_TEST_DATA_DIR) + "/flowgraph/histogram_reference.json"));
    std::vector<double> values = ref["values"];
    std::vector<double> density = ref["density"];
    int bins = ref["bins"];
    double highest = 0;
    Geometry g = plot(CANVAS, [&] {
        ImPlot::SetNextFillStyle(IMPLOT_AUTO_COL, 0.5f);
        highest = ImPlot::PlotHistogram("h", values.data(), (int)values.size(), bins, 1.0, ImPlotRange(-2, 2),
                                        ImPlotHistogramFlags_Density | ImPlotHistogramFlags_NoOutliers);
    }, ImPlotCond_Always, ImPlotRect(-2, 2, 0, 1));
    EXPECT_NEAR(highest, *std::max_element(density.begin(), density.end()), 1e-12);

    // Bars of the half-transparent fill colour, one per non-empty bin, as high as numpy says.
    std::vector<Quad> bars = Drawn().quads(itemColour(0, 0.5f));
    size_t non_empty = std::count_if(density.begin(), density.end(), [](double v) { return v > 0; });
    ASSERT_EQ(bars.size(), non_empty);
    size_t k = 0;
    for (int b = 0; b < bins; b++)
    {
        if (density[(size_t)b] == 0)
            continue;
        ImVec2 top = g.pixel(-2 + 0.2 * b, density[(size_t)b]);
        EXPECT_NEAR(bars[k].min.x, top.x, 0.01) << b;
        EXPECT_NEAR(bars[k].min.y, top.y, 0.01) << b;
        k++;
    }
}

TEST_F(PlotLayer, ImageCornersAndTexture)
{
    ImTextureID texture = (ImTextureID)(intptr_t)0x5ca1e;
    Geometry g = plot(CANVAS, [&] { ImPlot::PlotImage("img", texture, ImPlotPoint(2, 3), ImPlotPoint(6, 9), ImVec2(0, 0), ImVec2(1, 1)); });
    Drawn d;
    bool found = false;
    for (const auto &c : d.cmds)
        found |= c.TextureId == texture && c.ElemCount == 6;
    EXPECT_TRUE(found);
    // uv (0, 0) goes to the top-left corner, uv (1, 1) to the bottom-right one.
    int corners = 0;
    for (const auto &v : d.verts)
    {
        if (v.uv.x == 0 && v.uv.y == 0 && std::hypot(v.pos.x - g.pixel(2, 9).x, v.pos.y - g.pixel(2, 9).y) < 0.01)
            corners++;
        if (v.uv.x == 1 && v.uv.y == 1 && std::hypot(v.pos.x - g.pixel(6, 3).x, v.pos.y - g.pixel(6, 3).y) < 0.01)
            corners++;
    }
    EXPECT_EQ(corners, 2);
}

TEST_F(PlotLayer, FitOnceAndFixedLimits)
{
    const double xs[] = {2, 3, 5}, ys[] = {-3, 7, 1};
    auto items = [&] { ImPlot::PlotScatter("s", xs, ys, 3); };
    // Without limits the first frame fits the data for the frames after it.
    plot(CANVAS, items, ImPlotCond_Once, ImPlotRect(), false);
    Geometry g = plot(CANVAS, items, ImPlotCond_Once, ImPlotRect(), false);
    EXPECT_DOUBLE_EQ(g.limits.X.Min, 2);
    EXPECT_DOUBLE_EQ(g.limits.X.Max, 5);
    EXPECT_DOUBLE_EQ(g.limits.Y.Min, -3);
    EXPECT_DOUBLE_EQ(g.limits.Y.Max, 7);

    // Limits given once replace the fit; later calls no longer apply them.
    PlotLayer::TearDown();
    PlotLayer::SetUp();
    plot(CANVAS, items, ImPlotCond_Once, ImPlotRect(0, 1, 0, 1));
    g = plot(CANVAS, items, ImPlotCond_Once, ImPlotRect(50, 60, 50, 60));
    EXPECT_DOUBLE_EQ(g.limits.X.Min, 0);
    EXPECT_DOUBLE_EQ(g.limits.Y.Max, 1);
    g = plot(CANVAS, items, ImPlotCond_Always, ImPlotRect(50, 60, 50, 60));
    EXPECT_DOUBLE_EQ(g.limits.X.Min, 50);

    // An empty or inverted range is not taken.
    g = plot(CANVAS, items, ImPlotCond_Always, ImPlotRect(3, 3, 9, 1));
    EXPECT_DOUBLE_EQ(g.limits.X.Min, 50);
}

TEST_F(PlotLayer, MouseHoverPanZoomAndFit)
{
    const double xs[] = {1, 2}, ys[] = {3, 4};
    auto items = [&] { ImPlot::PlotScatter("s", xs, ys, 2); };
    ImGuiIO &io = ImGui::GetIO();
    Geometry g = plot(ImPlotFlags_None, items, ImPlotCond_Once);
    ImVec2 inside(g.pos.x + g.size.x * 0.25f, g.pos.y + g.size.y * 0.5f);

    // Hover and the plot point under the mouse.
    io.MousePos = inside;
    plot(ImPlotFlags_None, items, ImPlotCond_Once);
    g = plot(ImPlotFlags_None, items, ImPlotCond_Once);
    EXPECT_TRUE(g.hovered);
    EXPECT_NEAR(g.mouse.x, 2.5, 1e-4);
    EXPECT_NEAR(g.mouse.y, 5.0, 1e-4);

    // Dragging 40 pixels right moves the view 40 pixels' worth left.
    io.MouseDown[0] = true;
    plot(ImPlotFlags_None, items, ImPlotCond_Once);
    io.MousePos = ImVec2(inside.x + 40, inside.y);
    g = plot(ImPlotFlags_None, items, ImPlotCond_Once);
    double shift = 40.0 / g.size.x * 10;
    EXPECT_NEAR(g.limits.X.Min, -shift, 1e-4);
    EXPECT_NEAR(g.limits.Y.Min, 0, 1e-9);
    io.MouseDown[0] = false;
    plot(ImPlotFlags_None, items, ImPlotCond_Once);

    // One wheel step zooms in about the mouse: the point under it stays.
    ImPlotPoint before = plot(ImPlotFlags_None, items, ImPlotCond_Once).mouse;
    io.MouseWheel = 1;
    g = plot(ImPlotFlags_None, items, ImPlotCond_Once);
    io.MouseWheel = 0;
    EXPECT_NEAR(g.limits.X.Size(), 9.0, 1e-6);
    EXPECT_NEAR(g.mouse.x, before.x, 1e-4);
    EXPECT_NEAR(g.mouse.y, before.y, 1e-4);

    // ZoomPlot steps about the centre without the mouse.
    ImPlotRect z;
    ui.frame([&] {
        if (ImPlot::BeginPlot("##plot", ImVec2(400, 300), ImPlotFlags_None))
        {
            ImPlot::ZoomPlot(-1);
            z = ImPlot::GetPlotLimits();
            ImPlot::EndPlot();
        }
        return 0;
    });
    EXPECT_NEAR(z.X.Size(), 10.0, 1e-6);

    // A double click fits the data.
    for (bool down : {true, false, true, false})
    {
        io.MouseDown[0] = down;
        plot(ImPlotFlags_None, items, ImPlotCond_Once);
    }
    g = plot(ImPlotFlags_None, items, ImPlotCond_Once);
    EXPECT_DOUBLE_EQ(g.limits.X.Min, 1);
    EXPECT_DOUBLE_EQ(g.limits.Y.Max, 4);
}

TEST_F(PlotLayer, InputsOffOrLocked)
{
    const double ys[] = {1, 2};
    auto items = [&] { ImPlot::PlotLine("l", ys, 2); };
    ImGuiIO &io = ImGui::GetIO();
    struct Case
    {
        ImPlotFlags flags;
        ImPlotAxisFlags x_flags;
        bool x_moves, y_moves;
    } cases[] = {
        {ImPlotFlags_NoInputs, ImPlotAxisFlags_NoDecorations, false, false},
        {ImPlotFlags_None, ImPlotAxisFlags_NoDecorations | ImPlotAxisFlags_Lock, false, true},
        {ImPlotFlags_None, ImPlotAxisFlags_NoDecorations, true, true},
    };
    for (const auto &c : cases)
    {
        PlotLayer::TearDown();
        PlotLayer::SetUp();
        io.MousePos = ImVec2(-100, -100);
        Geometry g = plot(c.flags, items, ImPlotCond_Once, ImPlotRect(0, 10, 0, 10), true, c.x_flags);
        io.MousePos = ImVec2(g.pos.x + g.size.x / 2, g.pos.y + g.size.y / 2);
        plot(c.flags, items, ImPlotCond_Once, ImPlotRect(0, 10, 0, 10), true, c.x_flags);
        io.MouseWheel = -2;
        g = plot(c.flags, items, ImPlotCond_Once, ImPlotRect(0, 10, 0, 10), true, c.x_flags);
        io.MouseWheel = 0;
        EXPECT_EQ(g.limits.X.Size() != 10, c.x_moves) << c.flags << " " << c.x_flags;
        EXPECT_EQ(g.limits.Y.Size() != 10, c.y_moves) << c.flags << " " << c.x_flags;
        EXPECT_TRUE(g.hovered);
    }
}

TEST_F(PlotLayer, ContextsAndNesting)
{
    // Plots do not nest: the inner BeginPlot refuses and the outer one ends normally.
    bool inner = true;
    ui.frame([&] {
        if (ImPlot::BeginPlot("outer"))
        {
            inner = ImPlot::BeginPlot("inner");
            ImPlot::EndPlot();
        }
        return 0;
    });
    EXPECT_FALSE(inner);

    // Without any context a plot still draws, on a context made for it.
    ImPlot::DestroyContext(ctx);
    ctx = nullptr;
    EXPECT_EQ(ImPlot::GetCurrentContext(), nullptr);
    bool shown = false;
    ui.frame([&] {
        shown = ImPlot::BeginPlot("alone");
        if (shown)
            ImPlot::EndPlot();
        return 0;
    });
    EXPECT_TRUE(shown);
    EXPECT_NE(ImPlot::GetCurrentContext(), nullptr);
    ImPlot::DestroyContext();
    EXPECT_EQ(ImPlot::GetCurrentContext(), nullptr);
}
