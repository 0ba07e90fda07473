// The shipped world maps in the window: Shores, Borders and Cities added from a projection's
// overlay menu as a user does and drawn where the coasts, the borders and the cities are; a
// point product's Dot Map drawn over the world picture. At scales 1 and 2, in both themes.

#include "explorer_tree.h"
#include "hand_on_actions.h"
#include "looks.h"
#include "projection_panel.h"
#include "scrolled_into_view.h"
#include "ui_harness.h"
#include "without_saved_settings.h"

#include "main_ui.h"

#include "products/products_fixture.h"
#include "handlers/product/punctiform_product_handler.h"
#include "handlers/projection/projection_handler.h"
#include "handlers/vector/shapefile_handler.h"
#include "products/punctiform_product.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

using namespace corvane;
using handlers::ProjectionHandler;
using handlers::ShapefileHandler;

namespace
{
    struct Rgb
    {
        int r, g, b;
    };

    Rgb at(const image::Image &img, int x, int y)
    {
        auto c = [&](int channel) { return (int)std::lround(img.getf(channel, (size_t)x, (size_t)y) * 255); };
        return {c(0), c(1), c(2)};
    }

    // Pixels within `radius` of the place (lon, lat) on a whole-world equirectangular map that
    // pass `test`.
    int countNear(const image::Image &map, double lon, double lat, int radius, const std::function<bool(Rgb)> &test)
    {
        const int cx = (int)((lon + 180) / 360 * map.width()), cy = (int)((90 - lat) / 180 * map.height());
        int n = 0;
        for (int y = cy - radius; y <= cy + radius; y++)
            for (int x = cx - radius; x <= cx + radius; x++)
                if (x >= 0 && y >= 0 && x < (int)map.width() && y < (int)map.height())
                    n += test(at(map, x, y));
        return n;
    }

    bool red(Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; }
    bool blue(Rgb c) { return c.b > 200 && c.r < 60 && c.g < 60; }
    bool magenta(Rgb c) { return c.r > 200 && c.b > 200 && c.g < 60; }

    // The overlay menu of the panel's menu bar opened, and one of its items chosen.
    void chooseOverlay(test_ui::UiHost &ui, const std::string &item)
    {
        ui.moveMouse(990, 590);
        ui.frames(1);
        std::optional<ImVec2> menu;
        for (const test_ui::TextHit &hit : test_ui::findGlyph(ui, "\xee\x94\xbe")) // the menu's icon
            if (hit.centre().y < ImGui::GetFrameHeight())
                menu = hit.centre();
        ASSERT_TRUE(menu) << "no overlay menu in the menu bar";
        ui.clickAt(menu->x, menu->y);
        ui.frames(2);
        ASSERT_TRUE(ui.click(item)) << item;
        ui.frames(2);
    }

    // The toasts of earlier steps (the fixture has no instrument preset) cleared, so they hide
    // nothing of the map in the screenshots.
    void clearToasts()
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }

    std::shared_ptr<ShapefileHandler> layerNamed(ProjectionHandler &view, const std::string &name)
    {
        for (auto &sub : view.getAllSubHandlers())
            if (sub->getID() == "shapefile_handler" && sub->getName() == name)
                return std::static_pointer_cast<ShapefileHandler>(sub);
        return nullptr;
    }
} // namespace

class WorldMapsWindow : public ::testing::TestWithParam<test_ui::Look>
{
};

