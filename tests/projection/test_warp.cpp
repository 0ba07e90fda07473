// The image warper against gdalwarp -tps on three GCP sets, its OpenCL back-ends against its
// CPU back-end (on pocl's CPU device when there is one), the crop, the smart warp's segments,
// memory budget and pasting, and the operations that cannot be warped.

#include "core/opencl.h"
#include "core/resources.h"
#include "image/io/image_io.h"
#include "projection/warp/smart_warp.h"
#include "projection/warp/warp.h"
#include "vector_tables.h"

#include "support/error_text.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::warp;
using projection::GCP;
using projection_test::dataPath;
using projection_test::gcpSet;
using projection_test::readCsv;
using test_support::error_of;

namespace
{
    image::Image loadPng(const std::string &name)
    {
        image::Image img;
        image::load_img(img, dataPath("tps/" + name));
        return img;
    }

    // Chooses the OpenCL device for the life of the object: the first there is (pocl's CPU
    // device here), or none (the CPU back-end). The previous choice comes back afterwards.
    struct OpenCLChoice
    {
        int saved_platform = opencl::platform_id, saved_device = opencl::device_id;
        bool available = false;
        explicit OpenCLChoice(bool use)
        {
            opencl::platform_id = opencl::device_id = -1;
            if (!use)
                return;
            std::vector<opencl::OCLDevice> devices = opencl::getAllDevices();
            if (devices.empty())
                return;
            opencl::platform_id = devices[0].platform_id;
            opencl::device_id = devices[0].device_id;
            available = true;
        }
        ~OpenCLChoice()
        {
            opencl::platform_id = saved_platform;
            opencl::device_id = saved_device;
        }
    };

    // A resource root holding the kernels of the source tree.
    struct SourceResources
    {
        std::string saved = corvane::RESPATH;
        SourceResources() { corvane::RESPATH = std::string(TESSARY_SOURCE_DIR) + "/"; }
        ~SourceResources() { corvane::RESPATH = saved; }
    };

    WarpResult warpSet(image::Image &src, const std::string &set, bool fp64 = false, int shift_lat = 0)
    {
        ImageWarper warper;
        warper.op.input_image = &src;
        warper.op.ground_control_points = gcpSet(set);
        warper.op.output_width = 3600;
        warper.op.output_height = 1800;
        warper.op.output_rgba = 1;
        warper.op.shift_lat = shift_lat;
        warper.update(false);
        return warper.warp(fp64);
    }

    // A 16-bit source with varying coverage, so that the alpha-weighted sampling is exercised.
    image::Image rgbaSource()
    {
        image::Image src = loadPng("swath_src.png").to16bits();
        src.to_rgba();
        for (size_t y = 0; y < src.height(); y++)
            for (size_t x = 0; x < src.width(); x++)
                src.set(3, x, y, (x / 7 + y / 5) % 4 == 0 ? 0 : (int)(65535 - x * 150));
        return src;
    }
} // namespace

TEST(ImageWarper, CropFollowsTheGcpExtentInWholeDegrees)
{
    struct Case
    {
        double lat0, lat1, lon0, lon1;
        int shift_lat;
        int y_min, y_max, x_min, x_max;
        float lat_min, lat_max, lon_min, lon_max;
    };
    for (const Case &c : std::vector<Case>{
             {-45, 45, -90, 90, 0, 450, 1350, 900, 2700, -45, 45, -90, 90},
             {-45, 45, -90, 90, -90, 450, 1800, 900, 2700, -90, 45, -90, 90},
             {-45, 45, -90, 90, 90, 0, 1350, 900, 2700, -45, 90, -90, 90},
             // products of single precision, truncated: 799, not 800
             {10.2, 20.7, -5.5, 3.1, 0, 690, 799, 1740, 1840, 10.1f, 21, -6, 4},
         })
    {
        WarpOperation op;
        op.ground_control_points = {{0, 0, c.lon0, c.lat0}, {1, 1, c.lon1, c.lat1}, {2, 2, NAN, 1e9}};
        op.output_width = 3600;
        op.output_height = 1800;
        op.shift_lat = c.shift_lat;
        const WarpCropSettings crop = choseCropArea(op);
        EXPECT_EQ(crop.y_min, c.y_min);
        EXPECT_EQ(crop.y_max, c.y_max);
        EXPECT_EQ(crop.x_min, c.x_min);
        EXPECT_EQ(crop.x_max, c.x_max);
        EXPECT_NEAR(crop.lat_min, c.lat_min, 1e-5);
        EXPECT_EQ(crop.lat_max, c.lat_max);
        EXPECT_EQ(crop.lon_min, c.lon_min);
        EXPECT_EQ(crop.lon_max, c.lon_max);
    }
}

