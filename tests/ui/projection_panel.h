#pragma once

// A projection panel to drive in the window tests: a layer of the whole world, Project clicked
// and a field typed into as a user does.

#include "support/log_capture.h"
#include "scrolled_into_view.h"
#include "ui_harness.h"
#include "ui_harness_input.h"

#include "handlers/image/image_handler.h"
#include "handlers/projection/projection_handler.h"
#include "image/meta.h"

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

namespace test_ui
{
    // One grey image of the whole world, in the equirectangular projection: a layer every
    // map can be made from.
    inline std::shared_ptr<corvane::handlers::ImageHandler> worldLayer()
    {
        corvane::image::Image layer(8, 16, 8, 3);
        layer.fill(200);
        corvane::image::set_metadata_proj_cfg(layer, {{"type", "equirec"}, {"offset_x", -180}, {"offset_y", 90}, {"scalar_x", 22.5}, {"scalar_y", -22.5}, {"width", 16}, {"height", 8}});
        return std::make_shared<corvane::handlers::ImageHandler>(layer, "layer");
    }

    // A projection panel making a `width` x `height` map of worldLayer().
    inline std::shared_ptr<corvane::handlers::ProjectionHandler> worldProjection(int width, int height)
    {
        auto view = std::make_shared<corvane::handlers::ProjectionHandler>();
        view->addSubHandler(worldLayer());
        view->projection_ui.image_width = width;
        view->projection_ui.image_height = height;
        return view;
    }

    // Project clicked as a user does; back once the run has ended, with a new map or with its
    // error logged.
    inline void clickProject(UiHost &ui, corvane::handlers::ProjectionHandler &view)
    {
        test_support::LogCapture log;
        std::shared_ptr<corvane::image::Image> before = view.result_handler.getSourceImage();
        EXPECT_TRUE(scrollExplorerPanelTo(ui, "Project"));
        EXPECT_TRUE(ui.click("Project"));
        EXPECT_TRUE(ui.waitFor([&]() { return !view.is_processing && (view.result_handler.getSourceImage() != before || log.count("Error projecting") > 0); }, 3000));
        ui.frames(2);
    }

    // Types `text` into a field of the panel as a user does: the field's label scrolled into
    // view, a click where `field` puts the field from its label, what it holds selected and
    // typed over, then Enter.
    inline void retype(UiHost &ui, const std::string &label_text, const std::function<ImVec2(const TextHit &label)> &field, const std::string &text)
    {
        ASSERT_TRUE(scrollExplorerPanelTo(ui, label_text));
        auto label = ui.findText(label_text);
        ASSERT_TRUE(label);
        const ImVec2 at = field(*label);
        ui.clickAt(at.x, at.y);
        selectAll(ui);
        typeText(ui, text);
        pressKey(ui, ImGuiKey_Enter);
    }

    // The field just left of its label, where the panel's number fields stand.
    inline ImVec2 leftOfLabel(const TextHit &label, float scale) { return ImVec2(label.min.x - 40 * scale, label.centre().y); }
} // namespace test_ui
