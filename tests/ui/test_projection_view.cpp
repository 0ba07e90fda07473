// The projection view composing two synthetic georeferenced images with a vector layer and
// the latitude/longitude grid onto equirectangular and stereographic targets: landmarks,
// vertices and grid crossings where pyproj puts them
// (tests/data/ui/make_projection_view_references.py), layer order, the automatic mode, and
// the configuration.

#include "support/log_capture.h"
#include "explorer/explorer.h"
#include "hand_on_actions.h"
#include "looks.h"
#include "projection_panel.h"
#include "scrolled_into_view.h"
#include "main_ui.h"
#include "scoped_setting.h"
#include "ui_harness_input.h"
#include "support/temp_dir.h"
#include "ui_harness.h"
#include "without_saved_settings.h"

#include "db/db_handler.h"
#include "handlers/projection/projection_handler.h"
#include "handlers/vector/vector_overlay.h"
#include "image/meta.h"
#include "image/io/image_io.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane;
using test_ui::clickProject;
using test_ui::retype;
using test_ui::worldLayer;
using test_ui::worldProjection;
using handlers::ImageHandler;
using handlers::ProjectionHandler;
using nlohmann::json;

namespace
{    const json &references()
    {
        static const json refs = [] {
            std::ifstream in(std::string(TESSARY_TEST_DATA_DIR) + "/ui/projection_view.json");
            return json::parse(in);
        }();
        return refs;
    }

    std::shared_ptr<ImageHandler> sourceLayer(const std::string &name)
    {
        const json &s = references()["sources"][name];
        image::Image img(8, s["width"], s["height"], 3);
        for (int c = 0; c < 3; c++)
            for (size_t i = 0; i < img.width() * img.height(); i++)
                img.set(c, i, s["background"][c].get<int>());
        for (auto &m : s["marks"])
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    for (int c = 0; c < 3; c++)
                        img.set(c, m["x"].get<int>() + dx, m["y"].get<int>() + dy, s["mark"][c].get<int>());
        image::set_metadata_proj_cfg(img, s["proj_cfg"]);
        return std::make_shared<ImageHandler>(img, name);
    }

    std::shared_ptr<handlers::ShapefileHandler> lineLayer()
    {
        auto layer = std::make_shared<handlers::ShapefileHandler>();
        layer->layer_name = "line";
        layer->shapefile = std::make_unique<shapefile::Shapefile>();
        shapefile::PolyLineRecord rec;
        rec.record_number = 1;
        rec.parts.emplace_back();
        for (auto &p : references()["line"])
            rec.parts[0].push_back({p["lon"].get<double>(), p["lat"].get<double>()});
        layer->shapefile->polyline_records.push_back(rec);
        const float red[4] = {1, 0, 0, 1};
        std::copy(red, red + 4, layer->color);
        return layer;
    }

    // The tree: grid, line (vector layers first, as the overlay menu adds them), then the
    // first and the second image.
    void addLayers(ProjectionHandler &view)
    {
        view.addSubHandler(sourceLayer("first"));
        view.addSubHandler(sourceLayer("second"));
        view.addSubHandler(lineLayer(), true);
        auto grid = handlers::makeLatLonGridLayer();
        const float white[4] = {1, 1, 1, 1};
        std::copy(white, white + 4, grid->color);
        view.addSubHandler(grid, true);
    }

    void setTarget(ProjectionHandler &view, const json &cfg)
    {
        auto &ui = view.projection_ui;
        ui.image_width = cfg["width"];
        ui.image_height = cfg["height"];
        if (cfg["type"] == "equirec")
        {
            ui.selected_proj = 0;
            ui.equirect_tl_lon = cfg["tl_lon"], ui.equirect_tl_lat = cfg["tl_lat"];
            ui.equirect_br_lon = cfg["br_lon"], ui.equirect_br_lat = cfg["br_lat"];
        }
        else
        {
            ui.selected_proj = 2;
            ui.stereo_center_lon = cfg["center_lon"], ui.stereo_center_lat = cfg["center_lat"];
            ui.stereo_scale = cfg["scale"];
        }
    }

