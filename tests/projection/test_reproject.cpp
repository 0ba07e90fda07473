// Reprojection: a raytraced swath with landmarks onto equirectangular and stereographic maps
// (each landmark within a pixel of where its ground position projects), the direct route
// between standard projections, and the inputs it refuses or cannot use.

#include "core/opencl.h"
#include "image/meta.h"
#include "projection/projection.h"
#include "projection/reprojector.h"
#include "vector_tables.h"

#include "support/error_text.h"
#include "support/log_capture.h"

#include <cmath>
#include <gtest/gtest.h>

using nlohmann::json;
using namespace corvane;
using namespace corvane::projection;
using projection_test::dataPath;
using projection_test::readJson;
using test_support::error_of;

namespace
{
    constexpr int SWATH_W = 400, SWATH_H = 300, BACKGROUND = 40, LANDMARK = 240;

    // A scan of 300 lines half a second apart by the NOAA 19 orbit of the raytracer
    // references, 110.8 degrees wide.
    json swathCfg()
    {
        json cfg = readJson(dataPath("raytrace/raytrace_reference.json"))["cases"][0]["cfg"];
        const double t0 = cfg["timestamps"][0].get<double>();
        cfg["timestamps"] = json::array();
        for (int i = 0; i < SWATH_H; i++)
            cfg["timestamps"].push_back(t0 + 0.5 * i);
        cfg["image_width"] = SWATH_W;
        cfg["gcp_spacing_x"] = 40;
        cfg["gcp_spacing_y"] = 30;
        return cfg;
    }

    struct Landmark
    {
        int x, y;
    };
    const std::vector<Landmark> landmarks = {{60, 40}, {200, 40}, {340, 40}, {60, 150}, {200, 150}, {340, 150}, {60, 260}, {200, 260}, {340, 260}};

    // A grey swath with bright 5 x 5 squares centred on the landmarks.
    image::Image swathImage()
    {
        image::Image img(8, SWATH_W, SWATH_H, 1);
        img.fill(BACKGROUND);
        for (const Landmark &l : landmarks)
            for (int dy = -2; dy <= 2; dy++)
                for (int dx = -2; dx <= 2; dx++)
                    img.set(0, l.x + dx, l.y + dy, LANDMARK);
        image::set_metadata_proj_cfg(img, swathCfg());
        return img;
    }

    // Where the landmarks show in the result: the brightness-weighted centre of the bright
    // pixels nearest to where each is expected.
    void expectLandmarks(const image::Image &out, const json &target, const std::string &what)
    {
        Projection source, map;
        json cfg = swathCfg();
        cfg["width"] = SWATH_W;
        cfg["height"] = SWATH_H;
        ASSERT_TRUE(source.from_json(cfg));
        ASSERT_TRUE(map.from_json(target));
        for (const Landmark &l : landmarks)
        {
            geodetic::geodetic_coords_t pos;
            ASSERT_FALSE(source.inverse(l.x, l.y, pos, nullptr, true));
            double ex, ey;
            ASSERT_FALSE(map.forward(pos, ex, ey, true));
            double sum = 0, sx = 0, sy = 0;
            for (int y = (int)ey - 15; y <= (int)ey + 15; y++)
                for (int x = (int)ex - 15; x <= (int)ex + 15; x++)
                {
                    if (x < 0 || y < 0 || x >= (int)out.width() || y >= (int)out.height() || out.get(3, x, y) == 0)
                        continue;
                    const double w = std::max(0, (out.get(0, x, y) >> 8) - (BACKGROUND + LANDMARK) / 2);
                    sum += w, sx += w * x, sy += w * y;
                }
            ASSERT_GT(sum, 0) << what << " landmark " << l.x << "," << l.y;
            EXPECT_LT(std::hypot(sx / sum - ex, sy / sum - ey), 1.0) << what << " landmark " << l.x << "," << l.y << " at " << sx / sum << ","
                                                                     << sy / sum << " expected " << ex << "," << ey;
        }
    }
} // namespace

