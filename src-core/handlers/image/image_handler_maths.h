#pragma once

// The pixel arithmetic of the image view, apart from any window: where a place of the source
// image lands after the view's rotation, which source pixel a hovered pixel of the shown
// image is, calibrated values, and the georeference of a crop.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace corvane
{
    namespace handlers
    {
        // A source-image pixel (x, y) of a w × h image, placed in the image rotated by
        // `rotation` degrees, W × H: (−1, −1) when it lies off either image or the rotation is
        // not a multiple of 90 in 0..270.
        std::pair<double, double> rotateSourcePoint(double x, double y, int rotation, double w, double h, double W, double H);

        // The source-image pixel of shown pixel (x, y) of a W × H image rotated by `rotation`,
        // through the geometric correction's column map when there is one (empty = none).
        // Empty when the column lies outside the map.
        std::optional<std::pair<double, double>> shownToSourcePixel(double x, double y, int rotation, double W, double H,
                                                                    const std::vector<float> &corrected_to_raw_x);

        // The calibrated value of a raw sample: sample / maxval × scale + offset.
        double calibratedValue(int sample, int maxval, double scale, double offset);

        // The projection description of a crop of columns x0..x1−1 and rows y0..y1−1 (corners
        // already ordered) from the source's description: a crop transform moves by the
        // corner, else the crop's size and an affine transform of the corner are set.
        nlohmann::json cropProjectionDescription(const nlohmann::json &proj_cfg, int x0, int y0, int x1, int y1);

        // Orders two drag corners so that x0 <= x1 and y0 <= y1.
        void orderCropCorners(int &x0, int &y0, int &x1, int &y1);
    } // namespace handlers
} // namespace corvane