TEST(ImageWarper, DrawsWhatGdalwarpDrawsOnTheCpu)
{
    OpenCLChoice cpu(false);
    struct Expected
    {
        std::string set;
        int width, height;
        double lon_min, lon_max, lat_min, lat_max;
    };
    for (const Expected &e : std::vector<Expected>{{"affine12", 110, 50, 4, 15, 46, 51},
                                                   {"swath_europe", 270, 120, -6, 21, 41, 53},
                                                   {"scattered_north", 470, 170, -38, 9, 58, 75}})
    {
        image::Image src = loadPng("swath_src.png");
        test_support::LogCapture log;
        const WarpResult r = warpSet(src, e.set);
        EXPECT_EQ(r.backend, "cpu");
        EXPECT_TRUE(log.hasLine("Using CPU!"));
        const image::Image &out = r.output_image;
        ASSERT_EQ(out.width(), (size_t)e.width) << e.set;
        ASSERT_EQ(out.height(), (size_t)e.height) << e.set;
        ASSERT_EQ(out.channels(), 4);
        ASSERT_EQ(out.depth(), 16);
        EXPECT_EQ(r.top_left.lon, e.lon_min);
        EXPECT_EQ(r.top_left.lat, e.lat_max);
        EXPECT_EQ(r.bottom_right.lon, e.lon_max);
        EXPECT_EQ(r.bottom_right.lat, e.lat_min);
        EXPECT_EQ(r.bottom_right.x, e.width - 1);
        EXPECT_EQ(r.bottom_left.y, e.height - 1);

        const image::Image footprint = loadPng("warper_footprint_" + e.set + ".png");
        const image::Image gdal = loadPng("warped_" + e.set + "_bilinear.png");
        ASSERT_EQ(gdal.channels(), 4);
        // Where each output pixel samples the source, to leave out the undecidable: a position
        // within rounding of the image's edge for the footprint; for the colours, see below.
        const auto spline = initTPSTransform(gcpSet(e.set), 0, 0);
        const int x_min = (int)std::lround((e.lon_min + 180) * 10), y_min = (int)std::lround((90 - e.lat_max) * 10);
        int compared = 0, off = 0, footprint_wrong = 0;
        for (size_t y = 0; y < out.height(); y++)
            for (size_t x = 0; x < out.width(); x++)
            {
                double sxy[2];
                spline->get_point((double)(x + x_min) / 3600 * 360 - 180, 90 - (double)(y_min + y) / 1800 * 180, sxy);
                const bool on_edge = std::fabs(sxy[0]) < 1e-9 || std::fabs(sxy[1]) < 1e-9 || std::fabs(sxy[0] - 200) < 1e-9 || std::fabs(sxy[1] - 100) < 1e-9;
                const bool drawn = out.get(3, x, y) == 65535;
                if (!on_edge)
                    footprint_wrong += drawn != (footprint.get(0, x, y) == 255) || (!drawn && out.get(3, x, y) != 0);
                if (!drawn || gdal.get(3, x, y) != 255)
                    continue;
                // gdalwarp widens its bilinear kernel by the reduction (up to about 3 source
                // pixels here): B only where its checker is even that far round, nothing that
                // close to the border.
                const double sx = sxy[0], sy = sxy[1], r = 3;
                if (sx < r || sy < r || sx > 199 - r || sy > 99 - r)
                    continue;
                const bool flat_b = (int)((sx - r) / 20) == (int)((sx + r + 1) / 20) && (int)((sy - r) / 20) == (int)((sy + r + 1) / 20);
                compared++;
                for (int c = 0; c < (flat_b ? 3 : 2); c++)
                    off += std::abs(out.get(c, x, y) - gdal.get(c, x, y)) > 1;
            }
        EXPECT_EQ(footprint_wrong, 0) << e.set;
        EXPECT_GT(compared, e.width * e.height / 20) << e.set;
        EXPECT_EQ(off, 0) << e.set << " of " << compared;
    }
}

