#pragma once

// 2-D plots on Dear ImGui: one plot area with an X and a Y axis, line, scatter, bar,
// histogram and image items, a legend, and mouse pan and zoom. The call sequence per frame:
//
//     if (ImPlot::BeginPlot("title##id", size, flags)) {
//         ImPlot::SetupAxes(...); ImPlot::SetupAxesLimits(...);   // optional, before items
//         ImPlot::PlotLine(...); ImPlot::PlotScatter(...);         // items
//         ImPlot::EndPlot();                                       // only after true
//     }
//
// What a plot keeps between frames (axis ranges, whether the first fit happened) belongs to
// the plot context current at the time, keyed by the ImGui id of the title in its window.
// Labels follow Dear ImGui's rule: the text before "##" is shown, the whole label is the id;
// an item label that starts with "##" has no legend entry.
//
// Only the user-interface thread calls these functions.

#include <imgui.h>

struct ImPlotContext;
// One plot and what it keeps between frames (opaque here).
struct ImPlotPlot;

typedef int ImAxis;
typedef int ImPlotFlags;
typedef int ImPlotAxisFlags;
typedef int ImPlotCond;
typedef int ImPlotLineFlags;
typedef int ImPlotScatterFlags;
typedef int ImPlotBarsFlags;
typedef int ImPlotHistogramFlags;
typedef int ImPlotImageFlags;
typedef int ImPlotStyleVar;

// A style value left to the plot (the next palette colour, the default width or alpha).
#define IMPLOT_AUTO -1
#define IMPLOT_AUTO_COL ImVec4(0, 0, 0, -1)

enum ImAxis_
{
    ImAxis_X1 = 0,
    ImAxis_Y1 = 1,
    ImAxis_COUNT = 2,
};

enum ImPlotFlags_
{
    ImPlotFlags_None = 0,
    ImPlotFlags_NoTitle = 1 << 0,
    ImPlotFlags_NoLegend = 1 << 1,
    ImPlotFlags_NoMouseText = 1 << 2, // no plot coordinates of the mouse in the corner
    ImPlotFlags_NoInputs = 1 << 3,    // no pan, zoom or fit by the mouse
    ImPlotFlags_NoMenus = 1 << 4,     // accepted; this layer has no context menus
    ImPlotFlags_NoBoxSelect = 1 << 5, // accepted; this layer has no box selection
    ImPlotFlags_NoFrame = 1 << 6,     // no frame background around the plot area
    ImPlotFlags_Equal = 1 << 7,       // one unit is as long on X as on Y
    ImPlotFlags_CanvasOnly = ImPlotFlags_NoTitle | ImPlotFlags_NoLegend | ImPlotFlags_NoMenus | ImPlotFlags_NoBoxSelect | ImPlotFlags_NoMouseText,
};

enum ImPlotAxisFlags_
{
    ImPlotAxisFlags_None = 0,
    ImPlotAxisFlags_NoLabel = 1 << 0,
    ImPlotAxisFlags_NoGridLines = 1 << 1,
    ImPlotAxisFlags_NoTickMarks = 1 << 2,
    ImPlotAxisFlags_NoTickLabels = 1 << 3,
    ImPlotAxisFlags_NoInitialFit = 1 << 4, // the first frames keep the default range instead of fitting the data
    ImPlotAxisFlags_NoMenus = 1 << 5,      // accepted; this layer has no context menus
    ImPlotAxisFlags_LockMin = 1 << 6,      // the mouse does not move this end
    ImPlotAxisFlags_LockMax = 1 << 7,
    ImPlotAxisFlags_AutoFit = 1 << 8, // fitted to the data of every frame
    ImPlotAxisFlags_Lock = ImPlotAxisFlags_LockMin | ImPlotAxisFlags_LockMax,
    ImPlotAxisFlags_NoDecorations = ImPlotAxisFlags_NoLabel | ImPlotAxisFlags_NoGridLines | ImPlotAxisFlags_NoTickMarks | ImPlotAxisFlags_NoTickLabels,
};

// When a limit set by SetupAxisLimits applies: at the first frame of the plot only (the
// user may pan and zoom afterwards), or at every frame (the axis does not move; None too).
enum ImPlotCond_
{
    ImPlotCond_None = 0,
    ImPlotCond_Always = 1,
    ImPlotCond_Once = 2,
};

