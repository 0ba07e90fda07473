// The vector operators of Dear ImGui, for the layout arithmetic below.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "libs/implot/implot.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
    constexpr float PAD = 8;             // between frame edge, title, tick labels and plot area
    constexpr float TICK_LENGTH = 5;     // tick marks inside the plot area
    constexpr float X_TICK_SPACING = 90; // wanted pixels between tick labels
    constexpr float Y_TICK_SPACING = 50;
    constexpr float ZOOM_STEP = 0.1f; // range change of one wheel step
    constexpr float MARKER_RADIUS = 2.5f;

    // Ten distinct colours on a dark or light background, taken in turn by the items.
    const ImVec4 PALETTE[] = {
        {0.30f, 0.60f, 0.95f, 1}, {0.95f, 0.55f, 0.20f, 1}, {0.35f, 0.80f, 0.40f, 1}, {0.90f, 0.30f, 0.35f, 1}, {0.65f, 0.50f, 0.90f, 1},
        {0.70f, 0.55f, 0.40f, 1}, {0.95f, 0.50f, 0.80f, 1}, {0.60f, 0.60f, 0.60f, 1}, {0.85f, 0.80f, 0.30f, 1}, {0.30f, 0.80f, 0.85f, 1},
    };
    constexpr int PALETTE_SIZE = sizeof(PALETTE) / sizeof(PALETTE[0]);

    // A negative alpha marks a colour as not chosen; alpha 0 is a real, fully transparent colour.
    bool isAuto(const ImVec4 &c) { return c.w < 0; }

    // Range and set-up of one axis. The range and the two "once" flags live on from frame to
    // frame, while BeginPlot resets the flags, label, fixed_this_frame and data extent, so callers
    // set those up again each frame.
    struct Axis
    {
        // max stays above min: limits, zooms and fits that would break this are refused or
        // widened. The pixel conversions divide by the difference.
        double min = 0, max = 1;
        ImPlotAxisFlags flags = 0;
        std::string label;
        bool fixed_this_frame = false; // limits set with ImPlotCond_Always
        // Set by the first valid SetupAxisLimits call. It makes later conditional calls do nothing
        // and also turns off the automatic first fit.
        bool limits_given_once = false;
        // Stays false until a fit has really taken place, so a plot that starts without data still
        // fits itself when the first finite values arrive.
        bool first_fit_done = false;
        // Extent of the data plotted this frame, for fitting.
        double data_min = INFINITY, data_max = -INFINITY;

        // True when the mouse must not move the axis. An auto-fitted axis counts as locked because
        // EndPlot would replace the user's range with the data extent anyway.
        bool inputLocked() const { return fixed_this_frame || (flags & (ImPlotAxisFlags_Lock | ImPlotAxisFlags_AutoFit)) != 0; }
        void extend(double v)
        {
            // A NaN or infinity would spoil the fitted range for good, so it is left out. With no
            // finite value the extent stays inverted, which EndPlot reads as "nothing to fit".
            if (std::isfinite(v))
            {
                data_min = std::min(data_min, v);
                data_max = std::max(data_max, v);
            }
        }
        double span() const { return max - min; }
    };

    struct LegendEntry
    {
        std::string text;
        ImU32 colour;
    };

    // Ticks given by the caller for this frame. labels is either empty or as long as values;
    // axisTicks indexes both with the same i and relies on that.
    struct CustomTicks
    {
        std::vector<double> values;
        std::vector<std::string> labels; // empty: no labels
        bool keep_default = false;
        bool set = false;
    };
} // namespace

// One plot, kept in the context under its ImGui id. Ranges survive between frames here, which is
// what makes panning and zooming last; most other fields are refilled by BeginPlot.
struct ImPlotPlot
{
    Axis axes[ImAxis_COUNT];
    ImPlotFlags flags = 0;
    std::string title;
    ImGuiID id = 0;
    // Both are in screen pixels. frame is the whole item and is known from BeginPlot on; area, the
    // part that holds the data, is only up to date once finishSetup has run.
    ImRect frame, area;
    // Turns true once per frame in finishSetup. The set-up functions assert that it is still
    // false, since the layout and ranges have been used after that.
    bool setup_done = false;
    bool hovered = false;
    // Set by a double click and used up by the next EndPlot, where the extent of the data is
    // known.
    bool fit_requested = false;
    int item_count = 0;
    std::vector<LegendEntry> legend;
    ImDrawList *draw = nullptr;
    CustomTicks custom_ticks[ImAxis_COUNT];
    // Copies of the context's style taken in BeginPlot, so a push or pop between BeginPlot and
    // EndPlot does not alter a plot already begun.
    ImVec2 padding{PAD, PAD};
    float border = 1;
};

namespace
{
    using Plot = ImPlotPlot;

    // One entry of the style stack: which variable was changed and what it held before. The border
    // width, a single float, is kept in previous.x.
    struct StyleValue
    {
        ImPlotStyleVar idx;
        ImVec2 previous;
    };

    // Style for the next item only. endItem and BeginPlot put back the automatic values, so a
    // style set before BeginPlot has no effect.
    struct NextStyle
    {
        ImVec4 line = IMPLOT_AUTO_COL, fill = IMPLOT_AUTO_COL, marker = IMPLOT_AUTO_COL;
        float weight = IMPLOT_AUTO, alpha = IMPLOT_AUTO, marker_size = IMPLOT_AUTO;
    };
} // namespace

struct ImPlotContext
{
    // current points into this map. References to elements of an unordered_map stay valid when
    // others are added, so new plots do not move the open one.
    std::unordered_map<ImGuiID, Plot> plots;
    // Not null just between a BeginPlot that returned true and its EndPlot.
    Plot *current = nullptr;
    NextStyle next;
    ImVec2 padding{PAD, PAD};
    float border = 1;
    std::vector<StyleValue> style_stack;
};

namespace ImPlot
{
    namespace
    {
        ImPlotContext *g_current = nullptr;
        std::unique_ptr<ImPlotContext> g_fallback; // made by BeginPlot when no context exists

        // Gives the open plot to the public functions and item helpers. Where IM_ASSERT is
        // compiled out it returns null instead of stopping, which is why the callers still test
        // the result.
        Plot *open()
        {
            IM_ASSERT(g_current != nullptr && g_current->current != nullptr && "call between BeginPlot() returning true and EndPlot()");
            return g_current ? g_current->current : nullptr;
        }