TEST(ImageWarper, OpenClDrawsWhatTheCpuDraws)
{
    SourceResources resources;
    image::Image sources[2] = {loadPng("swath_src.png").to16bits(), rgbaSource()};
    for (image::Image &src : sources)
        for (const std::string set : {"swath_europe", "scattered_north"})
        {
            WarpResult cpu_result;
            {
                OpenCLChoice cpu(false);
                cpu_result = warpSet(src, set);
            }
            OpenCLChoice device(true);
            if (!device.available)
                GTEST_SKIP() << "no OpenCL device";
            test_support::LogCapture log;
            const WarpResult fp64 = warpSet(src, set, true);
            const WarpResult fp32 = warpSet(src, set, false);
            ASSERT_EQ(fp64.backend, "opencl_fp64") << log.all();
            ASSERT_EQ(fp32.backend, "opencl_fp32") << log.all();
            const image::Image &a = cpu_result.output_image, &b = fp64.output_image, &f = fp32.output_image;
            ASSERT_EQ(a.size(), b.size());
            ASSERT_EQ(a.size(), f.size());
            // Double precision: every sample the same. Single precision: within one grey level
            // of the 8-bit original (257 in 16 bits), except on the rim where rounding decides
            // between two sides of a discontinuity: the image's edges, and the last row and
            // column (where the sample is the pixel itself, not interpolated); colour only
            // where it is visible (not where the alpha weighting divides by next to nothing).
            const auto spline = initTPSTransform(gcpSet(set), 0, 0);
            const WarpCropSettings crop = [&] { WarpOperation op; op.ground_control_points = gcpSet(set); op.output_width = 3600; op.output_height = 1800; return choseCropArea(op); }();
            auto near = [](double v, double edge) { return std::fabs(v - edge) < 0.01; };
            size_t differ64 = 0, differ32 = 0, rim = 0;
            const size_t plane = a.width() * a.height();
            for (size_t i = 0; i < plane; i++)
            {
                for (int c = 0; c < 4; c++)
                    differ64 += a.get(c, i) != b.get(c, i);
                double sxy[2];
                spline->get_point((double)(i % a.width() + crop.x_min) / 3600 * 360 - 180, 90 - (double)(i / a.width() + crop.y_min) / 1800 * 180, sxy);
                if (near(sxy[0], 0) || near(sxy[0], 199) || near(sxy[0], 200) || near(sxy[1], 0) || near(sxy[1], 99) || near(sxy[1], 100))
                {
                    rim++;
                    continue;
                }
                for (int c = 0; c < 4; c++)
                    if (c == 3 || a.get(3, i) >= 257)
                        differ32 += std::abs(a.get(c, i) - f.get(c, i)) > 257;
            }
            EXPECT_EQ(differ64, 0u) << set;
            EXPECT_EQ(differ32, 0u) << set;
            EXPECT_LT(rim, plane / 100) << set;
        }
}

