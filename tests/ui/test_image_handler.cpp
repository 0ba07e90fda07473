// The image handler without a window: processing as a function of its configuration, the
// configuration's JSON form, the pixel arithmetic of the view (rotation, hover read-out,
// crops), overlays drawn in tree order, and a second run asked for while one is running.

#include "image/processing_fixture.h"
#include "support/log_capture.h"
#include "support/timing.h"
#include "ui_harness.h"

#include "handlers/image/image_handler.h"
#include "handlers/image/image_handler_maths.h"
#include "handlers/vector/shapefile_handler.h"
#include "image/meta.h"
#include "image/processing/align.h"

#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane;
using processing_test::samples;
using handlers::ImageHandler;
using nlohmann::json;
using testing::HasSubstr;

namespace
{
    image::Image gradient(int w = 40, int h = 30)
    {
        image::Image img(8, w, h, 3);
        for (int c = 0; c < 3; c++)
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    img.set(c, x, y, (x * 5 + y * 3 + c * 40 + (x * y) % 17) % 256);
        return img;
    }


    // An equirectangular description: one pixel per degree, top-left at (lon0, lat0).
    json equirect(double lon0, double lat0, int w, int h)
    {
        return {{"type", "equirec"}, {"offset_x", lon0}, {"offset_y", lat0}, {"scalar_x", 1.0}, {"scalar_y", -1.0}, {"width", w}, {"height", h}};
    }

    std::shared_ptr<handlers::ShapefileHandler> pointsLayer(std::vector<shapefile::point_t> points, std::array<float, 4> colour)
    {
        auto layer = std::make_shared<handlers::ShapefileHandler>();
        layer->shapefile = std::make_unique<shapefile::Shapefile>();
        for (auto &p : points)
        {
            shapefile::PointRecord rec;
            rec.record_number = 1;
            rec.point = p;
            layer->shapefile->point_records.push_back(rec);
        }
        std::copy(colour.begin(), colour.end(), layer->color);
        return layer;
    }
} // namespace

TEST(ImageHandlerConfig, RoundTripsAndGivesTheSamePixelsTwice)
{
    const json config = json::parse(R"({"rotate": 90, "geocorrect": false, "filters": [
        ["invert", null], ["equalize", {"per_channel": true}], ["brightness_contrast", {"brightness": 0.2, "contrast": 0.1}],
        ["simple_mean_filter", {"mode": 0, "radius": 2}]]})");
    ImageHandler a, b;
    a.setConfig(config);
    EXPECT_EQ(a.getConfig(), config);
    b.setConfig(json::parse(a.getConfig().dump()));
    image::Image src = gradient();
    a.setImage(src);
    b.setImage(src);
    ASSERT_TRUE(a.getProcessedImage());
    EXPECT_EQ(a.getProcessedImage()->width(), 30u); // rotated
    EXPECT_EQ(samples(*a.getProcessedImage()), samples(*b.getProcessedImage()));
    const auto first = samples(*a.getProcessedImage());
    a.do_process();
    EXPECT_EQ(samples(*a.getProcessedImage()), first);
    // Filters, then the rotation: the same as the filters alone rotated afterwards.
    ImageHandler unrotated;
    json flat = config;
    flat["rotate"] = 0;
    unrotated.setConfig(flat);
    unrotated.setImage(src);
    image::Image rotated = *unrotated.getProcessedImage();
    image::rotate(rotated, 90);
    EXPECT_EQ(samples(rotated), first);

    // Nothing to do: nothing published, the source is what is shown and saved.
    ImageHandler plain(src, "plain");
    EXPECT_FALSE(plain.getProcessedImage());
    EXPECT_TRUE(plain.image_updated);
}