TEST(Reprojection, SwathLandmarksLandWithinAPixel)
{
    const int saved = opencl::platform_id;
    opencl::platform_id = -1;
    image::Image swath = swathImage();
    const json targets[2] = {
        {{"type", "equirec"}, {"width", 800}, {"height", 700}, {"offset_x", 95.0}, {"offset_y", 31.0}, {"scalar_x", 0.05}, {"scalar_y", -0.05}},
        {{"type", "stereo"}, {"center_lon", 112.0}, {"center_lat", 22.0}, {"scale", 5000.0}, {"width", 700}, {"height", 800}},
    };
    for (const json &target : targets)
    {
        float progress = -1;
        image::Image out = reprojectImage(swath, target, &progress);
        ASSERT_EQ(out.width(), target["width"].get<size_t>());
        ASSERT_EQ(out.channels(), 4);
        ASSERT_EQ(out.depth(), 16);
        EXPECT_GT(progress, 0.99f);
        EXPECT_TRUE(image::has_metadata_proj_cfg(out));
        EXPECT_EQ(image::get_metadata_proj_cfg(out)["type"], target["type"]);
        expectLandmarks(out, target, target["type"]);
    }
    // The caller's image now states its own size.
    EXPECT_EQ(image::get_metadata_proj_cfg(swath)["width"], SWATH_W);
    EXPECT_EQ(image::get_metadata_proj_cfg(swath)["height"], SWATH_H);

    // "f_width" sets the whole-world grid the warp goes through.
    json cfg = image::get_metadata_proj_cfg(swath);
    cfg["f_width"] = 2000;
    image::set_metadata_proj_cfg(swath, cfg);
    test_support::LogCapture log;
    reprojectImage(swath, targets[0]);
    EXPECT_TRUE(log.hasLine("Warping size 2000x1000", slog::LOG_TRACE));
    cfg["f_width"] = 1e12;
    image::set_metadata_proj_cfg(swath, cfg);
    EXPECT_EQ(error_of([&] { reprojectImage(swath, targets[0]); }), "Warp grid width 1000000000000.0 is out of range!");
    cfg["f_width"] = "wide";
    image::set_metadata_proj_cfg(swath, cfg);
    EXPECT_NE(error_of([&] { reprojectImage(swath, targets[0]); }).find("type must be number, but is string"), std::string::npos);

    // Skipping the warp leaves the map transparent but describes it.
    cfg.erase("f_width");
    image::set_metadata_proj_cfg(swath, cfg);
    ReprojectionOperation op;
    op.source_image = &swath;
    op.output_width = 50;
    op.output_height = 40;
    op.target_projection = targets[0];
    op.skip_gcp_warp = true;
    image::Image skipped = reproject(op);
    for (size_t i = 0; i < skipped.size(); i++)
        ASSERT_EQ(skipped.get(i), 0);
    EXPECT_TRUE(image::has_metadata_proj_cfg(skipped));

    // A description without its size is still raytraced: the warp route writes it in.
    json unsized = swathCfg();
    image::set_metadata_proj_cfg(swath, unsized);
    op.skip_gcp_warp = false;
    op.output_width = 800;
    op.output_height = 700;
    expectLandmarks(reproject(op), targets[0], "unsized");
    opencl::platform_id = saved;
}

TEST(Reprojection, StandardSourcesMapPixelByPixel)
{
    // A grey equirectangular image of Europe onto a stereographic map.
    image::Image grey(8, 400, 200, 1);
    for (size_t y = 0; y < 200; y++)
        for (size_t x = 0; x < 400; x++)
            grey.set(0, x, y, (int)(x / 2));
    image::set_metadata_proj_cfg(grey, {{"type", "equirec"}, {"offset_x", -10.0}, {"offset_y", 60.0}, {"scalar_x", 0.1}, {"scalar_y", -0.1}});
    const json target = {{"type", "stereo"}, {"center_lon", 10.0}, {"center_lat", 50.0}, {"scale", 8000.0}, {"width", 300}, {"height", 300}};
    float progress = -1;
    image::Image out = reprojectImage(grey, target, &progress);
    EXPECT_FLOAT_EQ(progress, 299.0f / 300.0f);
    Projection map, source;
    ASSERT_TRUE(map.from_json(target));
    ASSERT_TRUE(source.from_json(image::get_metadata_proj_cfg(grey)));
    // 8-bit samples are sampled on the full 16-bit scale: each step is 257, so 255 is white.
    image::Image wide(16, 400, 200, 1);
    for (size_t i = 0; i < grey.size(); i++)
        wide.set(i, grey.get(i) * 257);
    int covered = 0, uncovered = 0;
    for (int y = 0; y < 300; y += 7)
        for (int x = 0; x < 300; x += 7)
        {
            geodetic::geodetic_coords_t pos;
            ASSERT_FALSE(map.inverse(x, y, pos, nullptr, true));
            double sx, sy;
            const bool inside = !source.forward(pos, sx, sy, true) && sx >= 0 && sx < 400 && sy >= 0 && sy < 200;
            if (!inside)
            {
                uncovered++;
                for (int c = 0; c < 4; c++)
                    EXPECT_EQ(out.get(c, x, y), 0);
                continue;
            }
            covered++;
            EXPECT_EQ(out.get(3, x, y), 65535);
            const int expected = wide.get_pixel_bilinear(0, sx, sy);
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(out.get(c, x, y), expected) << x << "," << y;
        }
    EXPECT_GT(covered, 500);
    EXPECT_GT(uncovered, 50);

    // White stays white, for 8-bit and for 12-bit sources.
    for (int depth : {8, 12})
    {
        image::Image white(depth, 400, 200, 1);
        white.fill(white.maxval());
        image::set_metadata_proj_cfg(white, image::get_metadata_proj_cfg(grey));
        image::Image shown = reprojectImage(white, target);
        EXPECT_EQ(shown.get(0, 150, 150), 65535) << depth << "-bit";
        EXPECT_EQ(shown.get(3, 150, 150), 65535) << depth << "-bit";
    }

    // An RGBA source carries its alpha; a two-channel one gives red and green.
    image::Image two(16, 400, 200, 2);
    two.fill(1000);
    image::set_metadata_proj_cfg(two, image::get_metadata_proj_cfg(grey));
    image::Image out2 = reprojectImage(two, target);
    EXPECT_EQ(out2.get(0, 150, 150), 1000);
    EXPECT_EQ(out2.get(1, 150, 150), 1000);
    EXPECT_EQ(out2.get(2, 150, 150), 0);
    EXPECT_EQ(out2.get(3, 150, 150), 65535);

    // Zero width: nothing visited, nothing written to the progress.
    ReprojectionOperation op;
    op.source_image = &grey;
    op.output_width = 0;
    op.output_height = 10;
    op.target_projection = target;
    progress = -1;
    EXPECT_EQ(reproject(op, &progress).size(), 0u);
    EXPECT_EQ(progress, -1);
}

