/*
 * Free functions on plain numbers and JSON that hold no state of their own. Two of them convert
 * pixels between the source image and the rotated view in opposite directions, so a change to one
 * rotation formula needs the matching change in the other. A crop has its corners ordered first
 * and its description built from them afterwards, because the size is stored as unsigned
 * differences of the corners.
 */
#include "handlers/image/image_handler_maths.h"

#include "image/channel_transform.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

namespace corvane
{
    namespace handlers
    {
        std::pair<double, double> rotateSourcePoint(double x, double y, int rotation, double w, double h, double W, double H)
        {
            const std::pair<double, double> off = {-1, -1};
            if (x < 0 || x >= w || y < 0 || y >= h)
                return off;
            double rx, ry;
            switch (rotation)
            {
            case 0:
                rx = x, ry = y;
                break;
            case 90:
                // A clockwise quarter turn: a source 4 wide and 3 high gives W = 3 and H = 4, and
                // its top left pixel (0, 0) lands at (2, 0), the top right.
                rx = W - 1 - y, ry = x;
                break;
            case 180:
                rx = W - 1 - x, ry = H - 1 - y;
                break;
            case 270:
                rx = y, ry = H - 1 - x;
                break;
            default:
                return off;
            }
            // A fractional place can pass the first test and still fail here: at 90° with h = W =
            // 3, y = 2.5 gives rx = −0.5.
            if (rx < 0 || rx >= W || ry < 0 || ry >= H)
                return off;
            return {rx, ry};
        }

        std::optional<std::pair<double, double>> shownToSourcePixel(double x, double y, int rotation, double W, double H,
                                                                    const std::vector<float> &corrected_to_raw_x)
        {
            double sx = x, sy = y;
            // Inverse of the switch above: at 90° with W = 3, shown (2, 0) goes back to (0, 0).
            if (rotation == 90)
                sx = y, sy = W - 1 - x;
            else if (rotation == 180)
                sx = W - 1 - x, sy = H - 1 - y;
            else if (rotation == 270)
                sx = H - 1 - y, sy = x;
            if (!corrected_to_raw_x.empty())
            {
                // The map is indexed by unrotated column, so the rotation has to be undone before
                // this lookup.
                if (sx < 0 || sx >= (double)corrected_to_raw_x.size())
                    return std::nullopt;
                sx = corrected_to_raw_x[(size_t)sx];
            }
            return std::make_pair(sx, sy);
        }

        // The casts prevent an integer division: sample 51 of 255 with scale 100 and offset −20
        // gives 0.2 × 100 − 20 = 0.
        double calibratedValue(int sample, int maxval, double scale, double offset) { return (double)sample / (double)maxval * scale + offset; }

        nlohmann::json cropProjectionDescription(const nlohmann::json &proj_cfg, int x0, int y0, int x1, int y1)
        {
            nlohmann::json cfg = proj_cfg;
            if (cfg.is_object() && cfg.contains("transform2"))
            {
                auto &t = cfg["transform2"];
                // A crop of a crop adds up: a stored bx of 100 and a corner at 30 give 130.
                t["bx"] = (int)(x0 + t["bx"].get<double>());
                t["by"] = (int)(y0 + t["by"].get<double>());
            }
            else
            {
                // x1 and y1 are exclusive, so columns 10 to 50 give a width of 40 without adding
                // one.
                cfg["width"] = (unsigned int)(x1 - x0);
                cfg["height"] = (unsigned int)(y1 - y0);
                ChannelTransform transform;
                transform.init_affine(1, 1, x0, y0);
                nlohmann::json t;
                to_json(t, transform);
                cfg["transform2"] = t;
            }
            return cfg;
        }

        void orderCropCorners(int &x0, int &y0, int &x1, int &y1)
        {
            if (x0 > x1)
                std::swap(x0, x1);
            if (y0 > y1)
                std::swap(y0, y1);
        }
    } // namespace handlers
} // namespace corvane