// Overlays > Borders, Shores and Cities on a grey world, then Project: each layer drawn in a
// colour of its own where its features are, and nowhere in the open sea.
TEST_P(WorldMapsWindow, AProjectionDrawsShoresBordersAndCities)
{
    test_ui::WithoutSavedSettings no_settings;
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const test_ui::Look look = GetParam();
    test_ui::SeenIn seen(look);
    test_ui::clearExplorerTree();
    std::shared_ptr<ProjectionHandler> view = test_ui::worldProjection(1440, 720);
    test_ui::ShownInExplorer shown_in_explorer(view);

    // Each added layer is drawn over those added before it: the shores over the borders,
    // which run along the coasts too.
    const std::pair<const char *, const char *> overlays[] = {{"Borders", "ne_10m_admin_0_countries.shp"},
                                                              {"Shores", "ne_10m_coastline.shp"},
                                                              {"Cities", "ne_10m_populated_places_simple.shp"}};
    const float colours[3][4] = {{0, 0, 1, 1}, {1, 0, 0, 1}, {1, 0, 1, 1}};
    for (int i = 0; i < 3; i++)
    {
        chooseOverlay(ui, overlays[i].first);
        std::shared_ptr<ShapefileHandler> layer = layerNamed(*view, overlays[i].second);
        ASSERT_TRUE(layer) << overlays[i].first << " added no layer";
        ASSERT_TRUE(layer->shapefile) << overlays[i].first;
        std::copy(colours[i], colours[i] + 4, layer->color);
    }
    test_ui::clickProject(ui, *view);
    std::shared_ptr<image::Image> map = view->result_handler.getSourceImage();
    ASSERT_TRUE(map);
    ASSERT_EQ(map->width(), 1440u);
    ASSERT_EQ(map->height(), 720u);

    struct Place
    {
        const char *name;
        double lon, lat;
        bool (*colour)(Rgb);
        bool drawn;
    } places[] = {
        {"Cape of Good Hope", 18.47, -34.36, red, true},
        {"Tarifa", -5.6, 36.0, red, true},
        {"Sydney's coast", 151.25, -33.85, red, true},
        {"the Caspian at Baku", 50.4, 40.3, red, true},
        {"the border of Canada and the United States on the 49th parallel", -100, 49, blue, true},
        {"the border of Chad and Sudan", 22.5, 14, blue, true},
        {"Paris", 2.35, 48.86, magenta, true},
        {"Canberra", 149.13, -35.28, magenta, true},
        {"the Sahara", 3, 28, red, false},
        {"the Sahara", 3, 28, blue, false},
        {"the open Pacific", -130, -35, red, false},
        {"the open Pacific", -130, -35, blue, false},
        {"the open Pacific", -130, -35, magenta, false},
        {"the South Atlantic", -20, -40, red, false},
        {"the 49th parallel inland", -100, 49, red, false}, // a border, no shore
    };
    for (const Place &p : places)
    {
        const int n = countNear(*map, p.lon, p.lat, 6, p.colour);
        if (p.drawn)
            EXPECT_GT(n, 0) << p.name;
        else
            EXPECT_EQ(n, 0) << p.name;
    }

    clearToasts();
    ui.frames(2);
    test_ui::Screenshot shot = ui.screenshot("world_maps_projection_" + look.tag());
    // What the panel shows: the shores in their colour, many of them (the view scales the
    // map down, so their thin lines blend with the grey around them).
    const int shown = shot.count(0, 0, shot.width, shot.height, [](test_ui::Rgba c) { return c.r > c.g + 60 && c.r > c.b + 60; });
    EXPECT_GT(shown, 1000) << "the shores are not seen in the panel";
}

// Shores on a projection that has no image yet: Project fails saying what is missing, once,
// and not with an error of the shores having no map to be drawn on.
TEST_P(WorldMapsWindow, OverlaysWithoutAnImageLayerSayOnlyWhatIsMissing)
{
    test_ui::WithoutSavedSettings no_settings;
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const test_ui::Look look = GetParam();
    test_ui::SeenIn seen(look);
    test_ui::clearExplorerTree();
    auto view = std::make_shared<ProjectionHandler>();
    test_ui::ShownInExplorer shown_in_explorer(view);
    chooseOverlay(ui, "Shores");
    ASSERT_TRUE(layerNamed(*view, "ne_10m_coastline.shp"));

    test_support::LogCapture log;
    test_ui::clickProject(ui, *view);
    EXPECT_EQ(log.count("Error projecting Nothing to project: add an image to this projection first", slog::LOG_ERROR), 1) << log.all();
    EXPECT_EQ(log.count("", slog::LOG_ERROR), 1) << log.all();
    EXPECT_EQ(log.count("", slog::LOG_WARN), 0) << log.all();
    EXPECT_TRUE(view->result_handler.render_failure.failed());
    EXPECT_EQ(view->result_handler.getSourceImage()->size(), 0u);
    EXPECT_FALSE(view->result_handler.handOnWait().empty()) << "nothing to hand on";
    clearToasts();
}

