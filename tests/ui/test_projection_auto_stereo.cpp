// A stereographic map in the automatic mode, of a layer all round a pole: centred on the pole
// and sized to the layer.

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