TEST(ImageWarper, FallsBackToTheCpuWhenTheDeviceCannotWarp)
{
    OpenCLChoice device(true);
    if (!device.available)
        GTEST_SKIP() << "no OpenCL device";
    image::Image src = loadPng("swath_src.png").to16bits();
    WarpResult reference;
    {
        OpenCLChoice cpu(false);
        reference = warpSet(src, "affine12");
    }
    // The kernel source is missing: the error is logged and the CPU draws.
    test_support::TempDir empty;
    const std::string saved = corvane::RESPATH;
    corvane::RESPATH = empty.path + "/";
    test_support::LogCapture log;
    const WarpResult r = warpSet(src, "affine12");
    corvane::RESPATH = saved;
    EXPECT_EQ(r.backend, "cpu");
    EXPECT_TRUE(log.contains("Error warping on GPU : "));
    EXPECT_EQ(r.output_image.size(), reference.output_image.size());
    for (size_t i = 0; i < r.output_image.size(); i++)
        ASSERT_EQ(r.output_image.get(i), reference.output_image.get(i)) << i;

    // Collinear GCPs give a profile, not a surface, and 8-bit samples are not the device's:
    // both are drawn on the CPU without an error.
    SourceResources resources;
    test_support::LogCapture quiet;
    ImageWarper warper;
    warper.op.input_image = &src;
    warper.op.ground_control_points = {{0, 0, 5, 50}, {100, 50, 6, 49}, {199, 99, 7, 48}};
    warper.op.output_width = 3600;
    warper.op.output_height = 1800;
    warper.op.output_rgba = 1;
    warper.update(false);
    EXPECT_EQ(warper.warp(true).backend, "cpu");
    image::Image eight = loadPng("swath_src.png");
    EXPECT_EQ(warpSet(eight, "affine12", true).backend, "cpu");
    EXPECT_FALSE(quiet.contains("Error warping on GPU"));
}

TEST(ImageWarper, OperationsThatCannotBeWarpedAreRefused)
{
    OpenCLChoice cpu(false);
    image::Image src = loadPng("swath_src.png");
    image::Image empty;
    struct Case
    {
        image::Image *image;
        std::vector<GCP> gcps;
        int width, height;
        std::string error;
    };
    for (const Case &c : std::vector<Case>{
             {&empty, gcpSet("affine12"), 3600, 1800, "Can't warp an empty image!"},
             {nullptr, gcpSet("affine12"), 3600, 1800, "Can't warp an empty image!"},
             {&src, {}, 3600, 1800, "Can't warp without ground control points!"},
             {&src, {{NAN, 0, 1, 1}, {0, 0, NAN, 1}}, 3600, 1800, "Can't warp without ground control points!"},
             {&src, gcpSet("affine12"), 0, 0, "Can't warp onto a grid of 0x0 pixels!"},
             {&src, gcpSet("affine12"), 2000000000, 1000000000, "Can't warp onto a grid of 2000000000x1000000000 pixels!"},
             // a grid of the largest size: the crop alone would need far more than the budget
             {&src, {{0, 0, -170, -80}, {199, 99, 170, 80}, {0, 99, 0, 0}}, 1 << 24, 1 << 23, "A warp output of"},
         })
    {
        ImageWarper warper;
        warper.op.input_image = c.image;
        warper.op.ground_control_points = c.gcps;
        warper.op.output_width = c.width;
        warper.op.output_height = c.height;
        warper.op.output_rgba = 1;
        EXPECT_EQ(error_of([&] { warper.update(false); warper.warp(false); }).rfind(c.error, 0), 0u) << c.error;
        if (c.error.rfind("A warp", 0) != 0)
            EXPECT_EQ(error_of([&] { performSmartWarp(warper.op); }), c.error);
    }
}