        // Linear map from the axis range to the area. With an area from x = 100 to 500 and a range
        // of 0 to 10, the value 2.5 lands at 100 + 0.25 * 400 = 200. The sum is done in double and
        // narrowed to float only by toPixels, which keeps precision for large values with a small
        // span.
        double toPixelX(const Plot &p, double x) { return p.area.Min.x + (x - p.axes[ImAxis_X1].min) / p.axes[ImAxis_X1].span() * p.area.GetWidth(); }
        // Measured up from the bottom edge, because screen y grows downwards while plot y grows
        // upwards.
        double toPixelY(const Plot &p, double y) { return p.area.Max.y - (y - p.axes[ImAxis_Y1].min) / p.axes[ImAxis_Y1].span() * p.area.GetHeight(); }
        ImVec2 toPixels(const Plot &p, double x, double y) { return ImVec2((float)toPixelX(p, x), (float)toPixelY(p, y)); }
        // The inverse of toPixels. Pixels outside the area are not clamped and give values beyond
        // the axis limits.
        ImPlotPoint fromPixels(const Plot &p, ImVec2 pix)
        {
            const Axis &ax = p.axes[ImAxis_X1], &ay = p.axes[ImAxis_Y1];
            return ImPlotPoint(ax.min + (pix.x - p.area.Min.x) / p.area.GetWidth() * ax.span(), ay.min + (p.area.Max.y - pix.y) / p.area.GetHeight() * ay.span());
        }

        // Ticks at round multiples (1, 2 or 5 times a power of ten) about `spacing` pixels apart.
        std::vector<double> ticks(double min, double max, float pixels, float spacing)
        {
            std::vector<double> out;
            double span = max - min;
            // Written as !(span > 0) so that a NaN range is refused too, before log10 sees it.
            if (!(span > 0) || !std::isfinite(span) || pixels <= 0)
                return out;
            // At least one interval is wanted, however small the area. For a range of 0 to 10 over
            // 400 pixels with a spacing of 90, wanted is 4 and raw is 2.5; the magnitude is 1, the
            // first fitting multiple is 5, and the ticks are 0, 5 and 10.
            double wanted = std::max(1.0, std::floor((double)pixels / spacing));
            double raw = span / wanted;
            double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
            // Used when raw is above five magnitudes: a raw step of 7 becomes 10.
            double step = 10 * magnitude;
            for (double m : {1.0, 2.0, 5.0})
                if (raw <= m * magnitude)
                {
                    step = m * magnitude;
                    break;
                }
            // Starts at the first multiple of step inside the range. The small tolerance keeps a
            // last tick that rounding has pushed just past max, and the cap of 1000 ends the loop
            // if step is too small to change a very large v.
            for (double v = std::ceil(min / step) * step; v <= max + step * 1e-9 && out.size() < 1000; v += step)
                out.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
            // The loop above has already turned values that are zero but for rounding into an
            // exact 0, so the label reads "0" and not a tiny exponent.
            return out;
        }

        std::string tickText(double v)
        {
            char text[32];
            std::snprintf(text, sizeof(text), "%.6g", v);
            return text;
        }

        // Cuts the label where Dear ImGui stops showing it, at "##": "Signal##2" gives "Signal"
        // and "##2" gives an empty text. label must not be null.
        std::string shownText(const char *label) { return std::string(label, ImGui::FindRenderedTextEnd(label)); }

        // Zoom by `factor` (below 1 zooms in) about plot point `centre` on every axis the
        // user may move.
        void zoom(Plot &p, double factor, ImPlotPoint centre)
        {
            double c[ImAxis_COUNT] = {centre.x, centre.y};
            for (int a = 0; a < ImAxis_COUNT; a++)
            {
                Axis &axis = p.axes[a];
                if (axis.inputLocked())
                    continue;
                // Scales the distance from the centre to each end, so the value at the centre
                // keeps its pixel. With a range of 0 to 10, centre 2 and factor 0.9 the result is
                // 0.2 to 9.2.
                double lo = c[a] - (c[a] - axis.min) * factor, hi = c[a] + (axis.max - c[a]) * factor;
                // Refuses a range that has collapsed through rounding or run to infinity; the axis
                // then keeps its last usable range.
                if (hi > lo && std::isfinite(lo) && std::isfinite(hi))
                {
                    axis.min = lo;
                    axis.max = hi;
                }
            }
        }

        // Applies this frame's pan, wheel zoom and double click to the ranges. It needs p.area, so
        // finishSetup calls it after the layout and before anything is drawn with the ranges.
        void handleInput(Plot &p)
        {
            ImGuiIO &io = ImGui::GetIO();
            if (p.flags & ImPlotFlags_NoInputs)
            {
                // Not an active item either: a click passes to what holds the plot (a node
                // of the flowgraph editor is dragged by it).
                p.hovered = ImGui::IsMouseHoveringRect(p.area.Min, p.area.Max) && ImGui::IsWindowHovered();
                return;
            }
            bool held = false;
            ImGui::ButtonBehavior(p.area, p.id, &p.hovered, &held, (int)ImGuiButtonFlags_MouseButtonLeft | (int)ImGuiButtonFlags_PressedOnClick);
            // Claims the wheel for the plot, so that zooming does not scroll the window around it
            // as well.
            if (p.hovered)
                ImGui::SetItemUsingMouseWheel();

            // held stays true while the button is down, even when the mouse leaves the area, so a
            // drag can go on outside the plot.
            if (held && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0))
            {
                Axis &ax = p.axes[ImAxis_X1], &ay = p.axes[ImAxis_Y1];
                if (!ax.inputLocked())
                {
                    // Turns the mouse movement into axis units: 100 pixels on a 400 pixel wide
                    // area with a span of 8 make 2. Taking it from both ends keeps the span and
                    // makes the data follow the mouse.
                    double dx = io.MouseDelta.x / p.area.GetWidth() * ax.span();
                    ax.min -= dx;
                    ax.max -= dx;
                }
                if (!ay.inputLocked())
                {
                    // The sign is opposite to x because screen y grows downwards.
                    double dy = io.MouseDelta.y / p.area.GetHeight() * ay.span();
                    ay.min += dy;
                    ay.max += dy;
                }
            }
            // One step up multiplies the span by 0.9, one step down divides it by 0.9, and
            // fractional steps from a touchpad scale smoothly in between. The point under the
            // mouse stays where it is.
            if (p.hovered && io.MouseWheel != 0)
                zoom(p, std::pow(1.0 - ZOOM_STEP, io.MouseWheel), fromPixels(p, io.MousePos));
            if (p.hovered && io.MouseDoubleClicked[0])
                p.fit_requested = true;
        }

