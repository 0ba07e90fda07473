/*
 * Smooths images and removes speckles by replacing samples with values taken or computed from a
 * small window. The filters differ in where they read from. The median and the simple despeckle
 * read the image they are writing, so their scan order shapes the result. Kuwahara reads a copy
 * and the box filter reads a summed table, which lets both handle rows in parallel. The adaptive
 * despeckle collects its result in a second image and carries its radius from pixel to pixel, so
 * it must run serially.
 */
#include "image/processing/denoise.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace corvane
{
    namespace image
    {
        namespace
        {
            // Window edges v - r and v + r held to [lo, ...] and [..., hi], in 64 bits: a radius
            // from a stored configuration may be anything up to INT_MAX.
            inline int clip_sub(int v, int r, int lo) { return (int)std::max<int64_t>(lo, (int64_t)v - r); }
            // With v = 5, r = 2147483647 and hi = 100 the sum is 2147483652, too large for a
            // 32-bit int; the 64-bit sum is cut to 100 before it is narrowed.
            inline int clip_add(int v, int r, int hi) { return (int)std::min<int64_t>(hi, (int64_t)v + r); }

            // Median of five by a fixed exchange network, without branches.
            template <typename T>
            inline T median5(T a, T b, T c, T d, T e)
            {
                // Both results are computed before either is stored, because x and y are
                // references and the first store would otherwise destroy an input of the second.
                auto order = [](T &x, T &y) {
                    const T lo = std::min(x, y), hi = std::max(x, y);
                    x = lo, y = hi;
                };
                // Afterwards a is the smallest and e the largest of a, b, d and e, so neither is
                // needed for the median, which is the middle of the other three. For 9, 1, 5, 3, 7
                // this leaves b = 7, c = 5, d = 3, and the next line ends with c = 5.
                order(a, b), order(d, e), order(a, d), order(b, e); // a and e are out
                order(b, c), order(c, d), order(b, c);                // c is the middle of b, c, d
                return c;
            }

            // Works directly on one plane of w × h samples stored row after row without padding; T
            // must match the image's sample width, which median_blur selects.
            template <typename T>
            void median_plane(T *plane, int w, int h)
            {
                for (int y = 0; y < h; y++)
                {
                    T *row = plane + (size_t)y * w;
                    const T *above = y > 0 ? row - w : row;
                    const T *below = y < h - 1 ? row + w : row;
                    for (int x = 0; x < w; x++)
                    {
                        // A missing neighbour is the centre itself: the row pointer stands in for it.
                        const T centre = row[x];
                        // On an edge the centre counts twice. In a corner it counts three times
                        // out of five, so it is always the median and corner samples never change.
                        const T up = y > 0 ? above[x] : centre, down = y < h - 1 ? below[x] : centre;
                        const T left = x > 0 ? row[x - 1] : centre, right = x < w - 1 ? row[x + 1] : centre;
                        row[x] = median5<T>(centre, up, left, down, right);
                    }
                }
            }
        } // namespace

        void median_blur(Image &img)
        {
            const int w = (int)img.width(), h = (int)img.height();
            // The planes lie one after another in the buffer. The offset c * plane is added after
            // the cast, so it counts samples, not bytes, and works for both widths.
            const size_t plane = (size_t)w * h;
            for (int c = 0; c < img.channels(); c++)
            {
                if (img.typesize() == 1)
                    median_plane((uint8_t *)img.sample_buffer() + c * plane, w, h);
                else
                    median_plane((uint16_t *)img.sample_buffer() + c * plane, w, h);
            }
        }

        void kuwahara_filter(Image &img, float *progress)
        {
            // Every sample needs its neighbours' old values, and rows run in parallel, so reads go
            // to this copy while the image is written.
            const Image source(img);
            img.init(img.depth(), img.width(), img.height(), img.channels());
            const int w = (int)img.width(), h = (int)img.height(), channels = img.channels();
            for (int c = 0; c < channels; c++)
            {
#pragma omp parallel for schedule(static)
                for (int y = 0; y < h; y++)
                {
                    // Adding h before the remainder keeps it from going negative: with h = 4, row
                    // 0 gets ya = 3, and row 3 gets yb = 0.
                    const int ya = (y - 1 + h) % h, yb = (y + 1) % h;
                    for (int x = 0; x < w; x++)
                    {
                        const int xa = (x - 1 + w) % w, xb = (x + 1) % w;
                        auto s = [&](int px, int py) { return (float)source.get(c, px, py); };
                        // The quadrants are upper left, upper right, lower right and lower left;
                        // each contains the centre sample itself.
                        const float quads[4][4] = {
                            {s(xa, ya), s(x, ya), s(xa, y), s(x, y)},
                            {s(x, ya), s(xb, ya), s(x, y), s(xb, y)},
                            {s(x, y), s(xb, y), s(x, yb), s(xb, yb)},
                            {s(xa, y), s(x, y), s(xa, yb), s(x, yb)},
                        };
                        float best = std::numeric_limits<float>::max();
                        for (int q = 0; q < 4; q++)
                        {
                            const float mean = (quads[q][0] + quads[q][1] + quads[q][2] + quads[q][3]) * 0.25f;
                            double sq = 0;
                            for (int i = 0; i < 4; i++)
                                sq += (double)(quads[q][i] - mean) * (double)(quads[q][i] - mean);
                            // This is the variance of the four samples with divisor 3. Only its
                            // order between quadrants matters.
                            const float spread = std::fabs((float)sq / 3.0f);
                            // The strict comparison lets the earlier quadrant win a tie, so a flat
                            // area takes the first one. The stored mean loses its fraction: 10,
                            // 10, 11, 12 average 10.75 and give 10.
                            if (spread < best)
                            {
                                best = spread;
                                img.set(c, x, y, (int)mean);
                            }
                        }
                    }
                    if (progress != nullptr)
                        *progress = (float)c / channels + ((float)y / h) / channels;
                }
            }
        }

        void simple_despeckle(Image &img, int threshold)
        {
            const int w = (int)img.width(), h = (int)img.height();
            for (int c = 0; c < img.channels(); c++)
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++)
                    {
                        const int v = img.get(c, x, y);
                        const int l = x > 0 ? img.get(c, x - 1, y) : 0;
                        const int r = x < w - 1 ? img.get(c, x + 1, y) : 0;
                        const int b = y < h - 1 ? img.get(c, x, y + 1) : 0;
                        // With threshold 10, l = 20, v = 50 and r = 24 the differences are 30 and
                        // 26, so the sample becomes 22. The next sample in the row then sees 22 as
                        // its left neighbour, while the row below is still unfiltered.
                        if ((v - l > threshold || v - b > threshold) && v - r > threshold)
                            img.set(c, x, y, (l + r) >> 1);
                    }
        }

        // The window is cut to the width and height passed in, not to the image's own size, so
        // they must not exceed it. The right and lower edges are exclusive: x = 5 with radius 2
        // covers columns 3 to 6.
        float mean_calc(const Image &img, int width, int height, int channel, int x, int y, int radius)
        {
            const int x0 = clip_sub(x, radius, 0), x1 = clip_add(x, radius, width);
            const int y0 = clip_sub(y, radius, 0), y1 = clip_add(y, radius, height);
            // Returning here also keeps the division below from meeting a zero area. A point
            // outside the given size has no sample of its own and gives 0.
            if (x1 <= x0 || y1 <= y0)
                return (x >= 0 && y >= 0 && x < width && y < height) ? (float)img.getf(channel, x, y) : 0.0f;
            float sum = 0;
            for (int yy = y0; yy < y1; yy++)
                for (int xx = x0; xx < x1; xx++)
                    sum += (float)((double)img.get(channel, xx, yy) / (double)img.maxval());
            return sum / (float)((x1 - x0) * (y1 - y0));
        }

        void simple_mean_filter(Image &img, int radius, simple_mean_filter_mode_t mode, float *progress)
        {
            if (mode != MEAN_FILTER_SMOOTH && mode != MEAN_FILTER_SHARPEN && mode != MEAN_FILTER_EDGE)
                return;
            // A radius of at least 1 guarantees that each window contains its own sample, so the
            // count below is never zero.
            radius = std::max(radius, 1);
            const int w = (int)img.width(), h = (int)img.height(), channels = img.channels();
            if (w == 0 || h == 0)
                return;
            const int maxval = img.maxval();
            const double top = maxval;
            // Summed-area table: sat[(y) * (w + 1) + x] = sum of rows < y, columns < x.
            std::vector<uint64_t> sat((size_t)(w + 1) * (h + 1));
            for (int c = 0; c < channels; c++)
            {
                // Each entry is the one above it plus the running sum of its row. Row 0 and column
                // 0 stay zero, and all other entries are rewritten, so the table serves the next
                // channel without clearing. It must be complete before the pass below starts
                // overwriting samples.
                for (int y = 0; y < h; y++)
                {
                    uint64_t row = 0;
                    for (int x = 0; x < w; x++)
                    {
                        row += (uint64_t)img.get(c, x, y);
                        sat[(size_t)(y + 1) * (w + 1) + x + 1] = sat[(size_t)y * (w + 1) + x + 1] + row;
                    }
                }
#pragma omp parallel for schedule(static)
                for (int y = 0; y < h; y++)
                {
                    const int y0 = clip_sub(y, radius, 0), y1 = clip_add(y, radius, h);
                    for (int x = 0; x < w; x++)
                    {
                        const int x0 = clip_sub(x, radius, 0), x1 = clip_add(x, radius, w);
                        // The whole corner rectangle, less the part above and the part to the
                        // left, plus the corner that was subtracted twice. The intermediate value
                        // can drop below zero, but unsigned arithmetic wraps and the final sum is
                        // still exact.
                        const uint64_t sum = sat[(size_t)y1 * (w + 1) + x1] - sat[(size_t)y0 * (w + 1) + x1] -
                                             sat[(size_t)y1 * (w + 1) + x0] + sat[(size_t)y0 * (w + 1) + x0];
                        // Windows cut by a border divide by their real area: with radius 2 the top
                        // left corner of a large image averages 2 × 2 samples, not 4 × 4.
                        const uint64_t count = (uint64_t)(x1 - x0) * (uint64_t)(y1 - y0);
                        int out;
                        if (mode == MEAN_FILTER_SMOOTH)
                            out = (int)(sum / count); // the integer part of the exact mean
                        else
                        {
                            const double m = (double)sum / ((double)count * top);
                            const double v = (double)img.get(c, x, y) / top;
                            // For a sample of 0.9 and a mean of 0.7, sharpening gives 1.1, limited
                            // to 1, and the edge mode gives 0.2. The sample read here is still the
                            // original, as each iteration writes only its own position.
                            const double r = mode == MEAN_FILTER_SHARPEN ? Image::clampf(2 * v - m) : std::max(0.0, v - m);
                            out = std::min(maxval, (int)(top * r));
                        }
                        // Rows below y are still read through the table only, never the image.
                        img.set(c, x, y, out);
                    }
                }
                if (progress != nullptr)
                    *progress = (float)c / channels;
            }
        }

        namespace
        {
            // Brings every depth to the scale 0..255. With fewer than three channels the first one
            // is used alone, and a fourth is ignored. The weights add up to 1, and the mask keeps
            // the result a valid histogram index.
            int luminance(const Image &img, size_t index)
            {
                const double top = img.maxval();
                if (img.channels() < 3)
                    return ((int)((double)img.get(0, index) / top * 255)) & 0xFF;
                const double l = (double)img.get(0, index) / top * 255 * 0.2224884 + (double)img.get(1, index) / top * 255 * 0.71690369 +
                                 (double)img.get(2, index) / top * 255 * 0.06060791;
                return ((int)l) & 0xFF;
            }
        } // namespace

        void adaptive_despeckle(Image &img, AdaptiveDespeckleConfig config, float *progress)
        {
            const int w = (int)img.width(), h = (int)img.height(), channels = img.channels();
            if (w == 0 || h == 0 || channels == 0)
                return;
            Image output(img);
            const bool recursive = config.filter_type == 1, adaptive = config.filter_type == 0;
            // A radius of 0 or less leaves a window of just the pixel itself, so the image keeps
            // its content.
            const int max_radius = std::max(0, config.radius);
            const size_t plane = (size_t)w * h;
            std::vector<uint8_t> luma(plane);
            for (size_t i = 0; i < plane; i++)
                luma[i] = (uint8_t)luminance(img, i);

            // The radius is not reset at the start of a row: the last pixel of one row sets it for
            // the first pixel of the next.
            int r = max_radius;
            int histogram[256];
            for (int y = 0; y < h; y++)
            {
                for (int x = 0; x < w; x++)
                {
                    // The window, counted afresh: candidates by luminance, dark and bright apart.
                    const int x0 = clip_sub(x, r, 0), x1 = clip_add(x, r, w - 1);
                    // Both window edges are inclusive here, hence the limits w - 1 and h - 1,
                    // unlike the half-open windows of the mean filter.
                    const int y0 = clip_sub(y, r, 0), y1 = clip_add(y, r, h - 1);
                    std::fill(histogram, histogram + 256, 0);
                    int candidates = 0, dark = 0, bright = 0;
                    for (int yy = y0; yy <= y1; yy++)
                        for (int xx = x0; xx <= x1; xx++)
                        {
                            const int l = luma[(size_t)yy * w + xx];
                            // When the white level does not exceed the black level, one pixel can
                            // count as both: with black 100 and white 50, a luminance of 70 is
                            // dark and bright.
                            if (l <= config.black_level)
                            {
                                dark++;
                                if (l >= config.white_level)
                                    bright++;
                            }
                            else if (l < config.white_level)
                                histogram[l]++, candidates++;
                            else
                                bright++;
                        }

                    size_t chosen = (size_t)y * w + x;
                    // Without candidates the pixel keeps itself as the choice.
                    if (candidates != 0)
                    {
                        // This selects the lower median: the 2nd of 4 candidates, the 3rd of 5.
                        // The running count reaches the target at a bin that holds something, so
                        // the loop always breaks and the remainder below never divides by zero.
                        const int target = (candidates + 1) / 2;
                        int bin = 0, cumulative = 0;
                        for (; bin < 256; bin++)
                            if ((cumulative += histogram[bin]) >= target)
                                break;
                        // A random pixel of the median class, in scan order of the window.
                        int pick = std::rand() % histogram[bin];
                        // The countdown comes last in the condition, so only matching pixels lower
                        // it; a pick of 2 takes the third match. The hit leaves pick at -1, which
                        // ends the outer loop, since the break leaves only the inner one.
                        for (int yy = y0; yy <= y1 && pick >= 0; yy++)
                            for (int xx = x0; xx <= x1; xx++)
                            {
                                const int l = luma[(size_t)yy * w + xx];
                                if (l == bin && l > config.black_level && l < config.white_level && pick-- == 0)
                                {
                                    chosen = (size_t)yy * w + xx;
                                    break;
                                }
                            }
                    }

                    const size_t here = (size_t)y * w + x;
                    // Image and luminance must change together, so that later windows count and
                    // copy the replaced pixel consistently.
                    if (recursive && chosen != here)
                    {
                        for (int c = 0; c < channels; c++)
                            img.set(c, here, img.get(c, chosen));
                        luma[here] = luma[chosen];
                    }
                    for (int c = 0; c < channels; c++)
                        output.set(c, here, img.get(c, chosen));

                    if (adaptive)
                    {
                        // With r = 5, four dark and no bright pixels shrink the next window to 4,
                        // while five dark ones let it grow to 6 if the configured radius allows.
                        // Shrinking stops at 1.
                        if (dark < r && bright < r)
                        {
                            if (r > 1)
                                r--;
                        }
                        else if (r < max_radius)
                            r++;
                    }
                }
                if (progress != nullptr)
                    *progress = (float)y / h;
            }
            // Outside the recursive mode the image has kept its original pixels until this point,
            // so no window saw a filtered one.
            img = output;
        }
    } // namespace image
} // namespace corvane