TEST(SmartWarp, SegmentsFollowTheGroundTrack)
{
    // GCP rows along a meridian, 50 km apart: 101 rows make 5000 km, one band; 201 rows
    // 10000 km, three bands.
    image::Image src(16, 10, 2000, 1);
    for (int rows : {101, 201})
    {
        WarpOperation op;
        op.input_image = &src;
        for (int r = 0; r < rows; r++)
            for (int x : {0, 5, 9})
                op.ground_control_points.push_back({(double)x, (double)r * 5, 10.0 + x * 0.01, -60 + r * 0.4497});
        double median = 0;
        EXPECT_EQ(calculateSegmentNumberToSplitInto(op, median), rows == 101 ? 1 : 3);
        EXPECT_NEAR(median, 50, 0.5);
    }
    WarpOperation few;
    few.input_image = &src;
    few.ground_control_points = {{0, 0, 1, 1}, {5, 0, 2, 1}};
    double median = -1;
    EXPECT_EQ(calculateSegmentNumberToSplitInto(few, median), 1);
    EXPECT_EQ(median, 0);

    // A jump of 1000 km between two rows of a band whose rows are 100 km apart cuts it there;
    // the part before is widened only upwards, the part after only downwards.
    WarpOperation op;
    op.input_image = &src;
    for (int r = 0; r < 40; r++)
        for (int x : {0, 9})
            op.ground_control_points.push_back({(double)x, (double)r * 50, 10.0 + x * 0.01, -60 + r * 0.9 + (r >= 20 ? 8.1 : 0)});
    std::vector<SegmentConfig> segments = prepareSegmentsAndSplitCuts(1, op, 100);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].y_start, 0);
    EXPECT_EQ(segments[0].y_end, 1000);
    EXPECT_EQ(segments[1].y_start, 1000);
    EXPECT_EQ(segments[1].y_end, 2000);
    for (const GCP &g : segments[1].gcps)
        EXPECT_GE(g.lat, -60 + 20 * 0.9 + 8.1 - 1e-9); // y relative to the segment, none from before
    EXPECT_EQ(segments[1].gcps.front().y, 0);

    // Widening takes each edge just past the second GCP row beyond it.
    SegmentConfig middle;
    middle.y_start = 500;
    middle.y_end = 1000;
    updateGCPOverlap(op, middle, true, true);
    EXPECT_EQ(middle.y_start, 399);
    EXPECT_EQ(middle.y_end, 1101);
}

TEST(SmartWarp, StaysWithinItsMemoryBudget)
{
    image::Image src(16, 10, 10, 1);
    WarpOperation op;
    op.input_image = &src;
    op.ground_control_points = {{0, 0, -180, -89}, {9, 9, 180, 89}};
    op.output_width = 40000;
    op.output_height = 15000;
    WarpCropSettings crop = choseCropArea(op);
    // 40000 x 15000 x 4 x 2 = 4.8e9 bytes: one shrink by 0.9 each way brings it under 4e9.
    ensureMemoryLimit(crop, op, 4, 4000000000UL);
    EXPECT_EQ(op.output_width, 36000);
    EXPECT_EQ(op.output_height, 13500);
    EXPECT_EQ(crop.x_max - crop.x_min, 36000);
}

TEST(SmartWarp, WarpsAndPastesEverySegment)
{
    OpenCLChoice cpu(false);
    image::Image src = loadPng("swath_src.png");
    WarpOperation op;
    op.input_image = &src;
    op.ground_control_points = gcpSet("swath_europe");
    op.output_width = 3600;
    op.output_height = 1800;
    op.output_rgba = 1;
    float progress = -1;
    test_support::LogCapture log;
    const WarpResult smart = performSmartWarp(op, &progress);
    EXPECT_EQ(progress, 1);
    EXPECT_TRUE(log.hasLine("Warped 1 segment(s) on the CPU", slog::LOG_INFO));
    const WarpResult plain = warpSet(src, "swath_europe");
    ASSERT_EQ(smart.output_image.width(), plain.output_image.width());
    ASSERT_EQ(smart.output_image.height(), plain.output_image.height());
    EXPECT_EQ(smart.top_left.lon, plain.top_left.lon);
    // One segment in its own frame: the same spline but for rounding.
    size_t differ = 0, drawn = 0;
    for (size_t i = 0; i < smart.output_image.width() * smart.output_image.height(); i++)
    {
        drawn += smart.output_image.get(3, i) != 0;
        for (int c = 0; c < 4; c++)
            differ += std::abs(smart.output_image.get(c, i) - plain.output_image.get(c, i)) > 1;
    }
    EXPECT_GT(drawn, 10000u);
    EXPECT_LT(differ, drawn / 500);

    image::Image empty;
    op.input_image = &empty;
    EXPECT_EQ(error_of([&] { performSmartWarp(op); }), "Can't warp an empty image!");
}
