// The target-projection editor: its projection descriptions, its saved state, and its
// widgets in the window.

#include "test_window.h"
#include "ui_harness.h"
#include "ui_harness_input.h"

#include "projection/proj/proj.h"
#include "projection/projection_config_ui.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using corvane::proj::ProjectionConfigUI;
using nlohmann::json;

TEST(ProjectionEditor, DescribesTheChosenProjection)
{
    ProjectionConfigUI ui;
    EXPECT_EQ(ui.get_proj(), json::parse(R"({"type": "equirec", "offset_x": -180, "offset_y": 90, "scalar_x": 0.17578125,
                                             "scalar_y": -0.17578125, "width": 2048, "height": 1024})"));

    ui.selected_proj = 1;
    EXPECT_EQ(ui.get_proj(), json::parse(R"({"type": "utm", "scale": 2400, "zone": 30, "south": false, "offset_y": 0, "width": 2048, "height": 1024})"));
    ui.selected_proj = 2;
    ui.stereo_center_lon = 10;
    ui.stereo_center_lat = 50;
    EXPECT_EQ(ui.get_proj(), json::parse(R"({"type": "stereo", "center_lon": 10, "center_lat": 50, "scale": 2400, "width": 2048, "height": 1024})"));
    ui.selected_proj = 3;
    EXPECT_EQ(ui.get_proj(), json::parse(R"({"type": "tpers", "center_lon": 0, "center_lat": 0, "altitude": 30000000, "tilt": 0, "azimuth": 0,
                                             "scale": 8000, "width": 2048, "height": 1024})"));
    ui.selected_proj = 7;
    EXPECT_EQ(ui.get_proj(), json::parse(R"({"width": 2048, "height": 1024})"));

    // Auto scale: degrees per pixel for the equirectangular map, metres for the others,
    // and no size unless the type writes one itself.
    ui.auto_scale_mode = true;
    ui.selected_proj = 0;
    json d = ui.get_proj();
    EXPECT_DOUBLE_EQ(d["scale_x"].get<double>(), 1780.0 / 111320.0);
    EXPECT_DOUBLE_EQ(d["scale_y"].get<double>(), 1780.0 / 111320.0);
    EXPECT_FALSE(d.contains("width") || d.contains("height"));
    ui.selected_proj = 1;
    d = ui.get_proj();
    EXPECT_EQ(d["scale_x"], 1780.0);
    EXPECT_FALSE(d.contains("width"));
    ui.selected_proj = 2;
    d = ui.get_proj();
    EXPECT_EQ(d["scale_y"], 1780.0);
    EXPECT_EQ(d["width"], 2048);

    // What the map-projection library makes of them: the equirectangular corners land on the
    // image's corners, the stereographic centre in its middle.
    for (int sel : {0, 2})
    {
        ProjectionConfigUI e;
        e.image_width = 400;
        e.image_height = 200;
        e.equirect_tl_lon = -20;
        e.equirect_tl_lat = 60;
        e.equirect_br_lon = 40;
        e.equirect_br_lat = 30;
        e.stereo_center_lon = 10;
        e.stereo_center_lat = 50;
        e.selected_proj = sel;
        proj::projection_t p;
        proj::from_json(e.get_proj(), p);
        ASSERT_FALSE(proj::projection_setup(&p));
        double x, y;
        if (sel == 0)
        {
            ASSERT_FALSE(proj::projection_perform_fwd(&p, 40, 30, &x, &y));
            EXPECT_NEAR(x, 400, 1e-6);
            EXPECT_NEAR(y, 200, 1e-6);
        }
        else
        {
            ASSERT_FALSE(proj::projection_perform_fwd(&p, 10, 50, &x, &y));
            EXPECT_NEAR(x, 200, 1e-6);
            EXPECT_NEAR(y, 100, 1e-6);
        }
        proj::projection_free(&p);
    }
}