        // One unit as many pixels on both axes: the axis with the coarser scale keeps its
        // range and the other grows about its centre, so nothing visible is lost.
        void equalise(Plot &p)
        {
            Axis &ax = p.axes[ImAxis_X1], &ay = p.axes[ImAxis_Y1];
            // Units per pixel on each axis. For a 400 by 200 area with spans of 8 and 2 they are
            // 0.02 and 0.01, so y grows to 0.02 * 200 = 4 about its centre.
            double upp_x = ax.span() / p.area.GetWidth(), upp_y = ay.span() / p.area.GetHeight();
            // Also stops on NaN, which would otherwise pass into the ranges.
            if (!(upp_x > 0) || !(upp_y > 0))
                return;
            if (upp_x > upp_y)
            {
                double c = (ay.min + ay.max) / 2, half = upp_x * p.area.GetHeight() / 2;
                ay.min = c - half;
                ay.max = c + half;
            }
            else if (upp_y > upp_x)
            {
                double c = (ax.min + ax.max) / 2, half = upp_y * p.area.GetWidth() / 2;
                ax.min = c - half;
                ax.max = c + half;
            }
        }

        struct Tick
        {
            double value;
            std::string text;
            bool labelled;
        };

        // The ticks drawn on an axis: the custom ones of this frame, the automatic ones, or both.
        std::vector<Tick> axisTicks(const Plot &p, ImAxis axis, const std::vector<double> &automatic)
        {
            std::vector<Tick> out;
            const CustomTicks &custom = p.custom_ticks[axis];
            // custom.set is separate from the list being empty: a caller who gives no values gets
            // an axis without ticks, unless keep_default adds the automatic ones.
            if (custom.set)
                for (size_t i = 0; i < custom.values.size(); i++)
                    out.push_back({custom.values[i], custom.labels.empty() ? std::string() : custom.labels[i], !custom.labels.empty()});
            if (!custom.set || custom.keep_default)
                for (double v : automatic)
                    out.push_back({v, tickText(v), true});
            return out;
        }

