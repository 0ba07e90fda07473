/*
 * Shows an image in a plot that can be zoomed, fitted and cropped, cutting the image into tiles
 * when it is larger than the largest texture. update() only converts pixels to RGBA and raises a
 * flag; the next draw() makes the missing textures, uploads the pixels and empties them. One mutex
 * guards the tiles across both. Plot heights grow upwards while image rows count downwards, so
 * tile offsets, the pointer's read-out and the crop all flip y. The grid is laid out from the
 * ranges the previous frame stored.
 */
#include "widgets/image_view.h"

#include "core/i18n.h"
#include "core/logger.h"
#include "image/rgba.h"
#include "libs/implot/implot.h"
#include "widgets/imgui_compat.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"
#include "widgets/texture.h"

#include <algorithm>
#include <cmath>

int ImageViewWidget::id_num = 0;

namespace
{
    // 1, 2 or 5 times a power of ten near n.
    double niceStep(double n)
    {
        // The logarithm below needs n above 0, so anything else gets a step of 1.
        if (n <= 0)
            return 1;
        const double p = std::pow(10.0, std::floor(std::log10(n)));
        const double r = n / p;
        // r is n's leading factor, from 1 up to 10, and is rounded to 1, 2, 5 or 10. For n = 340,
        // p is 100 and r is 3.4, which gives 500.
        if (r < 1.5)
            return p;
        if (r < 3)
            return 2 * p;
        if (r < 7)
            return 5 * p;
        return 10 * p;
    }

    // Ticks are multiples of step, starting at or just below min. With min -3, max 21 and step 10
    // they are -10, 0, 10 and 20; 30 lies beyond 21 + 5. The step must be above 0, or the loop
    // would not end.
    void fillTicks(std::vector<double> &ticks, double min, double max, double step)
    {
        ticks.clear();
        for (double v = std::floor(min / step) * step; v <= max + step / 2; v += step)
            ticks.push_back(v);
    }

    // The image row (0 at the top) at plot height y: row r spans y from H - 1 - r to H - r.
    int rowOf(double y, int height) { return (height - 1) - (int)std::floor(y); }

    void toRgba(const corvane::image::Image &img, std::vector<uint32_t> &pixels)
    {
        pixels.resize(img.width() * img.height());
        corvane::image::image_to_rgba(img, pixels.data());
    }
} // namespace

// The number makes each widget's ImGui child and plot ids distinct, so two widgets in one window
// do not share zoom or scroll state.
ImageViewWidget::ImageViewWidget() : idString("imgview_" + std::to_string(id_num++)) {}

ImageViewWidget::~ImageViewWidget()
{
    std::lock_guard<std::mutex> lock(image_mtx);
    // A textureId of 0 marks a tile that draw() has not given a texture yet, so there is nothing
    // to delete.
    for (ImageContainer &c : containers)
        if (c.textureId != 0)
            queueImageTextureDelete(c.textureId);
    containers.clear();
}

// Returns a copy taken under the lock. Its pixels are empty once draw() has uploaded them, and its
// texture ids still belong to the widget: a later update() may queue them for deletion.
std::vector<ImageViewWidget::ImageContainer> ImageViewWidget::tiles()
{
    std::lock_guard<std::mutex> lock(image_mtx);
    return containers;
}

void ImageViewWidget::update(corvane::image::Image &image)
{
    std::lock_guard<std::mutex> lock(image_mtx);
    const int W = (int)image.width(), H = (int)image.height();
    const int64_t T = maxTextureSize;

    // Drops the tiles from n on, queueing their textures first, since the resize loses their ids.
    // Callers pass at most the current count, so it only shrinks.
    auto keep_only = [&](size_t n) {
        for (size_t i = n; i < containers.size(); i++)
            if (containers[i].textureId != 0)
                queueImageTextureDelete(containers[i].textureId);
        containers.resize(n);
    };

    if (W == 0 || H == 0)
        keep_only(0);
    else if (T >= 2 && std::max(W, H) > T)
    {
        // Tiles of at least half the largest texture along each divided direction, so none
        // exceeds it. A texture limit under 2 would leave no tile size: no tiling then.
        imageWidth = W;
        imageHeight = H;
        // With T = 4096, a 10000 by 6000 image gets 10000 / 2048 = 4 columns of 2500 and 6000 /
        // 2048 = 2 rows of 3000. A side shorter than T / 2 divides to 0 and is raised to one tile.
        const int cols = std::max<int64_t>(1, W / (T / 2)), rows = std::max<int64_t>(1, H / (T / 2));
        const size_t n = (size_t)cols * rows;
        // Tiles that stay keep their texture ids, so their textures are reused for the new pixels.
        keep_only(std::min(n, containers.size()));
        containers.resize(n);
        for (int j = 0; j < rows; j++)
            for (int i = 0; i < cols; i++)
            {
                ImageContainer &c = containers[(size_t)j * cols + i];
                // A tile's right edge is computed exactly as its neighbour's left edge is, so
                // rounding leaves neither gap nor overlap; the rows below work the same way.
                const int x0 = (int)((double)W * i / cols), x1 = (int)((double)W * (i + 1) / cols);
                const int y0 = (int)((double)j / rows * H), y1 = (int)((double)(j + 1) / rows * H);
                c.width = x1 - x0;
                c.height = y1 - y0;
                toRgba(image.crop_to(x0, y0, x1, y1), c.pixels);
                c.offsetX = x0;
                // The plot's origin is the bottom left. For H = 6000 in two rows, the top tile
                // (rows 0 to 3000) sits at height 3000 and the bottom one at 0.
                c.offsetY = H - y1;
            }
    }
    else
    {
        keep_only(std::min<size_t>(1, containers.size()));
        containers.resize(1);
        ImageContainer &c = containers[0];
        c.width = W;
        c.height = H;
        c.offsetX = c.offsetY = 0;
        toRgba(image, c.pixels);
        imageWidth = W;
        imageHeight = H;
    }
    textureUpdatePending = true;
}

