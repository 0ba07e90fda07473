// A stereographic map in the automatic mode, of a layer all round a pole: centred on the pole
// and sized to the layer; of an ordinary layer: centred on its bounds' corners.

#include "hand_on_actions.h"
#include "looks.h"
#include "scrolled_into_view.h"
#include "ui_harness.h"
#include "without_saved_settings.h"

#include "handlers/image/image_handler.h"
#include "handlers/projection/projection_handler.h"
#include "image/meta.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using corvane::handlers::ImageHandler;
using corvane::handlers::ProjectionHandler;

class AutoStereoWindow : public ::testing::TestWithParam<test_ui::Look>
{
};

// Stereographic, Auto Mode and Auto Scale Mode, Project, over a layer from 82 degrees north to
// the pole all round: the map was one pixel wide (its corners on one meridian put the centre
// there), a grey line the user could not tell from a failed run. It is a disc of the layer.
TEST_P(AutoStereoWindow, ALayerAllRoundAPoleIsMappedAsADisc)
{
    test_ui::WithoutSavedSettings no_settings;
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const test_ui::Look look = GetParam();
    test_ui::SeenIn seen(look);
    auto view = std::make_shared<ProjectionHandler>();
    corvane::image::Image cap(8, 16, 8, 3);
    cap.fill(200);
    corvane::image::set_metadata_proj_cfg(
        cap, {{"type", "equirec"}, {"offset_x", -180}, {"offset_y", 90}, {"scalar_x", 22.5}, {"scalar_y", -1}, {"width", 16}, {"height", 8}});
    view->addSubHandler(std::make_shared<ImageHandler>(cap, "cap"));
    view->projection_ui.selected_proj = 2; // Stereographic
    view->projection_ui.auto_mode = view->projection_ui.auto_scale_mode = true;
    view->projection_ui.autoscale_x_m = view->projection_ui.autoscale_y_m = 10000;
    test_ui::ShownInExplorer shown_in_explorer(view);

    EXPECT_TRUE(test_ui::scrollExplorerPanelTo(ui, "Project"));
    EXPECT_TRUE(ui.click("Project"));
    ASSERT_TRUE(ui.waitFor([&]() { return !view->is_processing && view->result_handler.getSourceImage() != nullptr; }, 3000));
    ui.frames(2);
    ui.screenshot("projection_auto_stereo_pole_" + look.tag());
    EXPECT_EQ(view->runFailure(), "");

    std::shared_ptr<corvane::image::Image> map = view->result_handler.getSourceImage();
    ASSERT_TRUE(map);
    // 9 degrees of latitude (the layer and a degree round it) each side of the pole at 10 km a
    // pixel: about 200 pixels across, square.
    EXPECT_NEAR((double)map->width(), 200, 10);
    EXPECT_EQ(map->width(), map->height());
    EXPECT_EQ(view->projection_ui.image_width, (int)map->width()) << "the editor shows the size made";
    // The layer's grey at the centre (the pole) and round it.
    const size_t w = map->width(), h = map->height();
    const double grey = map->depth() == 16 ? 200 * 257 : 200;
    for (auto [x, y] : {std::pair{w / 2, h / 2}, std::pair{w / 2 + w / 5, h / 2}, std::pair{w / 2 - w / 5, h / 2 + h / 7}})
        EXPECT_EQ(map->get(0, x, y), grey) << x << " " << y;
}

INSTANTIATE_TEST_SUITE_P(Looks, AutoStereoWindow, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);

// A layer over Europe, 9 W to 29 E and 41 to 59 N (bounds of -10..30 and 40..60 with their
// margins), at 10 km a pixel: centred on the mean of the bounds' corners, at latitude 51.744
// (50.646 when every map was centred on a grid over its bounds), and as large as the bounds
// reach along each axis from there (numpy and pyproj: 1714917.787 m and 1309517.888 m, see
// tests/data/projection/make_auto_stereo_targets.py).
TEST(AutoStereo, AnOrdinaryLayerIsCentredOnItsBoundsCorners)
{
    test_ui::WithoutSavedSettings no_settings;
    ProjectionHandler view;
    corvane::image::Image europe(8, 400, 200, 1);
    europe.fill(200);
    corvane::image::set_metadata_proj_cfg(europe, {{"type", "equirec"}, {"offset_x", -9.0}, {"offset_y", 59.0}, {"scalar_x", 0.095}, {"scalar_y", -0.09}});
    view.addSubHandler(std::make_shared<ImageHandler>(europe, "europe"));
    view.projection_ui.selected_proj = 2; // Stereographic
    view.projection_ui.auto_mode = view.projection_ui.auto_scale_mode = true;
    view.projection_ui.autoscale_x_m = view.projection_ui.autoscale_y_m = 10000;
    view.do_process();
    EXPECT_EQ(view.runFailure(), "");

    std::shared_ptr<corvane::image::Image> map = view.result_handler.getSourceImage();
    ASSERT_TRUE(map);
    const nlohmann::json cfg = corvane::image::get_metadata_proj_cfg(*map);
    EXPECT_NEAR(cfg["lat0"].get<double>(), 51.744371582, 1e-8) << cfg;
    EXPECT_NEAR(cfg["lon0"].get<double>(), 10.0, 1e-8) << cfg;
    EXPECT_EQ(map->width(), 343u);  // ceil(2 * 1714917.787 / 10000)
    EXPECT_EQ(map->height(), 262u); // ceil(2 * 1309517.888 / 10000)
    // The layer's grey in the middle, where the centre is.
    const double grey = map->depth() == 16 ? 200 * 257 : 200;
    EXPECT_EQ(map->get(0, map->width() / 2, map->height() / 2), grey);
}
