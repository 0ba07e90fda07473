// Drawing members of Image: pixels, lines, rectangles, circles and image blits.

#include "core/exception.h"
#include "image/image.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane
{
    namespace image
    {
        namespace
        {
            // Draws shapes and blits other images into the sample planes of an Image in place.
            // Lines, filled shapes and circle outlines end in draw_pixel, which drops positions
            // outside the image and converts colours of 0 to 1 into samples. Filled rectangles and
            // circles are stacks of horizontal draw_line calls, and draw_line accepts or refuses a
            // segment as a whole, while circle outlines lose only the single points that fall
            // outside. The two blits bypass draw_pixel: they first work out the overlap of source
            // and target, then write samples directly. Unusable arguments, such as a colour that
            // is too short or depths that differ, are thrown as corvane_exception_t through fail.
            [[noreturn]] void fail(const std::string &message, int line) { throw corvane_exception_t(message, __FILE__, line); }

            // Colour entries are meant to lie in 0..1; anything else is held to the sample
            // range rather than wrapped into its low bits.
            int scale_color(double v, int maxv)
            {
                // The result is truncated, not rounded: 0.5 with a maximum of 255 gives 127.5 and
                // is stored as 127.
                double s = v * maxv;
                // Written as a negated comparison so that NaN, for which s > 0 is false, becomes 0
                // along with zero and negative values.
                if (!(s > 0))
                    return 0;
                // Must come before the cast, because converting a double that does not fit into
                // int is undefined.
                if (s >= maxv)
                    return maxv;
                return (int)s;
            }
        } // namespace

        // The position is tested before the colour, so a short colour throws only when the pixel
        // lies inside the image. Entries beyond the channel count are ignored.
        void Image::draw_pixel(size_t x, size_t y, const std::vector<double> &color)
        {
            if (x >= d_width || y >= d_height)
                return;
            if (color.size() < (size_t)d_channels)
                fail("draw_pixel color needs to have at least as many colors as the image! C " + std::to_string(color.size()) +
                         " I " + std::to_string(d_channels),
                     __LINE__);
            for (int c = 0; c < d_channels; c++)
                set(c, x, y, scale_color(color[c], d_maxv));
        }

        // Ends equal to the width or height are accepted because the end point is left out: a line
        // from x = 0 to x = width covers a full row. Where such a coordinate is actually visited,
        // draw_pixel drops it. A line whose two ends coincide draws nothing.
        void Image::draw_line(int x0, int y0, int x1, int y1, std::vector<double> color)
        {
            // No clipping: a line with an end outside the image is left out whole.
            if (x0 < 0 || x1 < 0 || y0 < 0 || y1 < 0 || (int64_t)std::max(x0, x1) > (int64_t)d_width ||
                (int64_t)std::max(y0, y1) > (int64_t)d_height)
                return;
            const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
            const int dy = std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
            // Bresenham's error term, started at half the longer axis so that the steps on the
            // shorter axis are spread evenly. From (0,0) to (4,2), dx is 4, dy is 2 and err starts
            // at 2, and the pixels drawn are (0,0), (1,0), (2,1) and (3,1).
            int err = dx > dy ? dx >> 1 : -dy / 2;
            int x = x0, y = y0;
            // The end point is never drawn, so outlines can chain segments without doubling corners.
            while (!(x == x1 && y == y1))
            {
                draw_pixel(x, y, color);
                // Both tests below need the error as it was before this step. Testing err itself
                // would let the x move influence the y decision and bend the line.
                int e = err;
                if (e > -dx)
                {
                    err -= dy;
                    x += sx;
                }
                if (e < dy)
                {
                    err += dx;
                    y += sy;
                }
            }
        }

        void Image::draw_aa_line(float x0, float y0, float x1, float y1, std::vector<double> color)
        {
            const float fw = (float)d_width, fh = (float)d_height;
            // Stated as what must hold and then negated, so a NaN coordinate is refused too. The
            // upper limits are strict here, unlike in draw_line.
            if (!(x0 >= 0 && x0 < fw && x1 >= 0 && x1 < fw && y0 >= 0 && y0 < fh && y1 >= 0 && y1 < fh))
                return;
            // Walks along the axis with the larger extent, so the other coordinate changes by at
            // most one per step and the line has no gaps. The major and minor names stand for y
            // and x when steep, and for x and y otherwise.
            const bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
            float major0 = steep ? y0 : x0, minor0 = steep ? x0 : y0;
            float major1 = steep ? y1 : x1, minor1 = steep ? x1 : y1;
            if (major1 < major0)
            {
                std::swap(major0, major1);
                std::swap(minor0, minor1);
            }
            const float dmajor = major1 - major0;
            // dmajor is zero only when both ends coincide, since it is the larger of the two
            // extents. The loop then runs once, and the substitute gradient merely avoids dividing
            // zero by zero.
            const float gradient = dmajor == 0 ? 1.0f : (minor1 - minor0) / dmajor;
            const int64_t major_extent = steep ? (int64_t)d_height : (int64_t)d_width;
            const int64_t minor_extent = steep ? (int64_t)d_width : (int64_t)d_height;

            float minor = minor0;
            // minor advances in the loop header, so a step skipped by continue still moves it and
            // the rest of the line keeps its place.
            for (int m = (int)major0; m <= (int)major1; m++, minor += gradient)
            {
                // Each step shares the colour between minor positions f and f - 1, weighted by t
                // and 1 - t. With minor at 3.25, position 3 takes 25% of the colour and position 2
                // takes 75%, the remainder coming from what is already there. A step is drawn only
                // if both positions are inside the image.
                const int64_t f = (int64_t)std::floor(minor);
                const float t = std::fmod(minor, 1.0f);
                if (m < 0 || m >= major_extent || f - 1 < 0 || f >= minor_extent)
                    continue;
                const size_t ax = steep ? f : m, ay = steep ? m : f;
                const size_t bx = steep ? f - 1 : m, by = steep ? m : f - 1;
                std::vector<double> a = get_pixel_color(ax, ay), b = get_pixel_color(bx, by);
                std::vector<double> p = color, q = color;
                for (size_t i = 0; i < std::min(color.size(), a.size()); i++)
                    p[i] = a[i] * (1 - t) + color[i] * t;
                for (size_t i = 0; i < std::min(color.size(), b.size()); i++)
                    q[i] = color[i] * (1 - t) + b[i] * t;
                draw_pixel(ax, ay, p);
                draw_pixel(bx, by, q);
            }
        }

        // With x0 < x1, a fill covers x0 to x1 - 1 and the rows from the smaller y up to but not
        // including the larger, while an outline includes both corners. For (2,1) to (5,3), the
        // fill covers columns 2 to 4 and rows 1 to 2, and the outline runs along columns 2 and 5
        // and rows 1 and 3.
        void Image::draw_rectangle(int x0, int y0, int x1, int y1, std::vector<double> color, bool fill)
        {
            if (fill)
            {
                // Rows above or below the image draw nothing: skip them rather than visit them.
                const int64_t first = std::max<int64_t>(std::min(y0, y1), 0);
                const int64_t last = std::min<int64_t>(std::max(y0, y1), (int64_t)d_height + 1);
                for (int64_t y = first; y < last; y++)
                    draw_line(x0, (int)y, x1, (int)y, color);
                return;
            }
            // The four segments form one closed loop, each starting at the point the previous one
            // left undrawn. Reversing one of them would leave a corner open and draw another
            // twice.
            draw_line(x0, y0, x0, y1, color);
            draw_line(x0, y1, x1, y1, color);
            draw_line(x1, y1, x1, y0, color);
            draw_line(x1, y0, x0, y0, color);
        }

        void Image::draw_circle(int cx, int cy, int radius, std::vector<double> color, bool fill)
        {
            if (fill)
            {
                if (radius < 0)
                    return;
                // 64-bit steps: radii near the int limit must not overflow 2 * radius.
                int64_t d = 1 - (int64_t)radius, x = radius, y = 0;
                auto span = [&](int64_t xa, int64_t ya, int64_t xb, int64_t yb)
                {
                    if (xa < INT_MIN || xb > INT_MAX || ya < INT_MIN || ya > INT_MAX || xb < INT_MIN || xa > INT_MAX)
                        return; // outside any image: draw_line would refuse it
                    draw_line((int)xa, (int)ya, (int)xb, (int)yb, color);
                };
                while (true)
                {
                    // Rows cy + y and cy - y have half-width x. For radius 3 the half-widths are 3
                    // for rows 0 and 1 off the centre, 2 for row 2 and 1 for row 3. The y != 0
                    // test keeps the centre row from being drawn twice.
                    span(cx - x, cy + y, cx + x, cy + y);
                    if (y != 0)
                        span(cx - x, cy - y, cx + x, cy - y);
                    if (d < 0)
                    {
                        d += 2 * y + 3;
                        if (x < y + 1)
                            break;
                    }
                    else
                    {
                        // The rows at distance x are drawn only when x is about to shrink, when y
                        // has reached its widest for them. If x equals y, the spans above have
                        // already covered those rows.
                        if (x >= y + 1)
                        {
                            span(cx - y, cy + x, cx + y, cy + x);
                            span(cx - y, cy - x, cx + y, cy - x);
                        }
                        x -= 1;
                        d += 2 * ((y + 1) - x) + 2;
                        if (x < y + 1)
                            break;
                    }
                    y += 1;
                }
                return;
            }

            // Points left of or above the image wrap to huge unsigned positions and are skipped.
            auto plot = [&](int64_t px, int64_t py) { draw_pixel((size_t)px, (size_t)py, color); };
            // The loop below increments u before plotting, so these four extreme points have to be
            // drawn here. For radius 0 they all fall on the centre, and the function ends after
            // them.
            plot(cx, (int64_t)cy + radius);
            plot(cx, (int64_t)cy - radius);
            plot((int64_t)cx + radius, cy);
            plot((int64_t)cx - radius, cy);
            if (radius <= 0)
                return;
            // Midpoint circle: the sign of f decides whether v shrinks, and step stays at -2 * v.
            // For radius 3, f starts at -2 and the loop yields (1,3) and then (2,2), each mirrored
            // into the eight octants.
            int64_t f = 1 - (int64_t)radius, step = -2 * (int64_t)radius, u = 0, v = radius;
            while (u < v)
            {
                if (f >= 0)
                {
                    v -= 1;
                    step += 2;
                    f += step;
                }
                u += 1;
                f += 2 * u + 1;
                plot(cx + u, cy + v);
                plot(cx - u, cy + v);
                plot(cx + u, cy - v);
                plot(cx - u, cy - v);
                plot(cx + v, cy + u);
                plot(cx - v, cy + u);
                plot(cx + v, cy - u);
                plot(cx - v, cy - u);
            }
        }

        void Image::draw_image(int channel, Image image, int x, int y)
        {
            if (d_depth != image.d_depth)
                fail("draw_image bit depth must be the same! " + std::to_string(d_depth) + " != " + std::to_string(image.d_depth),
                     __LINE__);
            if (d_channels != image.d_channels && image.d_channels > 1)
                fail("draw_image channel count must be the same or 1! " + std::to_string(d_channels) +
                         " != " + std::to_string(image.d_channels),
                     __LINE__);
            // Scripts and plugins pass the channel straight through: refuse one that does not exist.
            if (channel < 0 || channel >= d_channels)
                fail("draw_image channel " + std::to_string(channel) + " does not exist in an image of " +
                         std::to_string(d_channels) + " channels!",
                     __LINE__);

            // w and h are end limits in source coordinates, and i0 and j0 the first source column
            // and row that land inside the target. With a target 100 wide and a source 50 wide, x
            // = 80 copies columns 0 to 19, and x = -10 copies columns 10 to 49 to target columns 0
            // to 39.
            const int64_t w = std::min<int64_t>((int64_t)d_width, (int64_t)x + (int64_t)image.d_width) - x;
            const int64_t h = std::min<int64_t>((int64_t)d_height, (int64_t)y + (int64_t)image.d_height) - y;
            const int64_t i0 = std::max<int64_t>(0, -(int64_t)x), j0 = std::max<int64_t>(0, -(int64_t)y);
            // Without overlap, w - i0 could be negative and would turn into a huge byte count in
            // memcpy.
            if (w <= i0 || h <= j0)
                return;

            auto copy_plane = [&](int dst_c, int src_c)
            {
                // Copies row by row because the two images may differ in width. Scaling both
                // offsets by the target's d_typesize relies on the depth check above.
                for (int64_t j = j0; j < h; j++)
                    std::memcpy((uint8_t *)d_data + ((dst_c * d_height + (y + j)) * d_width + (x + i0)) * d_typesize,
                                (const uint8_t *)image.d_data + ((src_c * image.d_height + j) * image.d_width + i0) * d_typesize,
                                (w - i0) * d_typesize);
            };
            // Source plane 0 goes to the requested channel. The other planes follow only for
            // channel 0 with equal channel counts, so a multi-channel source drawn to channel 2
            // contributes just its first plane.
            copy_plane(channel, 0);
            if (channel == 0 && d_channels == image.d_channels && d_channels > 1)
                for (int c = 1; c < d_channels; c++)
                    copy_plane(c, c);
        }

        void Image::draw_image_alpha(Image image, int x, int y)
        {
            if (d_depth != image.d_depth)
                fail("draw_image_alpha bit depth must be the same!", __LINE__);
            if (image.d_channels != 2 && image.d_channels != 4)
                fail("draw_image_alpha input channel count must be 2 or 4!", __LINE__);
            // The last source channel is the alpha: four channels need a target with at least
            // three, and two channels need a target with at most two.
            if ((image.d_channels == 4 && d_channels <= 2) || (image.d_channels == 2 && d_channels > 2))
                fail("draw_image_alpha has an invalid input/output configuration!", __LINE__);

            // Same overlap computation as in draw_image. No early return is needed, since the
            // loops do not run when the overlap is empty.
            const int64_t w = std::min<int64_t>((int64_t)d_width, (int64_t)x + (int64_t)image.d_width) - x;
            const int64_t h = std::min<int64_t>((int64_t)d_height, (int64_t)y + (int64_t)image.d_height) - y;
            const int64_t i0 = std::max<int64_t>(0, -(int64_t)x), j0 = std::max<int64_t>(0, -(int64_t)y);
            const int alpha_c = image.d_channels - 1;
            const int colour_channels = image.d_channels == 4 ? 3 : 1;
            const double source_max = image.d_maxv;

            for (int c = 0; c < colour_channels; c++)
                for (int64_t i = i0; i < w; i++)
                    for (int64_t j = j0; j < h; j++)
                    {
                        // Alpha as a fraction from 0 to 1. With a maximum of 255, a target of 100,
                        // a source of 200 and an alpha of 128, a is about 0.502 and the stored
                        // result is 150.
                        const double a = image.get(alpha_c, i, j) / source_max;
                        const size_t tx = x + i, ty = y + j;
                        set(c, tx, ty, clamp((int)(get(c, tx, ty) * (1 - a) + image.get(c, i, j) * a)));
                        // Coverage only grows: stacking layers never makes the target more transparent.
                        if (c == 0 && d_channels == 4)
                            set(3, tx, ty, std::max(get(3, tx, ty), image.get(alpha_c, i, j)));
                    }
        }
    } // namespace image
} // namespace corvane