void ImageViewWidget::draw(ImVec2 size)
{
    // Held for the whole frame, including mouseCallback and cropCallback: neither may call
    // update() or tiles() on this widget, which would lock the same mutex again.
    std::lock_guard<std::mutex> lock(image_mtx);

    for (ImageContainer &c : containers)
        if (c.textureId == 0)
            c.textureId = makeImageTexture();
    if (textureUpdatePending)
    {
        for (ImageContainer &c : containers)
        {
            updateMMImageTexture(c.textureId, c.pixels.data(), c.width, c.height);
            c.pixels.clear();
        }
        // Must be cleared along with the pixels, or the next frame would upload from emptied
        // buffers.
        textureUpdatePending = false;
    }

    ImGui::BeginChild(idString.c_str(), size, false, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (!containers.empty())
    {
        ImPlot::PushStyleVar(ImPlotStyleVar_PlotPadding, ImVec2(0, 0));
        ImPlot::PushStyleVar(ImPlotStyleVar_PlotBorderSize, 0.0f);
        const ImPlotFlags flags = ImPlotFlags_NoTitle | ImPlotFlags_NoLegend | ImPlotFlags_NoMouseText | ImPlotFlags_NoMenus | ImPlotFlags_NoBoxSelect |
                                  ImPlotFlags_NoFrame | ImPlotFlags_Equal;
        if (ImPlot::BeginPlot((idString + "plot").c_str(), ImVec2(size.x, size.y - 16 * ui_scale), flags))
        {
            ImPlotAxisFlags axis_flags = ImPlotAxisFlags_NoTickMarks | ImPlotAxisFlags_NoTickLabels;
            // The fit lasts one frame, so that the user can pan and zoom afterwards. During a crop
            // the axes are locked, because a left drag would otherwise pan the plot.
            if (fitRequested)
            {
                axis_flags |= ImPlotAxisFlags_AutoFit;
                fitRequested = false;
            }
            else if (cropDragging)
                axis_flags |= ImPlotAxisFlags_Lock;
            ImPlot::SetupAxes(nullptr, nullptr, axis_flags, axis_flags);

            // A grid of whole pixels at 1-2-5 steps, about 48 scaled pixels apart and never
            // more than about 2048 lines per axis, from the ranges of the last frame.
            const double g = std::clamp(48.0 * ui_scale, 24.0, 96.0);
            // Image pixels covered by g screen pixels. A span of 2000 over 800 screen pixels at
            // scale 1 gives 2000 / 800 * 48 = 120, hence a step of 100.
            const double n = last_area_width > 0 ? last_x_span / last_area_width * g : 0;
            double step = n <= 0 ? 1 : niceStep(n);
            if (step > 0 && std::isfinite(step) && last_x_span > 0)
            {
                const double widest = std::max(last_x_span, last_y_span);
                // The step comes from the x axis alone, so the longer axis is checked here. A span
                // of 100000 at step 10 would need 10000 lines; 100000 / 2048 is about 48.8, which
                // makes the step 50.
                if (widest / step > 2048)
                    step = niceStep(widest / 2048);
                thread_local std::vector<double> x_ticks, y_ticks;
                fillTicks(x_ticks, last_x_min, last_x_max, step);
                fillTicks(y_ticks, last_y_min, last_y_max, step);
                ImPlot::SetupAxisTicks(ImAxis_X1, x_ticks.data(), (int)x_ticks.size(), nullptr, false);
                ImPlot::SetupAxisTicks(ImAxis_Y1, y_ticks.data(), (int)y_ticks.size(), nullptr, false);
            }

            for (const ImageContainer &c : containers)
                ImPlot::PlotImage((idString + "plotimg").c_str(), corvane::imgui_compat::toTextureID(c.textureId), ImPlotPoint(c.offsetX, c.offsetY),
                                  ImPlotPoint(c.offsetX + c.width, c.offsetY + c.height), ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1));

            // Reading the limits ends ImPlot's setup phase, so they cannot be read before the
            // ticks are set; they are stored for the next frame's grid.
            const ImPlotRect limits = ImPlot::GetPlotLimits();
            last_x_min = limits.X.Min;
            last_x_max = limits.X.Max;
            last_y_min = limits.Y.Min;
            last_y_max = limits.Y.Max;
            last_x_span = limits.X.Size();
            last_y_span = limits.Y.Size();
            last_area_width = ImPlot::GetPlotSize().x;

            const ImPlotPoint mouse = ImPlot::GetPlotMousePos();
            // Only the plot under the pointer answers it: not one covered by another window, a
            // popup or an open list, whose read-out would be drawn over them.
            const ImVec2 plot_pos = ImPlot::GetPlotPos(), plot_size = ImPlot::GetPlotSize();
            const bool over_plot = ImGuiUtils_IsRectHovered(plot_pos, ImVec2(plot_pos.x + plot_size.x, plot_pos.y + plot_size.y));
            // The upper bounds are exclusive so that column and row stay valid indices. For a
            // height of 100, y = 99.5 is row 0 and y = 0.2 is row 99, while y = 100 would give row
            // -1.
            if (mouse.x >= 0 && mouse.y >= 0 && mouse.x < imageWidth && mouse.y < imageHeight && over_plot)
                mouseCallback((int)mouse.x, rowOf(mouse.y, imageHeight));

            if (zoomInRequested)
            {
                addPlotScroll(*ImPlot::GetCurrentPlot(), 2);
                zoomInRequested = false;
            }
            if (zoomOutRequested)
            {
                addPlotScroll(*ImPlot::GetCurrentPlot(), -2);
                zoomOutRequested = false;
            }

            // Takes effect on the next frame, as this frame's axes are already set up.
            if (over_plot && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Right))
                fitRequested = true;

            // Crop selection: armed by the owner, started by a left click on the plot,
            // followed while the button is held, reported on release.
            if (cropRequested && over_plot)
            {
                ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
                if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
                {
                    cropDragging = true;
                    cropStart[0] = (float)mouse.x;
                    cropStart[1] = (float)mouse.y;
                    cropRequested = false;
                }
            }
            // Also runs on the frame of the click, so cropEnd is set before any release. On
            // release the button is no longer down, and cropEnd keeps the last position followed.
            if (cropDragging)
            {
                // Keeps a coordinate where truncating it gives a valid index: for an extent of
                // 100, -3 becomes 0, 99.7 stays and 104 becomes 99.
                auto into_image = [&](float v, int extent) { return v < 0 ? 0.0f : (v >= extent ? (float)(extent - 1) : v); };
                if (ImGui::IsMouseDown(ImGuiMouseButton_Left))
                {
                    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
                    cropStart[0] = into_image(cropStart[0], imageWidth);
                    cropStart[1] = into_image(cropStart[1], imageHeight);
                    cropEnd[0] = into_image((float)mouse.x, imageWidth);
                    cropEnd[1] = into_image((float)mouse.y, imageHeight);
                    ImPlot::GetPlotDrawList()->AddRect(ImPlot::PlotToPixels(cropStart[0], cropStart[1]), ImPlot::PlotToPixels(cropEnd[0], cropEnd[1]),
                                                       IM_COL32(255, 255, 255, 255), 0, 0, 1);
                }
                if (ImGui::IsMouseReleased(ImGuiMouseButton_Left))
                {
                    // Corners stay in the order of the drag, so a drag to the left gives x0 > x1
                    // and one upwards y0 > y1. At height 100, dragging from (10.2, 79.5) to (60.8,
                    // 29.5) reports 10, 20, 60, 70.
                    const int x0 = (int)cropStart[0], x1 = (int)cropEnd[0];
                    const int y0 = rowOf(cropStart[1], imageHeight), y1 = rowOf(cropEnd[1], imageHeight);
                    logger->trace("Crop %d %d, %d %d\n", x0, y0, x1, y1);
                    if (std::fabs(cropStart[0] - cropEnd[0]) <= 0 || y0 == y1)
                        logger->error("%s", corvane::tr("Crop must be bigger than 0!"));
                    else
                        cropCallback(x0, y0, x1, y1);
                    cropDragging = false;
                }
            }
            ImPlot::EndPlot();
        }
        // Outside the BeginPlot test, since both style variables were pushed before it; EndPlot
        // may only follow a BeginPlot that returned true.
        ImPlot::PopStyleVar(2);
    }
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::EndChild();
}