    // Samples on the 8-bit scale, whatever the map's depth.
    int sample8(const image::Image &img, int c, int x, int y) { return (int)std::lround(img.getf(c, (size_t)x, (size_t)y) * 255); }

    // The centroid of the pixels of `colour` (within 60 per sample) within `radius` of (x, y).
    std::optional<std::pair<double, double>> findMark(const image::Image &img, double x, double y, const json &colour, int radius = 10)
    {
        double sx = 0, sy = 0;
        int n = 0;
        for (int py = (int)y - radius; py <= (int)y + radius; py++)
            for (int px = (int)x - radius; px <= (int)x + radius; px++)
            {
                if (px < 0 || py < 0 || px >= (int)img.width() || py >= (int)img.height())
                    continue;
                bool match = img.get(3, px, py) > 0;
                for (int c = 0; c < 3; c++)
                    match &= std::abs(sample8(img, c, px, py) - colour[c].get<int>()) < 60;
                if (match)
                    sx += px, sy += py, n++;
            }
        if (n == 0)
            return std::nullopt;
        return std::make_pair(sx / n, sy / n);
    }

    bool anyNear(const image::Image &img, double x, double y, std::function<bool(int, int, int)> test)
    {
        for (int py = (int)y - 1; py <= (int)y + 1; py++)
            for (int px = (int)x - 1; px <= (int)x + 1; px++)
                if (px >= 0 && py >= 0 && px < (int)img.width() && py < (int)img.height() && test(sample8(img, 0, px, py), sample8(img, 1, px, py), sample8(img, 2, px, py)))
                    return true;
        return false;
    }

    // Whether (lon, lat) lies on the source layer `name`.
    bool inside(const std::string &name, double lon, double lat)
    {
        const json &s = references()["sources"][name];
        const double lon0 = s["lon0"], lat0 = s["lat0"];
        return lon >= lon0 && lon <= lon0 + 0.1 * s["width"].get<double>() && lat <= lat0 && lat >= lat0 - 0.1 * s["height"].get<double>();
    }

    // Landmarks of both layers where `expected` says (pixels), the second's hidden under the
    // first where they overlap.
    void checkMarks(const image::Image &map, const std::function<std::pair<double, double>(const std::string &, int)> &expected, const std::string &what)
    {
        for (std::string name : {"first", "second"})
        {
            const json &s = references()["sources"][name];
            for (size_t i = 0; i < s["marks"].size(); i++)
            {
                const auto [ex, ey] = expected(name, (int)i);
                const json &m = s["marks"][i];
                auto found = findMark(map, ex, ey, s["mark"]);
                if (name == "second" && inside("first", m["lon"], m["lat"]))
                {
                    EXPECT_FALSE(found) << what << ": the second layer's mark " << i << " shows through the first";
                    EXPECT_TRUE(anyNear(map, ex, ey, [](int r, int g, int b) { return r == 100 && g == 100 && b == 100; })) << what;
                    continue;
                }
                ASSERT_TRUE(found) << what << " " << name << " mark " << i << " near " << ex << "," << ey;
                EXPECT_NEAR(found->first, ex, 1.0) << what << " " << name << " mark " << i;
                EXPECT_NEAR(found->second, ey, 1.0) << what << " " << name << " mark " << i;
            }
        }
    }

    void clearToasts()
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }
} // namespace

