// Vector map layers: drawing into images through a projection function (segments kept or
// lost by their ends, markers, rank filter, labels), the settings and where they are saved,
// opening shapefiles with their attribute tables, and the grid and station layers of the
// overlay menu.

#include "support/temp_dir.h"
#include "ui_harness.h"

#include "db/db_handler.h"
#include "handlers/vector/shapefile_handler.h"
#include "handlers/vector/vector_overlay.h"
#include "image/image.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane;
using handlers::ShapefileHandler;
using nlohmann::json;

namespace
{
    // Longitude is x and latitude y, both already in pixels; places listed in `off` are not
    // on the image.
    handlers::LayerProjectionFunc identity(std::vector<std::pair<double, double>> off = {})
    {
        return [off](double lat, double lon, double H, double W) -> std::pair<double, double> {
            for (auto &o : off)
                if (o.first == lon && o.second == lat)
                    return {-1, -1};
            if (lon < 0 || lat < 0 || lon >= W || lat >= H)
                return {-1, -1};
            return {lon, lat};
        };
    }

    std::shared_ptr<ShapefileHandler> lineLayer(std::vector<std::vector<shapefile::point_t>> parts)
    {
        auto layer = std::make_shared<ShapefileHandler>();
        layer->shapefile = std::make_unique<shapefile::Shapefile>();
        shapefile::PolyLineRecord rec;
        rec.record_number = 1;
        rec.parts = std::move(parts);
        layer->shapefile->polyline_records.push_back(rec);
        return layer;
    }

    std::shared_ptr<ShapefileHandler> pointLayer(std::vector<shapefile::point_t> points, json table)
    {
        auto layer = std::make_shared<ShapefileHandler>();
        layer->shapefile = std::make_unique<shapefile::Shapefile>();
        for (size_t i = 0; i < points.size(); i++)
        {
            shapefile::PointRecord rec;
            rec.record_number = (int)i + 1;
            rec.point = points[i];
            layer->shapefile->point_records.push_back(rec);
        }
        if (!table.is_null())
            layer->dbf_table = table, layer->has_dbf = true;
        return layer;
    }

    bool green(const image::Image &img, int x, int y) { return img.get(0, x, y) < 30 && img.get(1, x, y) > 200 && img.get(2, x, y) < 30; }

    int greenCount(const image::Image &img, int x0, int y0, int x1, int y1)
    {
        int n = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                n += green(img, x, y);
        return n;
    }
} // namespace

TEST(MapLayers, LinesKeepOnlySegmentsWithBothEndsOnTheImage)
{
    image::Image img(8, 100, 60, 1); // one channel: comes back as RGB
    auto layer = lineLayer({{{10, 10}, {40, 10}}, // one segment
                            {{50, 50}},           // one vertex: nothing
                            {{10, 30}, {30, 30}, {50, 30}, {70, 30}},
                            {{80, 5}, {95, 5}, {95, 20}, {80, 20}, {80, 5}}}); // closed ring
    layer->draw_to_image(img, identity({{50, 30}}));
    ASSERT_EQ(img.channels(), 3);
    // The image library's lines may leave out their last pixel.
    EXPECT_GE(greenCount(img, 10, 10, 40, 10), 30);
    EXPECT_EQ(greenCount(img, 45, 45, 55, 55), 0);
    // The middle vertex (50, 30) is off the image: both segments touching it are lost.
    EXPECT_GE(greenCount(img, 10, 30, 30, 30), 20);
    EXPECT_EQ(greenCount(img, 32, 30, 68, 30), 0);
    EXPECT_EQ(greenCount(img, 80, 5, 95, 5) + greenCount(img, 80, 20, 95, 20), 32);
    EXPECT_EQ(greenCount(img, 80, 6, 80, 19) + greenCount(img, 95, 6, 95, 19), 28);
    EXPECT_EQ(greenCount(img, 81, 6, 94, 19), 0); // outlines, never filled
}

TEST(MapLayers, PointsAreFilteredByRankAndLabelledByName)
{
    struct Case
    {
        json attributes;
        bool drawn;
        bool labelled;
    } cases[] = {
        {{{"scalerank", "3"}}, true, false},
        {{{"scalerank", "4"}}, false, false},
        {{{"scalerank", "         2"}, {"name", "Nine"}}, true, true},
        {{{"scalerank", ""}, {"NAME_1", "Region"}}, true, true}, // a blank rank filters nothing
        {{{"scalerank", "99999999999999999999"}}, false, false},
        {json::object(), true, false},
    };
    for (auto &c : cases)
    {
        image::Image img(8, 120, 80, 3);
        auto layer = pointLayer({{30, 30}}, json::array({c.attributes}));
        layer->draw_to_image(img, identity());
        const int near = greenCount(img, 20, 20, 40, 40), label = greenCount(img, 28, 34, 119, 60);
        EXPECT_EQ(near > 0, c.drawn) << c.attributes;
        if (c.drawn)
        {
            EXPECT_TRUE(green(img, 30, 30) && green(img, 24, 24) && green(img, 36, 24)) << c.attributes; // circle and cross
            EXPECT_EQ(greenCount(img, 42, 36, 119, 60) > 0, c.labelled) << c.attributes;
        }
        else
            EXPECT_EQ(label, 0);
    }
    // Without a table: a marker, no label, no filter.
    image::Image img(8, 120, 80, 3);
    pointLayer({{30, 30}}, nullptr)->draw_to_image(img, identity());
    EXPECT_TRUE(green(img, 30, 30));
    EXPECT_EQ(greenCount(img, 42, 36, 119, 60), 0);
}