        // Ends the set-up phase: lays out the plot, takes input, draws the background and ticks,
        // and opens the clip rectangle for the items. The first item, a query such as
        // GetPlotLimits, SetupFinish or EndPlot triggers it, whichever comes first.
        void finishSetup(Plot &p)
        {
            // Later calls in the same frame do nothing. Without this the input would be applied
            // twice and a second clip rectangle pushed.
            if (p.setup_done)
                return;
            p.setup_done = true;
            const ImGuiStyle &style = ImGui::GetStyle();
            const float line = ImGui::GetTextLineHeight();
            Axis &ax = p.axes[ImAxis_X1], &ay = p.axes[ImAxis_Y1];

            // Layout: title on top, Y labels on the left, X labels below.
            ImRect area(p.frame.Min + p.padding, p.frame.Max - p.padding);
            if (!(p.flags & ImPlotFlags_NoTitle) && !p.title.empty())
                area.Min.y += line + PAD / 2;
            // The rows that take height are removed before the Y tick labels are measured, because
            // the number of Y ticks depends on the height left.
            if (!(ax.flags & ImPlotAxisFlags_NoTickLabels))
                area.Max.y -= line + PAD / 2;
            if (!(ax.flags & ImPlotAxisFlags_NoLabel) && !ax.label.empty())
                area.Max.y -= line + PAD / 2;
            if (!(ay.flags & ImPlotAxisFlags_NoLabel) && !ay.label.empty())
                area.Min.x += line + PAD / 2;
            if (!(ay.flags & ImPlotAxisFlags_NoTickLabels))
            {
                // The left margin follows the widest number, so the plot area shifts a little when
                // a pan or zoom makes the Y labels longer or shorter.
                float widest = 0;
                for (double v : ticks(ay.min, ay.max, area.GetHeight(), Y_TICK_SPACING))
                    widest = std::max(widest, ImGui::CalcTextSize(tickText(v).c_str()).x);
                area.Min.x += widest + PAD / 2;
            }
            // Keeps the area at least one pixel wide and high when the margins use up the whole
            // frame; the conversions divide by both sizes.
            area.Max.x = std::max(area.Max.x, area.Min.x + 1);
            area.Max.y = std::max(area.Max.y, area.Min.y + 1);
            p.area = area;

            // Input comes before the drawing so that grid, ticks and items of this frame all use
            // the moved ranges. equalise follows it, since a pan or zoom that skips a locked axis
            // can upset the equal scale.
            handleInput(p);
            if (p.flags & ImPlotFlags_Equal)
                equalise(p);

            ImDrawList &dl = *p.draw;
            if (!(p.flags & ImPlotFlags_NoFrame))
                dl.AddRectFilled(p.frame.Min, p.frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
            dl.AddRectFilled(area.Min, area.Max, ImGui::GetColorU32(ImGuiCol_WindowBg, 0.5f));

            if (!(p.flags & ImPlotFlags_NoTitle) && !p.title.empty())
            {
                float w = ImGui::CalcTextSize(p.title.c_str()).x;
                dl.AddText(ImVec2((area.Min.x + area.Max.x - w) / 2, p.frame.Min.y + PAD), ImGui::GetColorU32(ImGuiCol_Text), p.title.c_str());
            }

            const ImU32 grid = ImGui::GetColorU32(ImGuiCol_Text, 0.15f), tick = ImGui::GetColorU32(ImGuiCol_Text, 0.6f), text = ImGui::GetColorU32(ImGuiCol_Text);
            // Ticks are worked out again here because the input may have changed the ranges since
            // the layout was made.
            for (const Tick &t : axisTicks(p, ImAxis_X1, ticks(ax.min, ax.max, area.GetWidth(), X_TICK_SPACING)))
            {
                float x = (float)toPixelX(p, t.value);
                if (!(ax.flags & ImPlotAxisFlags_NoGridLines))
                    dl.AddLine(ImVec2(x, area.Min.y), ImVec2(x, area.Max.y), grid);
                if (!(ax.flags & ImPlotAxisFlags_NoTickMarks))
                    dl.AddLine(ImVec2(x, area.Max.y), ImVec2(x, area.Max.y - TICK_LENGTH), tick);
                if (!(ax.flags & ImPlotAxisFlags_NoTickLabels) && t.labelled)
                    dl.AddText(ImVec2(x - ImGui::CalcTextSize(t.text.c_str()).x / 2, area.Max.y + PAD / 2), text, t.text.c_str());
            }
            for (const Tick &t : axisTicks(p, ImAxis_Y1, ticks(ay.min, ay.max, area.GetHeight(), Y_TICK_SPACING)))
            {
                float y = (float)toPixelY(p, t.value);
                if (!(ay.flags & ImPlotAxisFlags_NoGridLines))
                    dl.AddLine(ImVec2(area.Min.x, y), ImVec2(area.Max.x, y), grid);
                if (!(ay.flags & ImPlotAxisFlags_NoTickMarks))
                    dl.AddLine(ImVec2(area.Min.x, y), ImVec2(area.Min.x + TICK_LENGTH, y), tick);
                if (!(ay.flags & ImPlotAxisFlags_NoTickLabels) && t.labelled)
                {
                    ImVec2 size = ImGui::CalcTextSize(t.text.c_str());
                    dl.AddText(ImVec2(area.Min.x - PAD / 2 - size.x, y - size.y / 2), text, t.text.c_str());
                }
            }
            if (!(ax.flags & ImPlotAxisFlags_NoLabel) && !ax.label.empty())
            {
                float w = ImGui::CalcTextSize(ax.label.c_str()).x;
                dl.AddText(ImVec2((area.Min.x + area.Max.x - w) / 2, p.frame.Max.y - PAD - line), text, ax.label.c_str());
            }
            if (!(ay.flags & ImPlotAxisFlags_NoLabel) && !ay.label.empty())
                // Dear ImGui draws no rotated text: the label stands upright beside the axis.
                dl.AddText(ImVec2(p.frame.Min.x + PAD, area.Min.y), text, ay.label.c_str());

            // Cuts the items off at the plot area. EndPlot pops it, and since EndPlot calls
            // finishSetup itself, push and pop match even for a plot without items.
            dl.PushClipRect(area.Min, area.Max, true);
        }

        // Common start of the plot items: ends the set-up, picks the colour and adds the legend
        // entry. On null the caller must draw nothing; otherwise it finishes with endItem.
        Plot *beginItem(const char *label_id, ImU32 &colour, bool filled)
        {
            Plot *p = open();
            if (p == nullptr)
                return nullptr;
            finishSetup(*p);
            NextStyle &next = g_current->next;
            ImVec4 c = filled ? next.fill : next.line;
            // Order of choice for filled items: fill colour, then line colour, then the palette.
            // Other items look at the line colour and then the palette.
            if (isAuto(c) && filled && !isAuto(next.line))
                c = next.line;
            if (isAuto(c))
                c = PALETTE[p->item_count % PALETTE_SIZE];
            // Scales the alpha of the fill; a negative value means it was not set. A fill alpha of
            // 0.5 on a colour with alpha 0.8 gives 0.4.
            if (filled && next.alpha >= 0)
                c.w *= next.alpha;
            p->item_count++;
            colour = ImGui::ColorConvertFloat4ToU32(c);
            std::string shown = shownText(label_id);
            // An item whose label shows no text, such as "##trace", stays out of the legend. The
            // legend colour is made opaque so that a faint fill can still be told apart.
            if (!shown.empty())
                p->legend.push_back({shown, ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, 1))});
            return p;
        }

        // Must be the last step of an item: it clears the style that the item code is still
        // reading through g_current->next.
        void endItem() { g_current->next = NextStyle(); }

        template <typename T>
        double at(const T *values, int count, int offset, int stride, int i)
        {
            // Treats the array as a ring that starts at offset. With 4 values and offset 3, point
            // 2 is element 5 % 4 = 1. The sum is made in long long so that a large offset cannot
            // overflow int.
            int k = count > 0 ? (int)(((long long)offset + i) % count) : 0;
            // In C++ the remainder of a negative number is negative or zero: offset -1 with 4
            // values gives -1, which becomes element 3.
            if (k < 0)
                k += count;
            // stride counts bytes, not elements, so values may be one member of an array of
            // structs.
            return (double)*(const T *)((const unsigned char *)values + (size_t)k * stride);
        }

        // Gets point i of a one- or two-array item.
        template <typename T>
        struct Points
        {
            // Borrowed pointers, read only during the plot call. A null xs means x is computed
            // from the index.
            const T *xs, *ys;
            int count, offset, stride;
            double xscale, xstart;
            ImPlotPoint operator()(int i) const
            {
                double y = at(ys, count, offset, stride, i);
                // The computed x uses the logical index i, not the ring position, so a scrolling
                // buffer is still drawn from left to right.
                double x = xs ? at(xs, count, offset, stride, i) : xstart + xscale * i;
                return ImPlotPoint(x, y);
            }
        };

        // Draws one segment between each pair of neighbouring finite points and feeds the points
        // to the axis extents for a later fit.
        template <typename T>
        void line(const char *label_id, const Points<T> &pts)
        {
            ImU32 colour;
            Plot *p = beginItem(label_id, colour, false);
            if (p == nullptr)
                return;
            float weight = g_current->next.weight > 0 ? g_current->next.weight : 1.0f;
            bool have_last = false;
            ImVec2 last;
            for (int i = 0; i < pts.count; i++)
            {
                ImPlotPoint v = pts(i);
                // Done before the finite test, so the finite coordinate of a half-valid point
                // still counts for the fit.
                p->axes[ImAxis_X1].extend(v.x);
                p->axes[ImAxis_Y1].extend(v.y);
                if (!std::isfinite(v.x) || !std::isfinite(v.y))
                {
                    // Breaks the line at a gap. Otherwise the points on either side of a NaN would
                    // be joined by a segment.
                    have_last = false;
                    continue;
                }
                ImVec2 pix = toPixels(*p, v.x, v.y);
                if (have_last)
                    p->draw->AddLine(last, pix, colour, weight);
                last = pix;
                have_last = true;
            }
            endItem();
        }

        template <typename T>
        void scatter(const char *label_id, const Points<T> &pts)
        {
            ImU32 colour;
            // Checked before beginItem because the marker style has to be moved through g_current
            // first.
            if (open() == nullptr)
                return;
            NextStyle &next = g_current->next;
            // beginItem knows only line and fill colours, so the marker colour is passed on as the
            // line colour. A line colour that was set goes first.
            if (!isAuto(next.marker) && isAuto(next.line))
                next.line = next.marker;
            Plot *p = beginItem(label_id, colour, false);
            if (p == nullptr)
                return;
            float radius = next.marker_size > 0 ? next.marker_size : MARKER_RADIUS;
            for (int i = 0; i < pts.count; i++)
            {
                ImPlotPoint v = pts(i);
                // Extents are taken before the skip below, so that a fit can bring back points
                // that are out of view.
                p->axes[ImAxis_X1].extend(v.x);
                p->axes[ImAxis_Y1].extend(v.y);
                if (!std::isfinite(v.x) || !std::isfinite(v.y))
                    continue;
                ImVec2 pix = toPixels(*p, v.x, v.y);
                // Markers wholly outside the area are skipped, not only clipped, so a zoomed-in
                // plot of many points keeps its draw list short.
                if (pix.x < p->area.Min.x - radius || pix.x > p->area.Max.x + radius || pix.y < p->area.Min.y - radius || pix.y > p->area.Max.y + radius)
                    continue;
                p->draw->AddCircleFilled(pix, radius, colour, 8);
            }
            endItem();
        }

        // A filled bar between two plot corners.
        void bar(Plot &p, double x0, double y0, double x1, double y1, ImU32 colour)
        {
            // The corners may come in any order: y is flipped on screen and a negative value puts
            // the bar below its base. They are sorted so that the rectangle gets its upper left
            // corner first.
            ImVec2 a = toPixels(p, x0, y0), b = toPixels(p, x1, y1);
            p.draw->AddRectFilled(ImVec2(std::min(a.x, b.x), std::min(a.y, b.y)), ImVec2(std::max(a.x, b.x), std::max(a.y, b.y)), colour);
        }
    } // namespace

    // The caller owns the result and ends it with DestroyContext. It becomes current only if no
    // other context is, so a second one needs SetCurrentContext.
    ImPlotContext *CreateContext()
    {
        ImPlotContext *ctx = new ImPlotContext();
        if (g_current == nullptr)
            g_current = ctx;
        return ctx;
    }

    void DestroyContext(ImPlotContext *ctx)
    {
        // Null stands for the current context, and with none current the call does nothing.
        if (ctx == nullptr)
            ctx = g_current;
        if (ctx == nullptr)
            return;
        if (ctx == g_current)
            g_current = nullptr;
        // The fallback belongs to g_fallback, so it is released there; deleting it directly would
        // free it twice. A later BeginPlot can make a new one.
        if (ctx == g_fallback.get())
            g_fallback.reset();
        else
            delete ctx;
    }

    ImPlotContext *GetCurrentContext() { return g_current; }
    void SetCurrentContext(ImPlotContext *ctx) { g_current = ctx; }

    // Starts a plot and returns true if it is to be filled. On false no plot is open and EndPlot
    // must not be called.
    bool BeginPlot(const char *title_id, const ImVec2 &size, ImPlotFlags flags)
    {
        if (g_current == nullptr)
        {
            if (!g_fallback)
                g_fallback = std::make_unique<ImPlotContext>();
            g_current = g_fallback.get();
        }
        if (g_current->current != nullptr) // plots do not nest
            return false;
        ImGuiWindow *window = ImGui::GetCurrentWindow();
        if (window->SkipItems)
            return false;

        // The id comes from the whole title, with the part after "##", so plots showing the same
        // title can keep separate ranges. A new id creates an entry with the default range of 0 to
        // 1.
        ImGuiID id = window->GetID(title_id);
        Plot &p = g_current->plots[id];
        p.id = id;
        p.flags = flags;
        p.title = shownText(title_id);
        p.setup_done = false;
        p.hovered = false;
        p.item_count = 0;
        p.legend.clear();
        p.draw = window->DrawList;
        p.padding = g_current->padding;
        p.border = g_current->border;
        for (CustomTicks &t : p.custom_ticks)
            t = CustomTicks();
        // min, max, limits_given_once and first_fit_done are left alone on purpose of continuity:
        // resetting them would undo the user's pan and zoom each frame.
        for (Axis &a : p.axes)
        {
            a.flags = 0;
            a.label.clear();
            a.fixed_this_frame = false;
            a.data_min = INFINITY;
            a.data_max = -INFINITY;
        }
        g_current->next = NextStyle();

        ImVec2 frame_size = ImGui::CalcItemSize(size, 400, 300);
        // At least 18 pixels each way, so that a tiny requested size does not turn the frame
        // inside out.
        frame_size.x = std::max(frame_size.x, 2 * PAD + 2);
        frame_size.y = std::max(frame_size.y, 2 * PAD + 2);
        p.frame = ImRect(window->DC.CursorPos, window->DC.CursorPos + frame_size);
        // The space is reserved before the visibility test, so the layout does not jump when the
        // plot is scrolled out of view.
        ImGui::ItemSize(p.frame);
        if (!ImGui::ItemAdd(p.frame, id))
            return false;
        // Set last, after the early returns, so a refused plot leaves nothing open and the next
        // BeginPlot works.
        g_current->current = &p;
        return true;
    }

    // Closes the plot: draws legend, mouse text and border on top of the items, then fits the axes
    // for the next frame.
    void EndPlot()
    {
        Plot *p = open();
        if (p == nullptr)
            return;
        finishSetup(*p);
        ImDrawList &dl = *p->draw;
        // Popped before the legend, mouse text and border are drawn, as these are not part of the
        // clipped data.
        dl.PopClipRect();

        const float line = ImGui::GetTextLineHeight();
        if (!(p->flags & ImPlotFlags_NoLegend) && !p->legend.empty())
        {
            float widest = 0;
            for (const auto &e : p->legend)
                widest = std::max(widest, ImGui::CalcTextSize(e.text.c_str()).x);
            ImVec2 at = p->area.Min + ImVec2(PAD, PAD);
            // With a line height of 13, a widest text of 40 and two entries the box is 13 + 4 + 40
            // + 8 = 65 wide and 2 * 13 + 8 = 34 high.
            ImVec2 end = at + ImVec2(line + PAD / 2 + widest + PAD, p->legend.size() * line + PAD);
            dl.AddRectFilled(at, end, ImGui::GetColorU32(ImGuiCol_PopupBg, 0.8f));
            for (size_t i = 0; i < p->legend.size(); i++)
            {
                ImVec2 row = at + ImVec2(PAD / 2, PAD / 2 + i * line);
                dl.AddRectFilled(row + ImVec2(2, 2), row + ImVec2(line - 2, line - 2), p->legend[i].colour);
                dl.AddText(row + ImVec2(line + PAD / 2, 0), ImGui::GetColorU32(ImGuiCol_Text), p->legend[i].text.c_str());
            }
        }
        if (!(p->flags & ImPlotFlags_NoMouseText) && p->hovered)
        {
            ImPlotPoint m = fromPixels(*p, ImGui::GetIO().MousePos);
            char text[64];
            std::snprintf(text, sizeof(text), "%.4g, %.4g", m.x, m.y);
            ImVec2 size = ImGui::CalcTextSize(text);
            dl.AddText(p->area.Max - size - ImVec2(PAD / 2, PAD / 2), ImGui::GetColorU32(ImGuiCol_Text), text);
        }
        if (p->border > 0)
            dl.AddRect(p->area.Min, p->area.Max, ImGui::GetColorU32(ImGuiCol_Border), 0, 0, p->border);

        // Fits take effect from the next frame: the items of this frame were placed with the
        // ranges in force while they were drawn.
        for (Axis &a : p->axes)
        {
            // Three causes for a fit: the axis asks for it each frame, the user double-clicked, or
            // the axis has neither been fitted nor given limits so far.
            bool wanted = (a.flags & ImPlotAxisFlags_AutoFit) || p->fit_requested ||
                          (!a.first_fit_done && !a.limits_given_once && !(a.flags & ImPlotAxisFlags_NoInitialFit));
            // Limits set for this frame win over a fit. The last test fails when no finite value
            // was plotted, and the old range then stays.
            if (!wanted || a.fixed_this_frame || !(a.data_min <= a.data_max))
                continue;
            a.min = a.data_min;
            a.max = a.data_max;
            // A single value has no span to divide by: a constant 3 is shown from 2.5 to 3.5.
            if (a.max == a.min)
            {
                a.min -= 0.5;
                a.max += 0.5;
            }
            a.first_fit_done = true;
        }
        // Dropped even if no axis could be fitted, so an old double click does not act on data
        // that arrives later.
        p->fit_requested = false;
        g_current->current = nullptr;
    }

    // Replaces flags and label of the axis for this frame. A null label leaves the axis without
    // one.
    void SetupAxis(ImAxis axis, const char *label, ImPlotAxisFlags flags)
    {
        Plot *p = open();
        if (p == nullptr || axis < 0 || axis >= ImAxis_COUNT)
            return;
        IM_ASSERT(!p->setup_done && "set-up comes before the first item");
        p->axes[axis].flags = flags;
        p->axes[axis].label = label ? shownText(label) : "";
    }

    void SetupAxisLimits(ImAxis axis, double v_min, double v_max, ImPlotCond cond)
    {
        Plot *p = open();
        if (p == nullptr || axis < 0 || axis >= ImAxis_COUNT)
            return;
        IM_ASSERT(!p->setup_done && "set-up comes before the first item");
        Axis &a = p->axes[axis];
        // The negated comparison refuses NaN as well. Returning here leaves limits_given_once
        // untouched, so a later valid call still counts as the first.
        if (!(v_max > v_min) || !std::isfinite(v_min) || !std::isfinite(v_max))
            return; // an empty or inverted range cannot be drawn; keep the last good one
        // As in Dear ImGui, no condition means always.
        const bool always = cond == ImPlotCond_Always || cond == ImPlotCond_None;
        // Conditions other than Always and None act once in the life of the plot and then leave
        // the range to the user.
        if (always || !a.limits_given_once)
        {
            a.min = v_min;
            a.max = v_max;
        }
        a.limits_given_once = true;
        // Blocks both mouse input and fitting for this frame. BeginPlot clears it, so the axis is
        // free again once the caller stops setting limits.
        if (always)
            a.fixed_this_frame = true;
    }

    void SetupAxes(const char *x_label, const char *y_label, ImPlotAxisFlags x_flags, ImPlotAxisFlags y_flags)
    {
        SetupAxis(ImAxis_X1, x_label, x_flags);
        SetupAxis(ImAxis_Y1, y_label, y_flags);
    }

    void SetupAxesLimits(double x_min, double x_max, double y_min, double y_max, ImPlotCond cond)
    {
        SetupAxisLimits(ImAxis_X1, x_min, x_max, cond);
        SetupAxisLimits(ImAxis_Y1, y_min, y_max, cond);
    }

    // Fixes the layout and ranges without plotting anything. Set-up calls after it assert.
    void SetupFinish()
    {
        if (Plot *p = open())
            finishSetup(*p);
    }

    void SetupAxisTicks(ImAxis axis, const double *values, int count, const char *const labels[], bool keep_default)
    {
        Plot *p = open();
        if (p == nullptr || axis < 0 || axis >= ImAxis_COUNT)
            return;
        IM_ASSERT(!p->setup_done && "set-up comes before the first item");
        CustomTicks &t = p->custom_ticks[axis];
        // Starts from an empty list, so a second call for the same axis replaces the first.
        t = CustomTicks();
        t.set = true;
        t.keep_default = keep_default;
        // Values and texts are copied, so the caller's arrays need not outlive the call. Null
        // values give no ticks, and a null entry in labels becomes an empty text to keep the two
        // lists equally long.
        for (int i = 0; values != nullptr && i < count; i++)
        {
            t.values.push_back(values[i]);
            if (labels != nullptr)
                t.labels.push_back(labels[i] != nullptr ? labels[i] : "");
        }
    }

    // Handles the float variable; the ImVec2 overload handles the padding. The new value reaches
    // plots begun after it.
    void PushStyleVar(ImPlotStyleVar idx, float value)
    {
        if (g_current == nullptr)
            CreateContext();
        // Another idx is ignored and puts nothing on the stack, so there is nothing for
        // PopStyleVar to undo.
        if (idx != ImPlotStyleVar_PlotBorderSize)
            return;
        g_current->style_stack.push_back({idx, ImVec2(g_current->border, 0)});
        g_current->border = value;
    }

    void PushStyleVar(ImPlotStyleVar idx, const ImVec2 &value)
    {
        if (g_current == nullptr)
            CreateContext();
        if (idx != ImPlotStyleVar_PlotPadding)
            return;
        g_current->style_stack.push_back({idx, g_current->padding});
        g_current->padding = value;
    }

    // Restores in reverse order of the pushes, so nested changes of one variable unwind correctly.
    // A count above the stack depth stops at the empty stack.
    void PopStyleVar(int count)
    {
        for (int i = 0; g_current != nullptr && i < count && !g_current->style_stack.empty(); i++)
        {
            StyleValue v = g_current->style_stack.back();
            g_current->style_stack.pop_back();
            if (v.idx == ImPlotStyleVar_PlotBorderSize)
                g_current->border = v.previous.x;
            else
                g_current->padding = v.previous;
        }
    }

    // Without a context the style is dropped. Call it between BeginPlot and the item it is meant
    // for.
    void SetNextLineStyle(const ImVec4 &col, float weight)
    {
        if (g_current == nullptr)
            return;
        g_current->next.line = col;
        g_current->next.weight = weight;
    }

    void SetNextFillStyle(const ImVec4 &col, float alpha)
    {
        if (g_current == nullptr)
            return;
        g_current->next.fill = col;
        g_current->next.alpha = alpha;
    }

    void SetNextMarkerStyle(float size, const ImVec4 &fill)
    {
        if (g_current == nullptr)
            return;
        g_current->next.marker_size = size;
        g_current->next.marker = fill;
    }

    template <typename T>
    void PlotLine(const char *label_id, const T *values, int count, double xscale, double xstart, ImPlotLineFlags, int offset, int stride)
    {
        // A null array or negative count becomes an empty item. It still takes a palette colour
        // and a legend entry, so the other items keep their colours while data is missing.
        line(label_id, Points<T>{nullptr, values, values ? std::max(count, 0) : 0, offset, stride, xscale, xstart});
    }

    template <typename T>
    void PlotLine(const char *label_id, const T *xs, const T *ys, int count, ImPlotLineFlags, int offset, int stride)
    {
        // The scale of 1 and start of 0 have no effect on drawn points here, since x is read from
        // xs.
        line(label_id, Points<T>{xs, ys, xs && ys ? std::max(count, 0) : 0, offset, stride, 1, 0});
    }

    template <typename T>
    void PlotScatter(const char *label_id, const T *values, int count, double xscale, double xstart, ImPlotScatterFlags, int offset, int stride)
    {
        scatter(label_id, Points<T>{nullptr, values, values ? std::max(count, 0) : 0, offset, stride, xscale, xstart});
    }

    template <typename T>
    void PlotScatter(const char *label_id, const T *xs, const T *ys, int count, ImPlotScatterFlags, int offset, int stride)
    {
        scatter(label_id, Points<T>{xs, ys, xs && ys ? std::max(count, 0) : 0, offset, stride, 1, 0});
    }

    template <typename T>
    void PlotBars(const char *label_id, const T *values, int count, double bar_size, double shift, ImPlotBarsFlags flags, int offset, int stride)
    {
        ImU32 colour;
        Plot *p = beginItem(label_id, colour, true);
        if (p == nullptr)
            return;
        bool horizontal = flags & ImPlotBarsFlags_Horizontal;
        // along is the axis on which the bars stand side by side, height the one on which their
        // values are measured. Swapping the two references serves both directions.
        Axis &along = p->axes[horizontal ? ImAxis_Y1 : ImAxis_X1], &height = p->axes[horizontal ? ImAxis_X1 : ImAxis_Y1];
        for (int i = 0; values && i < count; i++)
        {
            // Bar i is centred on i + shift: i = 2, shift 0.5 and bar_size 0.6 cover 2.2 to 2.8. A
            // skipped value leaves its place empty.
            double v = at(values, count, offset, stride, i), c = i + shift;
            if (!std::isfinite(v))
                continue;
            along.extend(c - bar_size / 2);
            along.extend(c + bar_size / 2);
            // Bars start at zero, so zero belongs to the fitted range even if every value is far
            // from it.
            height.extend(0);
            height.extend(v);
            if (horizontal)
                bar(*p, 0, c - bar_size / 2, v, c + bar_size / 2, colour);
            else
                bar(*p, c - bar_size / 2, 0, c + bar_size / 2, v, colour);
        }
        endItem();
    }

    // Counts the values into equal bins, draws them as bars and returns the greatest height, or 0
    // when no plot is open.
    template <typename T>
    double PlotHistogram(const char *label_id, const T *values, int count, int bins, double bar_scale, ImPlotRange range, ImPlotHistogramFlags flags)
    {
        ImU32 colour;
        Plot *p = beginItem(label_id, colour, true);
        if (p == nullptr)
            return 0;
        count = values ? std::max(count, 0) : 0;
        // An empty or inverted range asks for the extent of the finite values. With none of those
        // it becomes 0 to 1, and with one distinct value it is widened by 0.5 each way so that the
        // bin width is not zero.
        if (!(range.Max > range.Min))
        {
            range = ImPlotRange(INFINITY, -INFINITY);
            for (int i = 0; i < count; i++)
                if (std::isfinite((double)values[i]))
                {
                    range.Min = std::min(range.Min, (double)values[i]);
                    range.Max = std::max(range.Max, (double)values[i]);
                }
            if (!(range.Max >= range.Min))
                range = ImPlotRange(0, 1);
            if (range.Max == range.Min)
                range = ImPlotRange(range.Min - 0.5, range.Max + 0.5);
        }
        // Square root rule: 50 values give 8 bins. No values give one bin.
        if (bins < 1)
            bins = std::max(1, (int)std::ceil(std::sqrt((double)count)));
        const double width = range.Size() / bins;
        std::vector<double> counts((size_t)bins, 0.0);
        int inside = 0;
        for (int i = 0; i < count; i++)
        {
            double v = values[i];
            // Drops values outside the range, and NaN too, since it fails both comparisons. They
            // must not reach the conversion to int below.
            if (!(v >= range.Min && v <= range.Max))
                continue;
            // A value equal to range.Max would fall one past the end: for 0 to 10 in 5 bins, 10 /
            // 2 = 5. It goes into the last bin, 4.
            int b = std::min(bins - 1, (int)((v - range.Min) / width));
            counts[(size_t)b] += 1;
            inside++;
        }
        if (flags & ImPlotHistogramFlags_Density)
        {
            // Decides whether values outside the range count in the total. With 100 values, 80 of
            // them inside, a bin of 20 and width 2 has density 20 / 200 = 0.1, or 20 / 160 = 0.125
            // with NoOutliers.
            double total = (flags & ImPlotHistogramFlags_NoOutliers) ? inside : count;
            for (double &c : counts)
                c = total > 0 ? c / (total * width) : 0;
        }
        double highest = 0;
        for (int b = 0; b < bins; b++)
        {
            double centre = range.Min + width * (b + 0.5);
            highest = std::max(highest, counts[(size_t)b]);
            // bar_scale changes only the drawn width about the bin centre, not the counts.
            if (counts[(size_t)b] > 0)
                bar(*p, centre - width * bar_scale / 2, 0, centre + width * bar_scale / 2, counts[(size_t)b], colour);
        }
        // The whole range is fitted, so empty bins at the ends stay visible.
        p->axes[ImAxis_X1].extend(range.Min);
        p->axes[ImAxis_X1].extend(range.Max);
        p->axes[ImAxis_Y1].extend(0);
        p->axes[ImAxis_Y1].extend(highest);
        endItem();
        return highest;
    }

    void PlotImage(const char *label_id, ImTextureID user_texture_id, const ImPlotPoint &bounds_min, const ImPlotPoint &bounds_max, const ImVec2 &uv0, const ImVec2 &uv1, const ImVec4 &tint_col,
                   ImPlotImageFlags)
    {
        ImU32 unused;
        if (open() == nullptr)
            return;
        g_current->next.line = tint_col; // the legend shows the tint
        Plot *p = beginItem(label_id, unused, false);
        if (p == nullptr)
            return;
        p->axes[ImAxis_X1].extend(bounds_min.x);
        p->axes[ImAxis_X1].extend(bounds_max.x);
        p->axes[ImAxis_Y1].extend(bounds_min.y);
        p->axes[ImAxis_Y1].extend(bounds_max.y);
        // The upper left corner on screen is the smallest x with the largest y, so uv0 belongs to
        // that corner and uv1 to the largest x with the smallest y.
        p->draw->AddImage(user_texture_id, toPixels(*p, bounds_min.x, bounds_max.y), toPixels(*p, bounds_max.x, bounds_min.y), uv0, uv1, ImGui::ColorConvertFloat4ToU32(tint_col));
        endItem();
    }

    // Like the other queries below that depend on layout or input, this ends the set-up, because
    // hover is only known after handleInput. Axis set-up has to come before it.
    bool IsPlotHovered()
    {
        Plot *p = open();
        if (p == nullptr)
            return false;
        finishSetup(*p);
        return p->hovered;
    }

    ImPlotPoint GetPlotMousePos()
    {
        Plot *p = open();
        if (p == nullptr)
            return ImPlotPoint();
        finishSetup(*p);
        return fromPixels(*p, ImGui::GetIO().MousePos);
    }

    // The limits after this frame's input and equal scaling, so they match what the items are
    // drawn with. A fit made in EndPlot shows up in the next frame.
    ImPlotRect GetPlotLimits()
    {
        Plot *p = open();
        if (p == nullptr)
            return ImPlotRect();
        finishSetup(*p);
        return ImPlotRect(p->axes[ImAxis_X1].min, p->axes[ImAxis_X1].max, p->axes[ImAxis_Y1].min, p->axes[ImAxis_Y1].max);
    }

    ImVec2 GetPlotPos()
    {
        Plot *p = open();
        if (p == nullptr)
            return ImVec2();
        finishSetup(*p);
        return p->area.Min;
    }

    ImVec2 GetPlotSize()
    {
        Plot *p = open();
        if (p == nullptr)
            return ImVec2();
        finishSetup(*p);
        return p->area.GetSize();
    }

    ImVec2 PlotToPixels(double x, double y)
    {
        Plot *p = open();
        if (p == nullptr)
            return ImVec2();
        finishSetup(*p);
        return toPixels(*p, x, y);
    }

    // Takes screen pixels, as the mouse position does, not pixels relative to the plot.
    ImPlotPoint PixelsToPlot(const ImVec2 &pixel)
    {
        Plot *p = open();
        if (p == nullptr)
            return ImPlotPoint();
        finishSetup(*p);
        return fromPixels(*p, pixel);
    }

    // Only the sign of amount counts: a positive one multiplies the spans by 0.9, a negative one
    // divides them by 0.9, about the middle of the ranges. Locked axes do not move.
    void ZoomPlot(float amount)
    {
        Plot *p = open();
        if (p == nullptr || amount == 0)
            return;
        // Applied before the set-up ends, so the items of this frame already use it.
        zoom(*p, amount > 0 ? 1.0 - ZOOM_STEP : 1.0 / (1.0 - ZOOM_STEP),
             ImPlotPoint((p->axes[ImAxis_X1].min + p->axes[ImAxis_X1].max) / 2, (p->axes[ImAxis_Y1].min + p->axes[ImAxis_Y1].max) / 2));
    }

    // Unlike open() this does not assert, so it can be used to ask whether a plot is open.
    ImPlotPlot *GetCurrentPlot() { return g_current != nullptr ? g_current->current : nullptr; }

    // Does not end the set-up. What is drawn before that lies under the plot background and is not
    // clipped to the area; call SetupFinish first to draw among the items.
    ImDrawList *GetPlotDrawList()
    {
        Plot *p = open();
        return p != nullptr ? p->draw : nullptr;
    }

    float GetZoomRate() { return ZOOM_STEP; }

    // The double remainder makes any index valid: 12 gives entry 2 and -1 gives entry 9.
    ImVec4 GetColormapColor(int index) { return PALETTE[((index % PALETTE_SIZE) + PALETTE_SIZE) % PALETTE_SIZE]; }

