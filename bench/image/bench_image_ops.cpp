// Image operations beside their peers on the same input: bilinear resizing beside
// stb_image_resize (triangle filter, the bilinear one), display conversion beside a plain
// memcpy of the output size, and the thin-plate spline's solve and evaluation.

#include "image/image.h"
#include "image/rgba.h"
#include "image/thin_plate_spline.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <stb_image_resize.h>
#include <vector>

using corvane::image::Image;

namespace
{
    // Both axes grow by the same factor, 1600 / 1000 = 1280 / 800 = 1.6. The resize benchmarks
    // count output pixels, 2,048,000 per iteration.
    constexpr int SRC_W = 1000, SRC_H = 800, DST_W = 1600, DST_H = 1280;

    Image randomImage(int depth, int w, int h, int channels)
    {
        std::mt19937 rng(7);
        Image img(depth, w, h, channels);
        // The flat index runs over the samples of all channels. Masking with maxval() keeps them
        // in range, and spreads them evenly when it is a run of one bits, such as 255. The fixed
        // seed gives both resizers the same source.
        for (size_t i = 0; i < img.size(); i++)
            img.set(i, rng() & img.maxval());
        return img;
    }

    void BM_ResizeBilinear_Ours(benchmark::State &state)
    {
        Image source = randomImage(8, SRC_W, SRC_H, 1);
        for (auto _ : state)
        {
            // The resize replaces the image's contents, so a fresh copy is needed for the next
            // iteration to start from the small source again.
            Image img(source);
            img.resize_bilinear(DST_W, DST_H);
            benchmark::DoNotOptimize(img.sample_buffer());
        }
        state.SetItemsProcessed(state.iterations() * DST_W * DST_H);
    }
    BENCHMARK(BM_ResizeBilinear_Ours)->Unit(benchmark::kMillisecond);

    void BM_ResizeBilinear_Stb(benchmark::State &state)
    {
        Image source = randomImage(8, SRC_W, SRC_H, 1);
        std::vector<uint8_t> out(DST_W * DST_H);
        for (auto _ : state)
        {
            // The copy mirrors ours, which resizes a copy in place.
            Image img(source);
            // The zero strides mean tightly packed rows. The 1 is the channel count, the -1 says
            // there is no alpha channel, and the linear colour space keeps stb from adding a gamma
            // conversion to the work.
            stbir_resize_uint8_generic((const uint8_t *)img.sample_buffer(), SRC_W, SRC_H, 0, out.data(), DST_W, DST_H, 0, 1, -1, 0,
                                       STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * DST_W * DST_H);
    }
    BENCHMARK(BM_ResizeBilinear_Stb)->Unit(benchmark::kMillisecond);

    void BM_ImageToRgba_Ours(benchmark::State &state)
    {
        Image source = randomImage(8, 1920, 1080, 3);
        // One 32-bit word per pixel, 1920 * 1080 = 2,073,600 in all. Constructing the vector
        // writes its memory, so first-touch page faults fall outside the loop.
        std::vector<uint32_t> out(1920 * 1080);
        for (auto _ : state)
        {
            corvane::image::image_to_rgba(source, out.data());
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * 1920 * 1080);
    }
    BENCHMARK(BM_ImageToRgba_Ours);

    void BM_ImageToRgba_Memcpy(benchmark::State &state)
    {
        std::vector<uint32_t> in(1920 * 1080, 0x01020304), out(1920 * 1080);
        for (auto _ : state)
        {
            // Moves 8,294,400 bytes, the output size of the conversion above, as a reference for
            // the cost of memory traffic alone.
            std::memcpy(out.data(), in.data(), out.size() * 4);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * 1920 * 1080);
    }
    BENCHMARK(BM_ImageToRgba_Memcpy);

    // Each entry holds a position in its first two values and the same position displaced by up to
    // 3 on either axis in the last two, so the spline has a gentle distortion to fit. The seed is
    // fixed, so repeated calls yield the same points.
    std::vector<std::array<double, 4>> controlPoints(int n)
    {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> x(0, 2048), y(0, 1500), noise(-3, 3);
        std::vector<std::array<double, 4>> points(n);
        for (auto &p : points)
        {
            p[0] = x(rng);
            p[1] = y(rng);
            p[2] = p[0] + noise(rng);
            p[3] = p[1] + noise(rng);
        }
        return points;
    }

    void BM_TpsSolve1000_Ours(benchmark::State &state)
    {
        auto points = controlPoints(1000);
        for (auto _ : state)
        {
            // A new spline per iteration makes solve() start from unsolved points; adding the
            // points is timed along with it. &p[2] passes the pair p[2], p[3] as the two values to
            // fit.
            corvane::projection::VizGeorefSpline2D spline(2);
            for (auto &p : points)
                spline.add_point(p[0], p[1], &p[2]);
            if (spline.solve() != 4)
                state.SkipWithError("solve failed");
        }
        // Items are control points, 1000 per solve, not solves.
        state.SetItemsProcessed(state.iterations() * 1000);
    }
    BENCHMARK(BM_TpsSolve1000_Ours)->Unit(benchmark::kMillisecond);

    // One evaluation per output pixel, as a warp does, against a spline of 100 points.
    void BM_TpsEvaluate100_Ours(benchmark::State &state)
    {
        auto points = controlPoints(100);
        corvane::projection::VizGeorefSpline2D spline(2);
        for (auto &p : points)
            spline.add_point(p[0], p[1], &p[2]);
        // Must come before get_point, which evaluates the solved spline. Doing it here leaves
        // evaluation alone in the loop.
        spline.solve();
        double out[2];
        size_t i = 0;
        for (auto _ : state)
        {
            // Walks a 2048 x 1500 raster row by row, the area the control points cover. For i =
            // 5000 this is column 904 of row 2, and after 3,072,000 evaluations it starts again at
            // the origin.
            spline.get_point((double)(i % 2048), (double)(i / 2048 % 1500), out);
            benchmark::DoNotOptimize(out);
            i++;
        }
        state.SetItemsProcessed(state.iterations());
    }
    BENCHMARK(BM_TpsEvaluate100_Ours);
} // namespace