TEST(ProjectionView, ComposesLayersWherePyprojPutsThem)
{
    test_ui::WithoutSavedSettings no_settings;
    for (std::string target : {"equirec", "stereo"})
    {
        const json &ref = references()["targets"][target];
        ProjectionHandler view;
        addLayers(view);
        setTarget(view, ref["cfg"]);
        view.do_process();
        std::shared_ptr<image::Image> map = view.result_handler.getSourceImage();
        ASSERT_EQ(map->width(), ref["cfg"]["width"].get<size_t>()) << target;
        ASSERT_EQ(map->height(), ref["cfg"]["height"].get<size_t>()) << target;
        ASSERT_EQ(map->channels(), 4);
        EXPECT_EQ(view.result_handler.getName(), "Projection Image");
        view.result_handler.getSourceImage(); // the published map is the composition itself

        checkMarks(*map, [&](const std::string &name, int i) {
            auto p = ref["marks"][name][i];
            return std::make_pair(p[0].get<double>(), p[1].get<double>());
        }, target);
        for (auto &p : ref["line"])
            EXPECT_TRUE(anyNear(*map, p[0], p[1], [](int r, int g, int b) { return r > 200 && g < 60 && b < 60; })) << target << " line vertex " << p;
        for (auto &p : ref["grid"])
            EXPECT_TRUE(anyNear(*map, p[0], p[1], [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; })) << target << " grid at " << p;
        // Outside both footprints the map is transparent.
        EXPECT_EQ(map->get(3, 1, map->height() - 2), 0) << target;

        if (getenv("DEBUG_MAP"))
        {
            image::Image dump = *map;
            image::save_img(dump, "/tmp/w045_map_" + target + ".png");
        }
    }
}

TEST(ProjectionView, AutomaticBoundsCoverTheFootprints)
{
    test_ui::WithoutSavedSettings no_settings;
    for (std::string target : {"equirec", "stereo"})
    {
        ProjectionHandler view;
        addLayers(view);
        setTarget(view, references()["targets"][target]["cfg"]);
        view.projection_ui.auto_mode = true;
        view.projection_ui.auto_scale_mode = target == "stereo"; // keep the size for one, the scale for the other
        view.projection_ui.image_width = 900, view.projection_ui.image_height = 700;
        view.do_process();
        std::shared_ptr<image::Image> map = view.result_handler.getSourceImage();
        ASSERT_GT(map->size(), 0u) << target;
        EXPECT_EQ(view.projection_ui.image_width, (int)map->width()); // the editor shows the size used
        EXPECT_EQ(view.projection_ui.image_height, (int)map->height());

        json cfg = image::get_metadata_proj_cfg(*map);
        cfg["width"] = map->width(), cfg["height"] = map->height();
        projection::Projection proj;
        ASSERT_TRUE(proj.from_json(cfg) && proj.init(true, false)) << cfg;
        auto place = [&](double lon, double lat) {
            double x = -1, y = -1;
            EXPECT_FALSE(proj.forward(geodetic::geodetic_coords_t(lat, lon, 0, false), x, y, false)) << lon << "," << lat;
            return std::make_pair(x, y);
        };

        // Every corner of both footprints is on the map, and the map reaches no further than
        // the footprints and the bounds' margin (a degree of latitude, two of longitude).
        double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
        for (std::string name : {"first", "second"})
        {
            const json &s = references()["sources"][name];
            const double lon0 = s["lon0"], lat0 = s["lat0"], lon1 = lon0 + 20, lat1 = lat0 - 15;
            for (double lon : {lon0, (lon0 + lon1) / 2, lon1})
                for (double lat : {lat0, (lat0 + lat1) / 2, lat1})
                {
                    auto [x, y] = place(lon, lat);
                    EXPECT_TRUE(x >= 0 && y >= 0 && x <= map->width() && y <= map->height()) << target << " " << lon << "," << lat << " at " << x << "," << y;
                    min_x = std::min(min_x, x), max_x = std::max(max_x, x), min_y = std::min(min_y, y), max_y = std::max(max_y, y);
                }
        }
        const double margin_x = map->width() * 4.0 / 39, margin_y = map->height() * 2.0 / 27; // 2° of 35 + 2·2, 1° of 25 + 2·1
        EXPECT_LT(min_x, margin_x * 1.2) << target;
        EXPECT_GT(max_x, map->width() - margin_x * 1.2) << target;
        EXPECT_LT(min_y, margin_y * 1.5) << target;
        EXPECT_GT(max_y, map->height() - margin_y * 1.5) << target;

        checkMarks(*map, [&](const std::string &name, int i) {
            const json &m = references()["sources"][name]["marks"][i];
            return place(m["lon"], m["lat"]);
        }, target + " auto");
    }
}