// The template bodies are in this source file, so other files can link only against the element
// types instantiated here. A new type needs a line below.
#define TESSARY_IMPLOT_INSTANTIATE(T)                                                                                                          \
    template void PlotLine<T>(const char *, const T *, int, double, double, ImPlotLineFlags, int, int);                                        \
    template void PlotLine<T>(const char *, const T *, const T *, int, ImPlotLineFlags, int, int);                                             \
    template void PlotScatter<T>(const char *, const T *, int, double, double, ImPlotScatterFlags, int, int);                                  \
    template void PlotScatter<T>(const char *, const T *, const T *, int, ImPlotScatterFlags, int, int);                                       \
    template void PlotBars<T>(const char *, const T *, int, double, double, ImPlotBarsFlags, int, int);                                        \
    template double PlotHistogram<T>(const char *, const T *, int, int, double, ImPlotRange, ImPlotHistogramFlags);

    TESSARY_IMPLOT_INSTANTIATE(float)
    TESSARY_IMPLOT_INSTANTIATE(double)
    TESSARY_IMPLOT_INSTANTIATE(int)
    TESSARY_IMPLOT_INSTANTIATE(signed char)
    TESSARY_IMPLOT_INSTANTIATE(unsigned char)
    TESSARY_IMPLOT_INSTANTIATE(short)
    TESSARY_IMPLOT_INSTANTIATE(unsigned short)
    TESSARY_IMPLOT_INSTANTIATE(unsigned int)
    TESSARY_IMPLOT_INSTANTIATE(long long)