TEST(Reprojection, RefusedAndUnusableInputs)
{
    image::Image empty;
    image::Image plain(8, 10, 10, 1);
    image::Image described(8, 10, 10, 1);
    image::set_metadata_proj_cfg(described, {{"type", "equirec"}, {"offset_x", 0.0}, {"offset_y", 10.0}, {"scalar_x", 1.0}, {"scalar_y", -1.0}});
    const json target = {{"type", "equirec"}, {"width", 20}, {"height", 10}, {"offset_x", -5.0}, {"offset_y", 10.0}, {"scalar_x", 1.0}, {"scalar_y", -1.0}};

    EXPECT_EQ(error_of([&] { reprojectImage(empty, target); }), "Can't reproject an empty image!");
    EXPECT_EQ(error_of([&] { reprojectImage(plain, target); }), "Can't reproject an image with no proj config!");
    json huge = target;
    huge["width"] = 2000000000;
    huge["height"] = 2000000000;
    EXPECT_EQ(error_of([&] { reprojectImage(described, huge); }), "Reprojection target of 2000000000x2000000000 pixels is too large!");
    json unsized = target;
    unsized.erase("width");
    EXPECT_EQ(error_of([&] { reprojectImage(described, unsized); }), "Image width must be present!");
    ReprojectionOperation negative;
    negative.source_image = &described;
    negative.output_width = -1;
    negative.output_height = 10;
    negative.target_projection = target;
    EXPECT_EQ(error_of([&] { reproject(negative); }), "Reprojection target size -1x10 is invalid!");

    // A target that cannot be set up is an error naming it and why, not a blank map.
    struct Broken
    {
        json target;
        std::string why;
    };
    const std::vector<Broken> broken = {
        {{{"type", "nosuch"}, {"width", 20}, {"height", 10}}, "\"nosuch\" is no map projection (Invalid satellite projection : nosuch!)"},
        {{{"type", "equirec"}, {"width", 20}, {"height", 10}, {"scalar_x", "abc"}}, "type must be number, but is string"},
        {{{"type", "equirec"}, {"width", 20}, {"height", "10"}}, "type must be number, but is string"},
        {{{"width", 20}, {"height", 10}}, "the description names no projection \"type\""},
    };
    for (const Broken &b : broken)
    {
        SCOPED_TRACE(b.target.dump());
        ReprojectionOperation op;
        op.source_image = &described;
        op.output_width = 20;
        op.output_height = 10;
        op.target_projection = b.target;
        const std::string error = error_of([&] { reproject(op); });
        EXPECT_EQ(error.rfind("Invalid target projection " + b.target.dump() + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(b.why), std::string::npos) << error;
        // A size that is text is refused before the target is looked at.
        if (b.target["height"].is_number())
        {
            EXPECT_NE(error_of([&] { reprojectImage(described, b.target); }).find(b.why), std::string::npos);
        }
    }

    // A raytraced source whose every GCP is missing: no ground control point to warp with.
    image::Image lost(8, 10, 10, 1);
    json cfg = swathCfg();
    cfg["timestamps"] = json::array({-1, -1, -1});
    image::set_metadata_proj_cfg(lost, cfg);
    EXPECT_EQ(error_of([&] { reprojectImage(lost, target); }), "Can't warp without ground control points!");
}