TEST(ProjectionView, EdgeCasesOfARun)
{
    test_ui::WithoutSavedSettings no_settings;
    // No layer gives bounds: the editor's target is kept instead of a 1 x 1 map.
    {
        test_support::LogCapture log;
        ProjectionHandler view;
        view.projection_ui.auto_mode = true;
        view.projection_ui.auto_scale_mode = true;
        view.do_process();
        EXPECT_EQ(view.projection_ui.image_width, 2048);
        EXPECT_EQ(view.projection_ui.image_height, 1024);
        EXPECT_EQ(view.result_handler.getSourceImage()->size(), 0u);
        EXPECT_TRUE(log.contains("No layer has usable bounds"));
    }
    // Only vector layers: nothing describes the map, the run fails and the last map stays.
    {
        ProjectionHandler view;
        image::Image previous(8, 3, 3, 4);
        view.result_handler.setImage(previous);
        view.addSubHandler(handlers::makeLatLonGridLayer());
        test_support::LogCapture log;
        view.do_process();
        EXPECT_TRUE(log.contains("Error projecting "));
        EXPECT_EQ(view.result_handler.getSourceImage()->width(), 3u);
        // The failure stays for the panel to show (the red "Failed" bar, and the map in view
        // named the previous one), without where it was raised.
        const std::string failed = view.runFailure();
        EXPECT_FALSE(failed.empty());
        EXPECT_EQ(failed.find(".cpp:"), std::string::npos) << failed;
        // A run that works takes both away.
        view.delSubHandler(view.getAllSubHandlers()[0], true);
        view.addSubHandler(worldLayer());
        view.do_process();
        EXPECT_EQ(view.runFailure(), "");
    }
    // The vector layers' projection: a place on the right edge is off, one just inside is kept.
    auto proj = std::make_shared<projection::Projection>();
    json cfg = {{"type", "equirec"}, {"offset_x", 0}, {"offset_y", 10}, {"scalar_x", 1}, {"scalar_y", -1}, {"width", 10}, {"height", 10}};
    ASSERT_TRUE(proj->from_json(cfg) && proj->init(true, false));
    auto f = handlers::mapLayerProjection(proj);
    EXPECT_EQ(f(5, 10, 10, 10), std::make_pair(-1.0, -1.0));
    EXPECT_EQ(f(5, 9.75, 10, 10), std::make_pair(9.75, 5.0));
}