#undef TESSARY_IMPLOT_INSTANTIATE
} // namespace ImPlot

// Widens or narrows the ranges about their middle, working on the given plot without touching the
// current context. A positive amount zooms in and a negative one out; its size does not matter.
void addPlotScroll(ImPlotPlot &plot, float amount)
{
    if (amount == 0)
        return;
    double r = ImPlot::GetZoomRate();
    // With the rate of 0.1 this gives -0.1 / 1.2, about -0.083, so zooming in multiplies the span
    // by about 0.917 and zooming out by 1.1.
    if (amount > 0)
        r = -r / (1 + 2 * r);
    const bool equal = (plot.flags & ImPlotFlags_Equal) != 0;
    for (int a = 0; a < ImAxis_COUNT; a++)
    {
        Axis &axis = plot.axes[a];
        // The other axis of the pair: index 0 gets 1 and index 1 gets 0.
        const Axis &partner = plot.axes[ImAxis_COUNT - 1 - a];
        // With equal scales a lock on one axis holds both, since changing only one would alter the
        // ratio between them.
        if (axis.inputLocked() || (equal && partner.inputLocked()))
            continue;
        // Halves the step for a hovered plot with equal scales: zooming out then multiplies the
        // span by 1.05 instead of 1.1.
        const double c = plot.hovered && equal ? 0.5 : 1.0;
        const double centre = (axis.min + axis.max) / 2, half = axis.span() / 2 * (1 + r * c);
        // Leaves the range alone if it has shrunk to nothing or overflowed, as the pixel
        // conversions need a finite span above zero.
        if (half > 0 && std::isfinite(half))
        {
            axis.min = centre - half;
            axis.max = centre + half;
        }
    }
}
