// Projection settings a map cannot be made from, beyond what the editor's fields alone show:
// automatic scales too fine for the layers' area and a perspective from farther than it can be
// set up. Each is refused with its reason in the editor's words and the previous map stays.

#include "support/log_capture.h"
#include "hand_on_actions.h"
#include "looks.h"
#include "projection_panel.h"
#include "scrolled_into_view.h"
#include "text_contrast.h"
#include "ui_harness.h"
#include "ui_harness_input.h"
#include "without_saved_settings.h"

#include "explorer/explorer.h"
#include "handlers/image/image_handler.h"
#include "handlers/projection/projection_handler.h"
#include "image/meta.h"
#include "widgets/style.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane;
using handlers::ImageHandler;
using handlers::ProjectionHandler;

namespace
{
    // A projection of one grey layer over the whole Earth, at 64 x 32.
    std::shared_ptr<ProjectionHandler> projectedOnce() { return test_ui::worldProjection(64, 32); }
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
        // The whole Earth, mapped from above a pole to 160 degrees from it.
        {"an automatic stereographic scale Y too fine", [](auto &p) { p.selected_proj = 2, p.auto_mode = p.auto_scale_mode = true, p.autoscale_y_m = 1e-30f; },
         "a map of height 1.27041e+38 pixels from the automatic scales: a side holds at most 2147483646 pixels, the scales must be larger"},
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

    auto typeAltitude = [&](const std::string &altitude) {
        test_ui::retype(ui, "Altitude", [&](const test_ui::TextHit &label) { return test_ui::leftOfLabel(label, look.scale); }, altitude);
    };

    test_ui::clickProject(ui, *view);
    std::shared_ptr<image::Image> previous = view->result_handler.getSourceImage();
    ASSERT_EQ(previous->width(), 64u);

    typeAltitude("1e30");
    ASSERT_FLOAT_EQ(view->projection_ui.tpers_alt, 1e30f);
    test_support::LogCapture log;
    test_ui::clickProject(ui, *view);
    EXPECT_EQ(log.count("Error projecting " + reason, slog::LOG_ERROR), 1) << log.all();
    EXPECT_EQ(view->result_handler.getSourceImage(), previous) << "the previous map stays";
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }
    ui.frames(2);
    EXPECT_TRUE(test_ui::scrollExplorerPanelTo(ui, "Failed"));
    const test_ui::Screenshot shot = ui.screenshot("projection_perspective_too_far_" + look.tag());
    // The notice and "Failed" on its red bar read, measured from the pixels.
    for (const char *words : {"Error projecting", "Failed"})
    {
        auto hit = ui.findText(words);
        ASSERT_TRUE(hit) << words;
        EXPECT_GE(test_ui::textContrast(shot, *hit), style::READABLE_CONTRAST) << words << " in " << shot.path;
    }

    typeAltitude("35786000");
    test_ui::clickProject(ui, *view);
    EXPECT_EQ(view->runFailure(), "");
    EXPECT_NE(view->result_handler.getSourceImage(), previous);
    EXPECT_FALSE(test_ui::scrollExplorerPanelTo(ui, "Failed"));
}

// Crop chosen on a map, then a width of 0 and Project: refused, the previous map stays. A
// selection dragged over it then was cropped from the previous map into a new panel, as if it
// were the refused run's. It is refused, saying why, and no panel is added; once a run
// succeeds the crop chosen before takes the new map. At scales 1 and 2, in both themes.
TEST_P(ProjectionRefusalWindow, ACropChosenBeforeARefusedRunTakesNothingFromThePreviousMap)
{
    test_ui::WithoutSavedSettings no_settings;
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const test_ui::Look look = GetParam();
    test_ui::SeenIn seen(look);
    std::shared_ptr<ProjectionHandler> view = projectedOnce();
    view->projection_ui.image_width = 256;
    view->projection_ui.image_height = 128;
    test_ui::ShownInExplorer shown_in_explorer(view);
    // The crops made go with the test, whatever ends it.
    struct CropsTakenOut
    {
        ~CropsTakenOut()
        {
            std::vector<std::pair<std::shared_ptr<handlers::Handler>, std::shared_ptr<handlers::Handler>>> crops;
            corvane::explorer_app->forEachInTree([&](const auto &parent, const auto &child) {
                if (child->getName().find(" Crop") != std::string::npos)
                    crops.emplace_back(parent, child);
            });
            for (auto &[parent, child] : crops)
                parent->delSubHandler(child, true);
            test_ui::UiHost::get().frames(2);
        }
    } crops_taken_out;

    // A selection over the middle of the map (the grey layer covers it all).
    auto dragOverTheMap = [&]() {
        const ImVec2 centre((250 * look.scale + 1000) / 2, 330);
        ui.moveMouse(centre.x - 60, centre.y - 30);
        ui.frames(1);
        ui.holdMouse(true);
        ui.frames(1);
        ui.moveMouse(centre.x + 60, centre.y + 30);
        ui.frames(2);
        ui.holdMouse(false);
        ui.frames(2);
    };

    test_ui::clickProject(ui, *view);
    ASSERT_EQ(view->runFailure(), "");
    const test_ui::HandOnAction &crop = test_ui::hand_on_actions[2];
    ASSERT_STREQ(crop.tooltip, "Crop");
    std::optional<ImVec2> at = test_ui::hover(ui, crop);
    ASSERT_TRUE(at) << "Crop in the menu bar";
    ui.clickAt(at->x, at->y);
    ui.frames(2);
    ASSERT_TRUE(view->result_handler.image_view.cropRequested);

    view->projection_ui.image_width = 0;
    test_ui::clickProject(ui, *view);
    ASSERT_NE(view->runFailure(), "");
    const size_t panels = corvane::explorer_app->countHandlers();
    {
        test_support::LogCapture log;
        dragOverTheMap();
        EXPECT_EQ(corvane::explorer_app->countHandlers(), panels) << "a crop of the previous map was handed on";
        EXPECT_EQ(log.count("Not cropped: the render failed (a map of width 0", slog::LOG_ERROR), 1) << log.all();
    }
    ui.screenshot("projection_crop_after_refusal_" + look.tag());

    view->projection_ui.image_width = 256;
    test_ui::clickProject(ui, *view);
    ASSERT_EQ(view->runFailure(), "");
    view->result_handler.image_view.cropRequested = true;
    dragOverTheMap();
    EXPECT_EQ(corvane::explorer_app->countHandlers(), panels + 1) << "a crop of the map that succeeded";
}

INSTANTIATE_TEST_SUITE_P(Looks, ProjectionRefusalWindow, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);