// Settings with which the map can only hold nothing are refused, saying why: the run fails
// with the reason ("Error projecting ..." in the log, and for the panel), the previous map
// stays, and it is not handed on as the refused run's map. A mirrored map is not refused.
TEST(ProjectionView, TargetsThatCanHoldNothingAreRefusedWithTheReasonAndThePreviousMapStays)
{
    test_ui::WithoutSavedSettings no_settings;
    test_support::TempDir out;
    struct Case
    {
        const char *name;
        std::function<void(corvane::proj::ProjectionConfigUI &)> set;
        const char *reason; // null: a map is made
    };
    const Case cases[] = {
        {"width 0", [](auto &p) { p.image_width = 0; }, "a map of width 0: a map needs a width and a height of at least 1 pixel"},
        {"negative height", [](auto &p) { p.image_height = -5; }, "a map of height -5: a map needs a width and a height of at least 1 pixel"},
        {"both latitudes 10", [](auto &p) { p.equirect_tl_lat = p.equirect_br_lat = 10; },
         "a map from latitude 10 to the same latitude: its top left and bottom right latitudes must differ"},
        {"both longitudes 20", [](auto &p) { p.equirect_tl_lon = p.equirect_br_lon = 20; },
         "a map from longitude 20 to the same longitude: its top left and bottom right longitudes must differ"},
        {"a top left longitude that is no number", [](auto &p) { p.equirect_tl_lon = NAN; }, "a map whose top left longitude is not a number"},
        {"a stereographic scale of 0", [](auto &p) { p.selected_proj = 2, p.stereo_scale = 0; }, "a map at a scale of 0: the scale must be above 0"},
        {"a UTM scale below 0", [](auto &p) { p.selected_proj = 1, p.utm_scale = -2400; }, "a map at a scale of -2400: the scale must be above 0"},
        {"a tilted perspective scale of 0", [](auto &p) { p.selected_proj = 3, p.tpers_scale = 0; }, "a map at a scale of 0: the scale must be above 0"},
        {"corners swapped: a mirrored map", [](auto &p) { std::swap(p.equirect_tl_lat, p.equirect_br_lat); }, nullptr},
        // Named as the editor shows the field for the projection chosen (1e39 typed into a
        // field gives an infinity).
        {"a UTM northing that is no number", [](auto &p) { p.selected_proj = 1, p.utm_offset_y = INFINITY; }, "a map whose northing is not a number"},
        {"a UTM scale that is no number", [](auto &p) { p.selected_proj = 1, p.utm_scale = INFINITY; }, "a map whose scale is not a number"},
        {"a perspective altitude that is no number", [](auto &p) { p.selected_proj = 3, p.tpers_alt = -INFINITY; }, "a map whose altitude is not a number"},
        {"a stereographic centre that is no number", [](auto &p) { p.selected_proj = 2, p.stereo_center_lat = NAN; }, "a map whose centre latitude is not a number"},
        {"an automatic scale X that is no number", [](auto &p) { p.auto_mode = p.auto_scale_mode = true, p.autoscale_x_m = INFINITY; },
         "a map whose scale X is not a number"},
        {"an automatic stereographic scale Y below 0", [](auto &p) { p.selected_proj = 2, p.auto_mode = p.auto_scale_mode = true, p.autoscale_y_m = -3; },
         "a map at a scale Y of -3: the scale must be above 0"},
        // Without the automatic mode the automatic scales make nothing of the map.
        {"an automatic scale unused", [](auto &p) { p.auto_scale_mode = true, p.autoscale_x_m = INFINITY; }, nullptr},
        {"latitudes beyond the north pole", [](auto &p) { p.equirect_tl_lat = 200, p.equirect_br_lat = 100; },
         "a map from latitude 200 to latitude 100 lies beyond a pole: latitudes run from -90 to 90"},
        {"latitudes beyond the south pole, swapped", [](auto &p) { p.equirect_tl_lat = -95, p.equirect_br_lat = -90; },
         "a map from latitude -95 to latitude -90 lies beyond a pole: latitudes run from -90 to 90"},
        {"latitudes up to a pole", [](auto &p) { p.equirect_tl_lat = 90, p.equirect_br_lat = 60; }, nullptr},
        {"a perspective from the ground", [](auto &p) { p.selected_proj = 3, p.tpers_alt = 0; }, "a map seen from an altitude of 0: the altitude must be above 0"},
        {"a perspective from below it", [](auto &p) { p.selected_proj = 3, p.tpers_alt = -1e6; },
         "a map seen from an altitude of -1e+06: the altitude must be above 0"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ProjectionHandler view;
        view.addSubHandler(worldLayer());
        view.projection_ui.image_width = 64;
        view.projection_ui.image_height = 32;
        view.do_process();
        ASSERT_EQ(view.runFailure(), "");
        std::shared_ptr<image::Image> previous = view.result_handler.getSourceImage();
        ASSERT_EQ(previous->width(), 64u);

        c.set(view.projection_ui);
        test_support::LogCapture log;
        view.do_process();
        if (c.reason == nullptr)
        {
            EXPECT_EQ(view.runFailure(), "");
            EXPECT_NE(view.result_handler.getSourceImage(), previous);
            EXPECT_EQ(log.count("Error projecting"), 0) << log.all();
            continue;
        }
        EXPECT_EQ(view.runFailure(), c.reason);
        EXPECT_EQ(log.count(std::string("Error projecting ") + c.reason, slog::LOG_ERROR), 1) << log.all();
        EXPECT_EQ(view.result_handler.getSourceImage(), previous) << "the previous map stays";
        // Not saved as the refused run's map.
        EXPECT_THROW(view.result_handler.saveResult(out.path), std::exception);
        EXPECT_TRUE(std::filesystem::is_empty(out.path));
    }
}

TEST(ProjectionView, SettingsRoundTripAndSurviveBadStoredValues)
{
    test_support::TempDir dir;
    auto saved_db = corvane::db;
    corvane::db = std::make_shared<DBHandler>(dir.file("user.db"));
    {
        ProjectionHandler view;
        view.projection_ui.selected_proj = 2;
        view.projection_ui.stereo_center_lat = 61;
        view.result_handler.setConfig(json::parse(R"({"rotate": 180, "filters": [["invert", null]]})"));
        json config = view.getConfig();
        ProjectionHandler other;
        other.setConfig(config);
        EXPECT_EQ(other.getConfig(), config);
        other.setConfig(json::parse(R"({"proj": {"projections_image_width": 640}})")); // the rest back to defaults
        EXPECT_EQ(other.projection_ui.image_width, 640);
        EXPECT_EQ(other.projection_ui.selected_proj, 0);
        other.setConfig(json(4)); // not an object: nothing changes
        EXPECT_EQ(other.projection_ui.image_width, 640);
        // `view` is destroyed last: its settings are the ones saved last.
        view.projection_ui.image_width = 700;
    }
    EXPECT_EQ(ProjectionHandler().projection_ui.image_width, 700);
    corvane::db->set_user_json("projection_defaults", json::parse(R"({"image": {"filters": 3}, "proj": {"projections_image_width": "wide"}})"));
    {
        test_support::LogCapture log;
        ProjectionHandler view; // does not throw
        EXPECT_EQ(view.projection_ui.image_width, 2048);
        EXPECT_TRUE(log.contains("Ignoring the saved projection settings"));
    }
    corvane::db = saved_db;
}

// Projection > an output width of 0 typed, then Project: the map is not blanked. The run is
// refused with the reason (a toast, the status bar, a red "Failed" bar, the notice above the
// map), the previous map stays, said to be the previous one, and is not handed on (Save and
// Image To Handler wait for a map that succeeds). A width of 256 projects again. At scales 1
// and 2, in both themes.
class ProjectionWindow : public ::testing::TestWithParam<test_ui::Look>
{
};

TEST_P(ProjectionWindow, AWidthOfZeroIsRefusedWithItsReasonAndThePreviousMapStays)
{
    test_ui::WithoutSavedSettings no_settings;
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const std::string reason = "a map of width 0: a map needs a width and a height of at least 1 pixel";
    const test_ui::Look look = GetParam();
    const float scale = look.scale;
    const std::string tag = look.tag();
    test_ui::SeenIn seen(look);
    test_ui::SaveDialogCounted save_dialog;
    std::shared_ptr<ProjectionHandler> view = worldProjection(256, 128);
    test_ui::ShownInExplorer shown_in_explorer(view);

    // The width field, right below "Output image :", typed into as a user does.
    auto typeWidth = [&](const std::string &width) {
        retype(ui, "Output image", [&](const test_ui::TextHit &label) { return ImVec2(label.min.x + 20 * scale, label.max.y + ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeight() / 2); },
               width);
    };

    clickProject(ui, *view);
    std::shared_ptr<image::Image> previous = view->result_handler.getSourceImage();
    ASSERT_EQ(previous->width(), 256u);

    typeWidth("0");
    ASSERT_EQ(view->projection_ui.image_width, 0);
    size_t errors = 0;
    {
        test_support::LogCapture log;
        clearToasts();
        clickProject(ui, *view);
        EXPECT_EQ(log.count("Error projecting " + reason, slog::LOG_ERROR), 1) << log.all();
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        for (const ImGuiToast &t : ImGui::notifications)
            errors += t.type == ImGuiToastType_Error;
    }
    EXPECT_EQ(errors, 1u) << "one toast";
    EXPECT_EQ(corvane::status_logger_sink->get_last_message(), "Error projecting " + reason);
    EXPECT_EQ(view->runFailure(), reason);
    EXPECT_EQ(view->result_handler.getSourceImage(), previous) << "the previous map stays";
    ui.screenshot("projection_width_0_toast_" + tag);
    clearToasts();
    ui.frames(2);
    ui.screenshot("projection_width_0_" + tag);
    EXPECT_TRUE(ui.findText("Failed"));
    EXPECT_NE(test_ui::shownText(ui).find("Error projecting " + reason), std::string::npos) << "the notice above the map";
    EXPECT_TRUE(ui.findText("Below is the previous image."));

    const size_t panels = corvane::explorer_app->countHandlers();
    for (const test_ui::HandOnAction &action : {test_ui::hand_on_actions[0], test_ui::hand_on_actions[1]})
    {
        SCOPED_TRACE(action.tooltip);
        std::optional<ImVec2> at = test_ui::hoverWaiting(ui, action, scale);
        if (!at)
            continue;
        ui.screenshot(std::string("projection_width_0_") + (action.tooltip[0] == 'S' ? "save" : "to_handler") + "_waits_" + tag);
        ui.clickAt(at->x, at->y);
        ui.frames(2);
    }
    ui.moveMouse(990, 590);
    EXPECT_EQ(save_dialog.times(), 0) << "Save opened its dialog for the previous map";
    EXPECT_FALSE(view->result_handler.saving);
    EXPECT_EQ(corvane::explorer_app->countHandlers(), panels) << "no copy of the previous map";

    typeWidth("256");
    clickProject(ui, *view);
    EXPECT_EQ(view->runFailure(), "");
    EXPECT_NE(view->result_handler.getSourceImage(), previous);
    EXPECT_FALSE(ui.findText("Failed"));
    EXPECT_FALSE(ui.findText("Below is the previous image."));
    ui.screenshot("projection_width_256_again_" + tag);
}


// UTM, with 1e39 typed into its Northing (a float field takes it as an infinity), then
// Project: refused with the field named as the editor shows it (not as the equirectangular
// map's "top left latitude"), the previous map kept; a northing of 0 projects again. At scales
// 1 and 2, in both themes.
TEST_P(ProjectionWindow, ANorthingThatIsNoNumberIsRefusedNamingTheNorthing)
{
    test_ui::WithoutSavedSettings no_settings;
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const std::string reason = "a map whose northing is not a number";
    const test_ui::Look look = GetParam();
    test_ui::SeenIn seen(look);
    std::shared_ptr<ProjectionHandler> view = worldProjection(256, 128);
    view->projection_ui.selected_proj = 1; // UTM (Mercator)
    test_ui::ShownInExplorer shown_in_explorer(view);

    // The field left of its label, typed into as a user does.
    auto typeNorthing = [&](const std::string &northing) {
        retype(ui, "Northing", [&](const test_ui::TextHit &label) { return test_ui::leftOfLabel(label, look.scale); }, northing);
    };

    clickProject(ui, *view);
    std::shared_ptr<image::Image> previous = view->result_handler.getSourceImage();
    ASSERT_EQ(previous->width(), 256u);

    typeNorthing("1e39");
    ASSERT_TRUE(std::isinf(view->projection_ui.utm_offset_y));
    clearToasts();
    test_support::LogCapture log;
    clickProject(ui, *view);
    EXPECT_EQ(log.count("Error projecting " + reason, slog::LOG_ERROR), 1) << log.all();
    EXPECT_EQ(corvane::status_logger_sink->get_last_message(), "Error projecting " + reason);
    EXPECT_EQ(view->result_handler.getSourceImage(), previous) << "the previous map stays";
    clearToasts();
    ui.frames(2);
    // The bar below Project, which at scale 2 can lie below the panel's edge.
    EXPECT_TRUE(test_ui::scrollExplorerPanelTo(ui, "Failed"));
    ui.screenshot("projection_northing_not_a_number_" + look.tag());
    EXPECT_NE(test_ui::shownText(ui).find("Error projecting " + reason), std::string::npos) << "the notice above the map";

    typeNorthing("0");
    clickProject(ui, *view);
    EXPECT_EQ(view->runFailure(), "");
    EXPECT_NE(view->result_handler.getSourceImage(), previous);
    EXPECT_FALSE(test_ui::scrollExplorerPanelTo(ui, "Failed"));
}

INSTANTIATE_TEST_SUITE_P(Looks, ProjectionWindow, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);