TEST(ImageHandlerConfig, SetConfigEdgesAndTheChainReader)
{
    ImageHandler h;
    h.setConfig(json::parse(R"({"rotate": 90.7, "filters": [["invert", null]]})"));
    EXPECT_EQ(h.rotation, 90);
    h.setConfig(json::parse(R"({"rotate": "180", "geocorrect": 1, "filters": [["invert", null]]})"));
    EXPECT_EQ(h.rotation, 90);
    EXPECT_FALSE(h.geo_correct);
    {
        test_support::LogCapture log;
        h.setConfig(json::parse(R"({"filters": 5})"));
        EXPECT_TRUE(log.contains("Error parsing filters : "));
    }
    EXPECT_EQ(h.filter_chain.size(), 1u);
    h.setConfig(json::object());
    EXPECT_TRUE(h.filter_chain.empty());
    EXPECT_THROW(h.setConfig(json(3)), json::type_error);

    struct ReaderCase
    {
        const char *stored;
        const char *error; // empty: accepted
    } cases[] = {
        {"[]", ""},
        {R"([["normalize", 5, 6]])", ""},
        {R"([["invert"]])", "out of range"},
        {R"([[3, {}]])", "type must be string, but is number"},
        {R"({"a": 1})", "type must be array, but is object"},
        {R"([5])", "type must be array, but is number"},
    };
    for (auto &c : cases)
    {
        std::vector<std::pair<std::string, handlers::ActiveFilter>> chain = {{"keep", {}}};
        try
        {
            handlers::from_json(json::parse(c.stored), chain);
            EXPECT_STREQ(c.error, "") << c.stored;
        }
        catch (std::exception &e)
        {
            EXPECT_THAT(e.what(), HasSubstr(c.error)) << c.stored;
            EXPECT_EQ(chain.size(), 1u) << c.stored;
        }
    }
    std::vector<std::pair<std::string, handlers::ActiveFilter>> chain;
    handlers::from_json(json::parse(R"([["normalize", 5, 6]])"), chain);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].second.params, 5);
    EXPECT_TRUE(chain[0].second.enabled);

    // An unknown filter is reported at every run and stays in the configuration.
    ImageHandler unknown;
    unknown.setConfig(json::parse(R"({"filters": [["nonexistent", null]]})"));
    test_support::LogCapture log;
    image::Image src = gradient();
    unknown.setImage(src);
    EXPECT_TRUE(log.contains("Could not find image filter nonexistent!"));
    EXPECT_EQ(unknown.getConfig()["filters"], json::parse(R"([["nonexistent", null]])"));
}

TEST(ImageHandlerMaths, RotationHoverAndCalibration)
{
    struct RotCase
    {
        int rotation;
        double x, y;
        std::pair<double, double> expected;
    } rots[] = {
        // A 40 x 30 source, shown 30 x 40 when turned by 90 or 270.
        {0, 5, 7, {5, 7}},      {90, 5, 7, {22, 5}},   {180, 5, 7, {34, 22}},   {270, 5, 7, {7, 34}},
        {45, 5, 7, {-1, -1}},   {0, 40, 7, {-1, -1}},  {90, -0.5, 3, {-1, -1}}, {270, 39, 29, {29, 0}},
    };
    for (auto &c : rots)
    {
        const bool turned = c.rotation == 90 || c.rotation == 270;
        auto p = handlers::rotateSourcePoint(c.x, c.y, c.rotation, 40, 30, turned ? 30 : 40, turned ? 40 : 30);
        EXPECT_EQ(p, c.expected) << c.rotation << " " << c.x << "," << c.y;
        if (p.first == -1 || c.rotation == 45)
            continue;
        // The hover read-out undoes it.
        auto back = handlers::shownToSourcePixel(p.first, p.second, c.rotation, turned ? 30 : 40, turned ? 40 : 30, {});
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, std::make_pair(c.x, c.y)) << c.rotation;
    }
    // Rotation 90, an image shown 300 wide: (10, 20) is source (20, 289).
    EXPECT_EQ(*handlers::shownToSourcePixel(10, 20, 90, 300, 200, {}), std::make_pair(20.0, 289.0));
    // Through the correction's column map; outside it, no position.
    std::vector<float> map = {0, 0.5f, 2, 7.25f};
    EXPECT_EQ(*handlers::shownToSourcePixel(3, 1, 0, 4, 4, map), std::make_pair(7.25, 1.0));
    EXPECT_FALSE(handlers::shownToSourcePixel(4, 1, 0, 5, 4, map));
    // 51 of 255 with scale 100 and offset -50: F 0.2 and -30 in the unit.
    EXPECT_NEAR(handlers::calibratedValue(51, 255, 100, -50), -30, 1e-12);
}