enum ImPlotLineFlags_
{
    ImPlotLineFlags_None = 0,
    ImPlotLineFlags_SkipNaN = 1 << 10, // a non-finite point breaks the line (it always does here)
};

enum ImPlotScatterFlags_
{
    ImPlotScatterFlags_None = 0,
};

enum ImPlotBarsFlags_
{
    ImPlotBarsFlags_None = 0,
    ImPlotBarsFlags_Horizontal = 1 << 10, // bars grow along X from the Y position
};

enum ImPlotHistogramFlags_
{
    ImPlotHistogramFlags_None = 0,
    ImPlotHistogramFlags_Density = 1 << 12,    // bar heights integrate to 1 instead of counting
    ImPlotHistogramFlags_NoOutliers = 1 << 13, // values outside the range do not count towards the density
};

enum ImPlotImageFlags_
{
    ImPlotImageFlags_None = 0,
};

// Style values pushed for the plots begun until they are popped.
enum ImPlotStyleVar_
{
    ImPlotStyleVar_PlotPadding = 0,    // ImVec2: between the frame and the plot area (8, 8)
    ImPlotStyleVar_PlotBorderSize = 1, // float: the outline of the plot area (1)
};

struct ImPlotPoint
{
    double x = 0, y = 0;
    ImPlotPoint() = default;
    ImPlotPoint(double x, double y) : x(x), y(y) {}
};

struct ImPlotRange
{
    double Min = 0, Max = 0;
    ImPlotRange() = default;
    ImPlotRange(double min, double max) : Min(min), Max(max) {}
    double Size() const { return Max - Min; }
    bool Contains(double value) const { return value >= Min && value <= Max; }
};

struct ImPlotRect
{
    ImPlotRange X, Y;
    ImPlotRect() = default;
    ImPlotRect(double x_min, double x_max, double y_min, double y_max) : X(x_min, x_max), Y(y_min, y_max) {}
    bool Contains(const ImPlotPoint &p) const { return X.Contains(p.x) && Y.Contains(p.y); }
};

namespace ImPlot
{
    // Contexts. The first context created becomes current when none is; destroying the
    // current context (nullptr: the current one) leaves none current. BeginPlot without a
    // current context makes one, kept for the rest of the process.
    ImPlotContext *CreateContext();
    void DestroyContext(ImPlotContext *ctx = nullptr);
    ImPlotContext *GetCurrentContext();
    void SetCurrentContext(ImPlotContext *ctx);

    // A window showing what the plots can do (lines, scatter, bars, an interactive plot).
    void ShowDemoWindow(bool *p_open = nullptr);

    // Starts a plot at the cursor of the current window. A size component of 0 takes the
    // default (400 by 300), a negative one the available room minus its magnitude. False when
    // nothing is to be drawn (window collapsed, plot clipped, a plot already open): then
    // EndPlot must not be called.
    bool BeginPlot(const char *title_id, const ImVec2 &size = ImVec2(-1, 0), ImPlotFlags flags = 0);
    void EndPlot();

    // Axis set-up, after BeginPlot and before the first item or query.
    void SetupAxis(ImAxis axis, const char *label = nullptr, ImPlotAxisFlags flags = 0);
    void SetupAxisLimits(ImAxis axis, double v_min, double v_max, ImPlotCond cond = ImPlotCond_Once);
    void SetupAxes(const char *x_label, const char *y_label, ImPlotAxisFlags x_flags = 0, ImPlotAxisFlags y_flags = 0);
    void SetupAxesLimits(double x_min, double x_max, double y_min, double y_max, ImPlotCond cond = ImPlotCond_Once);
    // Ends the set-up at once; the first item or query does it otherwise.
    void SetupFinish();

    // Custom ticks of an axis for this frame (set-up): grid lines and marks at `values`,
    // labelled with `labels` or without labels when null; with keep_default the automatic
    // ticks stay as well.
    void SetupAxisTicks(ImAxis axis, const double *values, int count, const char *const labels[] = nullptr, bool keep_default = false);

    // Style values for the plots begun until the matching pop.
    void PushStyleVar(ImPlotStyleVar idx, float value);
    void PushStyleVar(ImPlotStyleVar idx, const ImVec2 &value);
    void PopStyleVar(int count = 1);

