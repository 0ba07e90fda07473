#pragma once

// An image of any size in a plot with equal axis scaling: the user pans by dragging and zooms
// with the wheel; the owner can ask for a zoom step, a fit, or a rubber-band crop selection,
// and is told the image pixel under the mouse. One plot unit is one image pixel, image row 0
// at the top. Images larger than the biggest texture the graphics back end takes are cut into
// tiles of their own textures.
//
// update() may run on any thread and only converts pixels; draw() (user-interface thread)
// uploads them and draws. Both hold the view's lock, so an update shows from the next frame.
// Textures are released through the deferred-delete queue, never directly.

#include "image/image.h"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class ImageViewWidget
{
public:
    struct ImageContainer
    {
        unsigned int textureId = 0; // 0: none yet
        std::vector<uint32_t> pixels; // RGBA, emptied once uploaded
        int width = 0, height = 0;
        int offsetX = 0; // column of the tile's left edge
        int offsetY = 0; // distance of its bottom edge from the image's bottom edge
    };

private:
    std::vector<ImageContainer> containers;
    int imageWidth = 0;
    int imageHeight = 0;
    bool textureUpdatePending = false;
    std::mutex image_mtx;
    std::string idString;
    // Limits and area width of the last frame, for the grid of this one.
    double last_x_span = 0, last_y_span = 0, last_x_min = 0, last_x_max = 0, last_y_min = 0, last_y_max = 0;
    float last_area_width = 0;

    static int id_num;

public:
    // Requests for the next draw, set by the owner.
    bool fitRequested = false;
    bool zoomInRequested = false;
    bool zoomOutRequested = false;
    bool cropRequested = false; // the next left click starts a crop selection

    bool cropDragging = false;
    float cropStart[2] = {0, 0}; // plot coordinates
    float cropEnd[2] = {0, 0};

    // A finished selection, corners in drag order (image row 0 at the top).
    std::function<void(int x0, int y0, int x1, int y1)> cropCallback = [](int, int, int, int) {};
    // The image pixel under the mouse, every frame it is over the image.
    std::function<void(int x, int y)> mouseCallback = [](int, int) {};

    ImageViewWidget();
    ~ImageViewWidget();
    ImageViewWidget(const ImageViewWidget &) = delete;
    ImageViewWidget &operator=(const ImageViewWidget &) = delete;

    void update(corvane::image::Image &image);
    void draw(ImVec2 size);

    // "imgview_N", N counting views in construction order.
    const std::string &id() const { return idString; }
    // For the tests: the tiles as they stand.
    std::vector<ImageContainer> tiles();
    // The part of the image the last frame showed (plot units: image pixels, rows from the
    // bottom).
    struct Range
    {
        double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
    };
    Range shownRange() const { return Range{last_x_min, last_x_max, last_y_min, last_y_max}; }
};