TEST(ProjectionEditor, SavesAndRestoresItsWholeState)
{
    ProjectionConfigUI ui;
    ui.selected_proj = 3;
    ui.utm_zone = 12;
    ui.tpers_alt = 35786000;
    ui.auto_mode = true;
    ui.autoscale_x_m = 500.5;
    ui.equirect_tl_lat = 12.5f;
    ui.azeq_lat = -90;
    json saved;
    corvane::proj::to_json(saved, ui);
    EXPECT_EQ(saved.size(), 28u);
    EXPECT_EQ(saved["projections_current_selected_proj"], 3);
    EXPECT_EQ(saved["projections_tpers_alt"], 35786000.0);
    EXPECT_TRUE(saved["projections_tpers_alt"].is_number_float());
    EXPECT_EQ(saved["projection_auto_mode"], true);
    EXPECT_EQ(saved["projections_equirectangular_tl_lat"], 12.5);

    ProjectionConfigUI back;
    corvane::proj::from_json(saved, back);
    json again;
    corvane::proj::to_json(again, back);
    EXPECT_EQ(again, saved);

    // Absent keys take the defaults, not the current values; null resets everything.
    corvane::proj::from_json(json{{"projections_utm_zone", 12}}, back);
    EXPECT_EQ(back.utm_zone, 12);
    EXPECT_EQ(back.selected_proj, 0);
    EXPECT_EQ(back.tpers_alt, 30000000);
    corvane::proj::from_json(json::object(), back);
    EXPECT_EQ(back.utm_zone, 30);
    back.image_width = 5;
    corvane::proj::from_json(nullptr, back);
    EXPECT_EQ(back.image_width, 2048);

    // Anything else is refused by the JSON library, and so are values of the wrong type.
    for (const json &bad : {json("text"), json::array({1}), json(3)})
    {
        try
        {
            corvane::proj::from_json(bad, back);
            ADD_FAILURE() << bad.dump();
        }
        catch (json::type_error &e)
        {
            EXPECT_NE(std::string(e.what()).find("cannot use value() with"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(corvane::proj::from_json(json{{"projections_utm_zone", "twelve"}}, back), json::type_error);
}

TEST(ProjectionEditorWindow, EditsThroughItsWidgets)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    ProjectionConfigUI editor;
    test_ui::TestWindow window("Projection", ImVec2(270, 30), ImVec2(420, 420), [&]() { editor.drawUI(); });
    ui.frames(2);
    ui.screenshot("projection_editor_equirect");
    for (const char *shown : {"Output image :", "2048", "1024", "Equirectangular", "Top Left Coordinates :", "Bottom Right Coordinates :", "Auto Mode",
                              "Auto Scale Mode", "90.000", "-180.000"})
        EXPECT_TRUE(ui.findText(shown)) << shown;

    // UTM: the zone is held to 1 ... 60 where it is typed; no auto checkboxes.
    ASSERT_TRUE(ui.click("Equirectangular"));
    ui.frames(1);
    ASSERT_TRUE(ui.click("UTM (Mercator)"));
    ui.frames(1);
    EXPECT_EQ(editor.selected_proj, 1);
    EXPECT_FALSE(ui.findText("Auto Mode"));
    auto zone = ui.findText("30");
    ASSERT_TRUE(zone);
    for (auto [typed, kept] : {std::pair<const char *, int>{"75", 60}, {"0", 1}, {"-4", 1}, {"31", 31}})
    {
        ui.clickAt(zone->centre().x, zone->centre().y);
        test_ui::selectAll(ui);
        test_ui::typeText(ui, typed);
        test_ui::pressKey(ui, ImGuiKey_Enter);
        EXPECT_EQ(editor.utm_zone, kept) << typed;
    }
    ui.screenshot("projection_editor_utm");
    EXPECT_TRUE(ui.findText("Northing (m)") && ui.findText("Scale (m/px)"));

    // Stereographic with auto scale: the two scales, a scale of 0 or less becomes 1.
    editor.selected_proj = 2;
    editor.auto_scale_mode = true;
    ui.frames(2);
    auto scale_x = ui.findText("1780.000000");
    ASSERT_TRUE(scale_x);
    ui.clickAt(scale_x->centre().x, scale_x->centre().y);
    test_ui::selectAll(ui);
    test_ui::typeText(ui, "-3");
    test_ui::pressKey(ui, ImGuiKey_Enter);
    EXPECT_EQ(editor.autoscale_x_m, 1.0);
    ui.screenshot("projection_editor_stereo");
    EXPECT_TRUE(ui.findText("Center Coordinates :"));
}