    // Style of the next item only.
    void SetNextLineStyle(const ImVec4 &col = IMPLOT_AUTO_COL, float weight = IMPLOT_AUTO);
    void SetNextFillStyle(const ImVec4 &col = IMPLOT_AUTO_COL, float alpha = IMPLOT_AUTO);
    void SetNextMarkerStyle(float size = IMPLOT_AUTO, const ImVec4 &fill = IMPLOT_AUTO_COL);

    // Items. Values are read at (offset + i) % count, `stride` bytes apart, so a ring buffer
    // plots oldest first when offset is its oldest index. The one-array forms put value i at
    // x = xstart + i * xscale. Non-finite points are not drawn.
    template <typename T>
    void PlotLine(const char *label_id, const T *values, int count, double xscale = 1, double xstart = 0, ImPlotLineFlags flags = 0, int offset = 0, int stride = sizeof(T));
    template <typename T>
    void PlotLine(const char *label_id, const T *xs, const T *ys, int count, ImPlotLineFlags flags = 0, int offset = 0, int stride = sizeof(T));
    template <typename T>
    void PlotScatter(const char *label_id, const T *values, int count, double xscale = 1, double xstart = 0, ImPlotScatterFlags flags = 0, int offset = 0, int stride = sizeof(T));
    template <typename T>
    void PlotScatter(const char *label_id, const T *xs, const T *ys, int count, ImPlotScatterFlags flags = 0, int offset = 0, int stride = sizeof(T));
    // Bar i is centred on i + shift, bar_size wide, from 0 to values[i].
    template <typename T>
    void PlotBars(const char *label_id, const T *values, int count, double bar_size = 0.67, double shift = 0, ImPlotBarsFlags flags = 0, int offset = 0, int stride = sizeof(T));
    // `bins` equal bins over `range` (an empty range: the data's own extent; bins < 1: the
    // square root of the count); values outside the range fall in no bin. Each bar is
    // bar_scale of its bin wide. Returns the largest bar height.
    template <typename T>
    double PlotHistogram(const char *label_id, const T *values, int count, int bins = 10, double bar_scale = 1.0, ImPlotRange range = ImPlotRange(), ImPlotHistogramFlags flags = 0);
    // A texture stretched over the plot rectangle from bounds_min to bounds_max; uv0 goes to
    // the corner (bounds_min.x, bounds_max.y), the top left when the Y axis grows upward.
    void PlotImage(const char *label_id, ImTextureID user_texture_id, const ImPlotPoint &bounds_min, const ImPlotPoint &bounds_max, const ImVec2 &uv0 = ImVec2(0, 0),
                   const ImVec2 &uv1 = ImVec2(1, 1), const ImVec4 &tint_col = ImVec4(1, 1, 1, 1), ImPlotImageFlags flags = 0);

    // Queries about the open plot (they end the set-up).
    bool IsPlotHovered();
    ImPlotPoint GetPlotMousePos();
    ImPlotRect GetPlotLimits();
    ImVec2 GetPlotPos();  // top-left pixel of the plot area
    ImVec2 GetPlotSize(); // pixels of the plot area
    ImVec2 PlotToPixels(double x, double y);
    ImPlotPoint PixelsToPlot(const ImVec2 &pixel);
    // The open plot, for the zoom step below; null outside BeginPlot/EndPlot.
    ImPlotPlot *GetCurrentPlot();
    // The draw list the open plot draws into (clipped to the plot area after set-up).
    ImDrawList *GetPlotDrawList();
    // One mouse-wheel step of zoom about the centre of the plot area, without the mouse:
    // amount > 0 zooms in, < 0 out, 0 does nothing. Axes locked by flags or by limits set
    // for every frame do not move. Call it before the first item, like the set-up.
    void ZoomPlot(float amount);

    // The zoom rate of a wheel step: a step out widens the range by 1 + rate.
    float GetZoomRate();

    // Colour of palette entry i (items without a style of their own take them in turn).
    ImVec4 GetColormapColor(int index);
} // namespace ImPlot

// One wheel step of zoom on `plot` without the mouse, about the centre of its area: a step
// out (amount < 0) widens every axis the user may move by 1 + r (r the zoom rate), a step in
// (amount > 0) by (1 + r) / (1 + 2r); only the sign matters, 0 does nothing. An axis whose
// equal-aspect partner may not move stays too; while such a plot is hovered, the step is
// halved per axis (the partner follows). Takes effect from the next frame's items when
// called after the first item.
void addPlotScroll(ImPlotPlot &plot, float amount);