TEST(MapLayers, SettingsApplyWhatIsPresentAndAreSavedPerStem)
{
    ShapefileHandler layer;
    layer.setConfig(json::parse(R"({"font_size": 12})"));
    EXPECT_EQ(layer.getConfig(), json::parse(R"({"color": [0.0, 1.0, 0.0, 1.0], "antialias": false, "font_size": 12, "scalerank_filter": 3})"));
    layer.setConfig(json::parse(R"({"scalerank_filter": 5.9, "antialias": true})"));
    EXPECT_EQ(layer.scalerank_filter, 5);
    EXPECT_TRUE(layer.antialias);
    EXPECT_THROW(layer.setConfig(json::parse(R"({"font_size": 8, "antialias": 1})")), json::type_error);
    EXPECT_EQ(layer.font_size, 12); // keys are applied in a fixed order: "antialias" comes first
    EXPECT_THROW(layer.setConfig(json::parse(R"({"color": [1, 0]})")), json::type_error);
    layer.setConfig(json(5)); // not an object: nothing changes
    EXPECT_EQ(ShapefileHandler::settingsKey("QTH"), "shapefile_defaults/QTH");
    EXPECT_EQ(ShapefileHandler::settingsKey("roads.shp"), "shapefile_defaults/roads");
    EXPECT_EQ(ShapefileHandler::settingsKey(""), "shapefile_defaults/");

    test_support::TempDir dir;
    auto saved_db = corvane::db;
    corvane::db = std::make_shared<DBHandler>(dir.file("user.db"));
    const std::string shp = std::string(TESSARY_TEST_DATA_DIR) + "/projection/shapefile/points.shp";
    {
        ShapefileHandler opened(shp);
        EXPECT_EQ(opened.layer_name, "points.shp");
        EXPECT_TRUE(opened.has_dbf);
        EXPECT_EQ(opened.dbf_table.size(), 6u);
        EXPECT_EQ(opened.shapefile->point_records.size(), 6u);
        opened.font_size = 31;
    }
    EXPECT_EQ(corvane::db->get_user_json("shapefile_defaults/points", nullptr)["font_size"], 31);
    EXPECT_EQ(ShapefileHandler(shp).font_size, 31);
    // A badly typed stored value is ignored with a warning instead of making the file unopenable.
    corvane::db->set_user_json("shapefile_defaults/points", json::parse(R"({"font_size": 9, "antialias": "yes"})"));
    {
        ShapefileHandler opened(shp);
        EXPECT_EQ(opened.font_size, 20);
        EXPECT_FALSE(opened.antialias);
    }
    EXPECT_THROW(ShapefileHandler(dir.file("missing.shp")), std::exception);
    corvane::db = saved_db;
}

TEST(MapLayers, GridAndStationLayers)
{
    auto grid = handlers::makeLatLonGridLayer();
    EXPECT_EQ(grid->layer_name, "Lat/Lon Grid");
    ASSERT_EQ(grid->shapefile->polyline_records.size(), 1u);
    EXPECT_TRUE(grid->shapefile->point_records.empty());
    const auto &parts = grid->shapefile->polyline_records[0].parts;
    ASSERT_EQ(parts.size(), 54u);
    EXPECT_EQ(parts[0].size(), 3600u);
    EXPECT_EQ(parts[0][0].x, -180);
    EXPECT_EQ(parts[0][0].y, -90);
    EXPECT_LT(parts[0].back().y, 90);
    EXPECT_GT(parts[0].back().y, 89.9);
    EXPECT_EQ(parts[35][0].x, 170);
    EXPECT_EQ(parts[53].size(), 7200u);
    EXPECT_EQ(parts[53][0].y, 80);
    EXPECT_FALSE(grid->has_dbf);

    auto qth = handlers::makeStationLayer(48.5, 2.25);
    ASSERT_EQ(qth->shapefile->point_records.size(), 1u);
    EXPECT_EQ(qth->shapefile->point_records[0].record_number, 1);
    EXPECT_EQ(qth->shapefile->point_records[0].point.x, 2.25);
    EXPECT_EQ(qth->shapefile->point_records[0].point.y, 48.5);
    EXPECT_EQ(qth->dbf_table, json::parse(R"([{"name": "QTH"}])"));
    EXPECT_TRUE(qth->has_dbf);
}