TEST(ImageHandlerMaths, CropsKeepTheirGeoreference)
{
    int x0 = 50, y0 = 40, x1 = 10, y1 = 20;
    handlers::orderCropCorners(x0, y0, x1, y1);
    EXPECT_EQ(std::vector<int>({x0, y0, x1, y1}), std::vector<int>({10, 20, 50, 40}));

    json plain = equirect(-10, 60, 100, 80);
    json cropped = handlers::cropProjectionDescription(plain, 10, 20, 50, 40);
    EXPECT_EQ(cropped["width"], 40);
    EXPECT_EQ(cropped["height"], 20);
    EXPECT_EQ(cropped["transform2"]["bx"], 10.0);
    EXPECT_EQ(cropped["transform2"]["by"], 20.0);
    // A crop of a crop moves the transform by the corner and keeps the size.
    json again = handlers::cropProjectionDescription(cropped, 3, 4, 13, 14);
    EXPECT_EQ(again["transform2"]["bx"], 13);
    EXPECT_EQ(again["transform2"]["by"], 24);
    EXPECT_EQ(again["width"], 40);

    // Each crop pixel still maps to the place of the source pixel it came from.
    projection::Projection src_proj, crop_proj;
    ASSERT_TRUE(src_proj.from_json(plain) && src_proj.init(false, true));
    ASSERT_TRUE(crop_proj.from_json(again) && crop_proj.init(false, true));
    geodetic::geodetic_coords_t a, b;
    ASSERT_FALSE(src_proj.inverse(13 + 5, 24 + 7, a, nullptr, false)); // false: mapped
    ASSERT_FALSE(crop_proj.inverse(5, 7, b, nullptr, false));
    EXPECT_NEAR(a.lat, b.lat, 1e-9);
    EXPECT_NEAR(a.lon, b.lon, 1e-9);
}

TEST(ImageHandlerActions, CropMakesANamedSubHandler)
{
    image::Image src = gradient(100, 80);
    image::set_metadata_proj_cfg(src, equirect(-10, 60, 100, 80));
    auto h = std::make_shared<ImageHandler>(src, "pass");
    h->cropAction(50, 40, 10, 20);
    auto subs = h->getAllSubHandlers();
    ASSERT_EQ(subs.size(), 1u);
    auto crop = std::static_pointer_cast<ImageHandler>(subs[0]);
    EXPECT_EQ(crop->getName(), "pass Crop");
    auto img = crop->getSourceImage();
    ASSERT_EQ(img->width(), 40u);
    ASSERT_EQ(img->height(), 20u);
    EXPECT_EQ(img->get(1, 0, 0), src.get(1, 10, 20));
    EXPECT_EQ(img->get(2, 39, 19), src.get(2, 49, 39));
    EXPECT_EQ(image::get_metadata_proj_cfg(*img)["transform2"]["bx"], 10.0);

    // Dropping the projection, and refusing to georeference a crop of a rotated view.
    h->crops_drop_projection = true;
    h->cropAction(0, 0, 10, 10);
    EXPECT_FALSE(image::has_metadata_proj_cfg(*std::static_pointer_cast<ImageHandler>(h->getAllSubHandlers()[1])->getSourceImage()));
    h->crops_drop_projection = false;
    h->rotation = 90;
    h->do_process();
    h->cropAction(0, 0, 10, 10);
    EXPECT_FALSE(image::has_metadata_proj_cfg(*std::static_pointer_cast<ImageHandler>(h->getAllSubHandlers()[2])->getSourceImage()));

    // A selection reaching past the image keeps what lies on it, georeferenced from there; one
    // wholly outside makes nothing.
    h->rotation = 0;
    h->do_process();
    h->cropAction(-20, 70, 30, 200);
    auto edge = std::static_pointer_cast<ImageHandler>(h->getAllSubHandlers()[3])->getSourceImage();
    EXPECT_EQ(edge->width(), 30u);
    EXPECT_EQ(edge->height(), 10u);
    EXPECT_EQ(image::get_metadata_proj_cfg(*edge)["transform2"]["by"], 70.0);
    EXPECT_EQ(image::get_metadata_proj_cfg(*edge)["width"], 30);
    h->cropAction(200, 200, 300, 300);
    EXPECT_EQ(h->getAllSubHandlers().size(), 4u);
}