// A point product's Dot Map: the world picture with the product's samples drawn on it as grey
// dots.
TEST_P(WorldMapsWindow, ADotMapIsDrawnOverTheWorldPicture)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const test_ui::Look look = GetParam();
    test_ui::SeenIn seen(look);
    test_ui::clearExplorerTree();
    products::registerProducts();
    auto product = products::loadProduct(products_test::fixture("pass/points/product.cbor"));
    auto points = std::make_shared<handlers::PunctiformProductHandler>(product, false);
    test_ui::ShownInExplorer shown_in_explorer(points);

    // The Channels section open (an earlier panel may have folded it) and in view.
    if (!ui.findText("Dot Map"))
    {
        ASSERT_TRUE(ui.click("Channels"));
        ui.frames(2);
    }
    ASSERT_TRUE(test_ui::scrollExplorerPanelTo(ui, "Dot Map"));
    auto dot_map = ui.findText("Dot Map");
    ASSERT_TRUE(dot_map);
    ui.clickAt(dot_map->centre().x, dot_map->centre().y);
    ASSERT_TRUE(ui.waitFor([&]() { return !points->is_processing && (points->image_handler.getSourceImage()->size() > 0 || points->image_handler.render_failure.failed()); }, 3000));
    ASSERT_FALSE(points->image_handler.render_failure.failed()) << "the dot map failed (see the log above)";
    ASSERT_EQ(points->mode, 1);
    const image::Image &map = *points->image_handler.getSourceImage();
    ASSERT_GE(map.width(), 1024u);
    ASSERT_EQ(map.width(), 2 * map.height());

    // Every sample a grey dot where it lies.
    auto *punctiform = (products::PunctiformProduct *)product.get();
    ASSERT_FALSE(punctiform->data.empty());
    ASSERT_GT(punctiform->data[0].data.size(), 0u);
    std::vector<std::pair<int, int>> dots;
    for (size_t k = 0; k < punctiform->data[0].data.size(); k++)
    {
        geodetic::geodetic_coords_t place = punctiform->get_sample_position(0, (int)k);
        if (place.is_radians)
            place = place.toDegs();
        const int x = (int)((place.lon + 180) / 360 * map.width()), y = (int)((90 - place.lat) / 180 * map.height());
        dots.push_back({x, y});
        const Rgb c = at(map, std::min(x, (int)map.width() - 1), std::min(y, (int)map.height() - 1));
        EXPECT_TRUE(c.r == c.g && c.g == c.b) << "sample " << k << " at " << place.lon << ", " << place.lat;
    }
    // Away from the dots, the picture's colours: sea, desert and ice where they are on Earth.
    struct Place
    {
        const char *name;
        double lon, lat;
        std::function<bool(Rgb)> looks;
    } places[] = {
        {"the Pacific", -150, 0, [](Rgb c) { return c.b > c.r + 30; }},
        {"the Indian Ocean", 75, -20, [](Rgb c) { return c.b > c.r + 30; }},
        {"the Sahara", 20, 23, [](Rgb c) { return c.r > c.b + 30; }},
        {"Greenland", -40, 75, [](Rgb c) { return std::min({c.r, c.g, c.b}) > 200; }},
    };
    for (const Place &p : places)
    {
        const int x = (int)((p.lon + 180) / 360 * map.width()), y = (int)((90 - p.lat) / 180 * map.height());
        bool clear = true;
        for (auto &[dx, dy] : dots)
            clear &= std::hypot(dx - x, dy - y) > 6;
        if (!clear)
            continue;
        const Rgb c = at(map, x, y);
        EXPECT_TRUE(p.looks(c)) << p.name << ": " << c.r << " " << c.g << " " << c.b;
    }

    clearToasts();
    ui.frames(2);
    test_ui::Screenshot shot = ui.screenshot("world_maps_dot_map_" + look.tag());
    // The panel shows the picture: its deep blue sea, which neither theme draws.
    const int sea = shot.count(0, 0, shot.width, shot.height, [](test_ui::Rgba c) { return c.b >= 35 && c.r < 20 && c.g < 20; });
    EXPECT_GT(sea, 2000) << "the world picture is not seen in the panel";
}

INSTANTIATE_TEST_SUITE_P(Looks, WorldMapsWindow, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);
