// Projection settings a map cannot be made from, beyond what the editor's fields alone show:
// automatic scales too fine for the layers' area and a perspective from farther than it can be
// set up. Each is refused with its reason in the editor's words and the previous map stays.

#include "support/log_capture.h"
#include "hand_on_actions.h"
#include "looks.h"
#include "scrolled_into_view.h"
#include "ui_harness.h"
#include "ui_harness_input.h"
#include "without_saved_settings.h"

#include "handlers/image/image_handler.h"
#include "handlers/projection/projection_handler.h"
#include "image/meta.h"

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane;
using handlers::ImageHandler;
using handlers::ProjectionHandler;

namespace
{
    // A projection of one grey layer over the whole Earth, run once at 64 x 32.
    std::shared_ptr<ProjectionHandler> projectedOnce()
    {
        auto view = std::make_shared<ProjectionHandler>();
        image::Image layer(8, 16, 8, 3);
        layer.fill(200);
        image::set_metadata_proj_cfg(layer, {{"type", "equirec"}, {"offset_x", -180}, {"offset_y", 90}, {"scalar_x", 22.5}, {"scalar_y", -22.5}, {"width", 16}, {"height", 8}});
        view->addSubHandler(std::make_shared<ImageHandler>(layer, "layer"));
        view->projection_ui.image_width = 64;
        view->projection_ui.image_height = 32;
        return view;
    }
} // namespace

// Scales so fine that the map's side would hold more pixels than an image can were made a
// 1 x 1 map: blank for a stereographic map, and refused for an equirectangular one as lying
// "beyond a pole". A perspective from farther than ten billion Earth radii was refused with
// the projection's description and internal name. The limits themselves still make a map.
TEST(ProjectionRefusals, ScalesTooFineAndPerspectivesTooFarAreRefusedWithTheirReason)
{
    test_ui::WithoutSavedSettings no_settings;
    struct Case
    {
        const char *name;
        std::function<void(corvane::proj::ProjectionConfigUI &)> set;
        const char *reason; // null: a map is made
    };
    const Case cases[] = {
        // 360 degrees at 1e-30 / 111320 degrees a pixel.
        {"an automatic equirectangular scale X too fine", [](auto &p) { p.auto_mode = p.auto_scale_mode = true, p.autoscale_x_m = 1e-30f; },
         "a map of width 4.00752e+37 pixels from the automatic scales: a side holds at most 2147483646 pixels, the scales must be larger"},
        {"an automatic stereographic scale Y too fine", [](auto &p) { p.selected_proj = 2, p.auto_mode = p.auto_scale_mode = true, p.autoscale_y_m = 1e-30f; },
         "a map of height 2.55125e+37 pixels from the automatic scales: a side holds at most 2147483646 pixels, the scales must be larger"},
        {"automatic scales as coarse as they come: one pixel", [](auto &p) { p.auto_mode = p.auto_scale_mode = true, p.autoscale_x_m = p.autoscale_y_m = 1e30f; }, nullptr},
        {"a perspective from beyond ten billion Earth radii", [](auto &p) { p.selected_proj = 3, p.tpers_alt = 1e30f; },
         "a map seen from an altitude of 1e+30: the altitude must be at most 6.378137e+16 m"},
        {"a perspective from just within them", [](auto &p) { p.selected_proj = 3, p.tpers_alt = 6e16f; }, nullptr},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::shared_ptr<ProjectionHandler> view = projectedOnce();
        view->do_process();
        ASSERT_EQ(view->runFailure(), "");
        std::shared_ptr<image::Image> previous = view->result_handler.getSourceImage();

        c.set(view->projection_ui);
        test_support::LogCapture log;
        view->do_process();
        if (c.reason == nullptr)
        {
            EXPECT_EQ(view->runFailure(), "");
            EXPECT_NE(view->result_handler.getSourceImage(), previous);
            EXPECT_EQ(log.count("Error projecting"), 0) << log.all();
            continue;
        }
        EXPECT_EQ(view->runFailure(), c.reason);
        EXPECT_EQ(log.count(std::string("Error projecting ") + c.reason, slog::LOG_ERROR), 1) << log.all();
        EXPECT_EQ(view->result_handler.getSourceImage(), previous) << "the previous map stays";
    }
}

// Satellite (TPERS), with 1e30 typed into its Altitude, then Project: refused naming the
// altitude and its limit, shown in the red bar below Project, the previous map kept; an
// altitude back within the limit projects again. At scales 1 and 2, in both themes.
class ProjectionRefusalWindow : public ::testing::TestWithParam<test_ui::Look>
{
};

TEST_P(ProjectionRefusalWindow, APerspectiveFromTooFarIsRefusedNamingItsAltitude)
{
    test_ui::WithoutSavedSettings no_settings;
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const std::string reason = "a map seen from an altitude of 1e+30: the altitude must be at most 6.378137e+16 m";
    const test_ui::Look look = GetParam();
    test_ui::SeenIn seen(look);
    std::shared_ptr<ProjectionHandler> view = projectedOnce();
    view->projection_ui.selected_proj = 3; // Satellite (TPERS)
    test_ui::ShownInExplorer shown_in_explorer(view);

    auto project = [&]() {
        test_support::LogCapture log;
        std::shared_ptr<image::Image> before = view->result_handler.getSourceImage();
        EXPECT_TRUE(test_ui::scrollExplorerPanelTo(ui, "Project"));
        EXPECT_TRUE(ui.click("Project"));
        EXPECT_TRUE(ui.waitFor([&]() { return !view->is_processing && (view->result_handler.getSourceImage() != before || log.count("Error projecting") > 0); }, 3000));
        ui.frames(2);
    };
    // The field left of its label, typed into as a user does.
    auto typeAltitude = [&](const std::string &altitude) {
        ASSERT_TRUE(test_ui::scrollExplorerPanelTo(ui, "Altitude"));
        auto label = ui.findText("Altitude");
        ASSERT_TRUE(label);
        ui.clickAt(label->min.x - 40 * look.scale, label->centre().y);
        test_ui::selectAll(ui);
        test_ui::typeText(ui, altitude);
        test_ui::pressKey(ui, ImGuiKey_Enter);
    };

    project();
    std::shared_ptr<image::Image> previous = view->result_handler.getSourceImage();
    ASSERT_EQ(previous->width(), 64u);

    typeAltitude("1e30");
    ASSERT_FLOAT_EQ(view->projection_ui.tpers_alt, 1e30f);
    test_support::LogCapture log;
    project();
    EXPECT_EQ(log.count("Error projecting " + reason, slog::LOG_ERROR), 1) << log.all();
    EXPECT_EQ(view->result_handler.getSourceImage(), previous) << "the previous map stays";
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }
    ui.frames(2);
    EXPECT_TRUE(test_ui::scrollExplorerPanelTo(ui, "Failed"));
    ui.screenshot("projection_perspective_too_far_" + look.tag());
    EXPECT_NE(test_ui::shownText(ui).find("Error projecting " + reason), std::string::npos) << "the notice above the map";

    typeAltitude("35786000");
    project();
    EXPECT_EQ(view->runFailure(), "");
    EXPECT_NE(view->result_handler.getSourceImage(), previous);
    EXPECT_FALSE(test_ui::scrollExplorerPanelTo(ui, "Failed"));
}

INSTANTIATE_TEST_SUITE_P(Looks, ProjectionRefusalWindow, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);