// A crop chosen before a render failed ends on the image held, the previous one: it is
// refused naming the failure, and no crop is handed on. After a render that succeeds it crops.
TEST(ImageHandlerActions, NoCropIsTakenFromThePreviousImageAfterAFailedRender)
{
    auto h = std::make_shared<ImageHandler>(gradient(100, 80), "pass");
    h->render_failure.set("Error compositing %s", "no channel ch9");
    {
        test_support::LogCapture log;
        h->cropAction(10, 10, 50, 40);
        EXPECT_TRUE(h->getAllSubHandlers().empty());
        EXPECT_EQ(log.count("Not cropped: the render failed (no channel ch9), and the image held is the previous one", slog::LOG_ERROR), 1)
            << log.all();
    }
    h->render_failure.clear();
    h->cropAction(10, 10, 50, 40);
    EXPECT_EQ(h->getAllSubHandlers().size(), 1u);
}

TEST(ImageHandlerActions, OverlaysFollowRotationAndTreeOrder)
{
    image::Image src(8, 40, 30, 3);
    image::set_metadata_proj_cfg(src, equirect(0, 30, 40, 30));
    // The place at lon 5, lat 23 is source pixel (5, 7).
    for (int rotation : {0, 270})
    {
        auto h = std::make_shared<ImageHandler>(src, "map");
        h->rotation = rotation;
        h->addSubHandler(pointsLayer({{5, 23}}, {1, 0, 0, 1}));
        h->do_process();
        auto out = h->getProcessedImage();
        ASSERT_TRUE(out);
        const auto at = handlers::rotateSourcePoint(5, 7, rotation, 40, 30, out->width(), out->height());
        EXPECT_GT(out->get(0, (int)at.first, (int)at.second), 200) << rotation;
        EXPECT_EQ(out->get(0, 20, 20), 0);
    }
    // A rotation the image library refuses: the image stays unrotated and no point is placed.
    {
        auto h = std::make_shared<ImageHandler>(src, "map");
        h->rotation = 45;
        h->addSubHandler(pointsLayer({{5, 23}}, {1, 0, 0, 1}));
        h->do_process();
        EXPECT_EQ(h->getProcessedImage()->get(0, 5, 7), 0);
    }
    // Two layers on one place: the first in the tree ends on top.
    auto h = std::make_shared<ImageHandler>(src, "map");
    h->addSubHandler(pointsLayer({{5, 23}}, {0, 0, 1, 1})); // A, first
    h->addSubHandler(pointsLayer({{5, 23}}, {1, 0, 0, 1})); // B
    h->do_process();
    auto out = h->getProcessedImage();
    EXPECT_GT(out->get(2, 5, 7), 200);
    EXPECT_LT(out->get(0, 5, 7), 50);
}

TEST(ImageHandlerActions, ASecondRunWhileOneIsRunningIsRefusedAtOnce)
{
    image::Image src = gradient();
    ImageHandler h(src, "busy");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs{0};
    h.filter_registry["block"] = {"Block", [&](image::Image &, json, float *) {
                                      runs++;
                                      released.wait();
                                  }};
    h.setConfig(json::parse(R"({"filters": [["block", null]]})"));
    h.asyncProcess();
    EXPECT_TRUE(test_support::waitUntil([&] { return runs > 0; }));
    EXPECT_TRUE(h.is_processing);
    testing::internal::CaptureStdout();
    h.asyncProcess(); // returns although the first run is blocked
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "ALREADY PROCESSING!!!!\n");
    EXPECT_EQ(std::atomic_ref<float>(h.filter_chain[0].second.progress).load(), -1.0f);
    release.set_value();
    h.processing_thread.join();
    EXPECT_FALSE(h.is_processing);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(h.filter_chain[0].second.progress, 0.0f);
}
