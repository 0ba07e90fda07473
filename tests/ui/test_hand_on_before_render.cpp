// A panel whose image is still empty (a projection before its first Project, a product before
// its first render ends, a map that is not drawn yet) hands nothing on: Save, Image To
// Handler, Crop and Add to projection wait, greyed and saying why on hover, until a render
// gives an image. Save had opened the file dialog and then failed with "the image has no
// samples", and Image To Handler had added an empty "Unknown Image" without a word.

#include "support/log_capture.h"
#include "hand_on_actions.h"
#include "looks.h"
#include "products/products_fixture.h"
#include "projection_panel.h"
#include "ui_harness.h"
#include "without_saved_settings.h"

#include "explorer/explorer.h"
#include "handlers/image/image_handler.h"
#include "handlers/product/image_product_handler.h"
#include "handlers/product/punctiform_product_handler.h"
#include "handlers/projection/projection_handler.h"
#include "image/image.h"
#include "products/product.h"
#include "widgets/file_select.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace corvane;
using handlers::ImageHandler;
using handlers::ProjectionHandler;

namespace
{
    image::Image greyImage()
    {
        image::Image img(8, 16, 8, 3);
        img.fill(120);
        return img;
    }
} // namespace

// What each panel's hand-on actions wait for, through its life: nothing to wait for only
// while it holds the image of a render that succeeded.
TEST(HandOnBeforeRender, ActionsWaitUntilARenderGivesAnImage)
{
    test_ui::WithoutSavedSettings no_settings;
    products_test::ScopedResources resources;
    products_test::ScopedSettings settings;
    products_test::RegisteredTypes types;
    const std::string none_yet = test_ui::waits_for_an_image, previous = test_ui::waits_for_a_render;
    struct Case
    {
        const char *name;
        std::function<std::string()> waits_for;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"an image panel made empty", [] { return ImageHandler().handOnWait(); }, none_yet},
        {"an image panel given an image",
         [] {
             image::Image img = greyImage();
             return ImageHandler(img).handOnWait();
         },
         ""},
        {"an image panel whose last render failed, with the previous image",
         [] {
             image::Image img = greyImage();
             ImageHandler h(img);
             h.render_failure.set("Error compositing %s", "no channel ch9");
             return h.handOnWait();
         },
         previous},
        {"an image panel whose first render failed", [] {
             ImageHandler h;
             h.render_failure.set("Error compositing %s", "no channel ch9");
             return h.handOnWait();
         },
         none_yet},
        {"a projection before its first run", [] { return test_ui::worldProjection(64, 32)->result_handler.handOnWait(); }, none_yet},
        {"a projection after its first run",
         [] {
             auto view = test_ui::worldProjection(64, 32);
             view->do_process();
             return view->runFailure() + view->result_handler.handOnWait();
         },
         ""},
        {"a projection run without an image layer (an empty map)",
         [] {
             ProjectionHandler view;
             view.do_process();
             return view.result_handler.handOnWait();
         },
         none_yet},
        {"a product before its first render",
         [] {
             handlers::ImageProductHandler product(products::loadProduct(products_test::fixture("pass/imager/product.cbor")), false);
             return product.image_handler->handOnWait();
         },
         none_yet},
        {"a product after its first render",
         [] {
             handlers::ImageProductHandler product(products::loadProduct(products_test::fixture("pass/imager/product.cbor")), false);
             product.do_process();
             return product.renderFailure() + product.image_handler->handOnWait();
         },
         ""},
        {"a dot map chosen, not drawn yet",
         [] {
             handlers::PunctiformProductHandler points(products::loadProduct(products_test::fixture("pass/points/product.cbor")), false);
             points.setConfig({{"mode", "dotmap"}, {"channel", "temp"}});
             return points.image_handler.handOnWait();
         },
         none_yet},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.waits_for(), c.expected) << c.name;
}

// The save dialog itself refuses an image without samples before it asks for a name: a user
// who chose one learnt only then that nothing could be written ("see the log above", where
// nothing was).
TEST(HandOnBeforeRender, TheSaveDialogIsNotOpenedForAnImageWithoutSamples)
{
    test_ui::SaveDialogCounted dialog;
    image::Image empty;
    std::string format = "png";
    try
    {
        save_image_dialog("empty", "/tmp", "Save Image", &empty, &format);
        ADD_FAILURE() << "saved an image without samples";
    }
    catch (std::exception &e)
    {
        const std::string said = e.what();
        EXPECT_NE(said.find("the image has no samples: there is nothing to save"), std::string::npos) << said;
        EXPECT_EQ(said.find("see the log above"), std::string::npos) << said;
    }
    EXPECT_EQ(dialog.times(), 0);
}

// A projection added and selected before Project: Save and Image To Handler (and Crop) are
// greyed, say on hover that they wait for a render that gives an image, and a click does
// nothing (no dialog, no empty "Unknown Image" panel). Once Project has made the map they are
// offered. At scales 1 and 2, in both themes.
class HandOnBeforeRenderWindow : public ::testing::TestWithParam<test_ui::Look>
{
};

TEST_P(HandOnBeforeRenderWindow, SaveAndImageToHandlerWaitForAProjectionsFirstMap)
{
    test_ui::WithoutSavedSettings no_settings;
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const test_ui::Look look = GetParam();
    const std::string tag = look.tag();
    test_ui::SeenIn seen(look);
    test_ui::SaveDialogCounted save_dialog;
    std::shared_ptr<ProjectionHandler> view = test_ui::worldProjection(64, 32);
    test_ui::ShownInExplorer shown_in_explorer(view);
    // Whatever the clicks added goes with the test.
    struct CopiesTakenOut
    {
        ~CopiesTakenOut()
        {
            std::vector<std::pair<std::shared_ptr<handlers::Handler>, std::shared_ptr<handlers::Handler>>> copies;
            explorer_app->forEachInTree([&](const auto &parent, const auto &child) {
                if (child->getID() == "image_handler" && (child->getName() == "Unknown Image" || child->getName() == "Projection Image"))
                    copies.emplace_back(parent, child);
            });
            for (auto &[parent, child] : copies)
                parent->delSubHandler(child, true);
            test_ui::UiHost::get().frames(2);
        }
    } copies_taken_out;
    const size_t panels = explorer_app->countHandlers();
    ui.screenshot("projection_before_render_" + tag);

    for (const test_ui::HandOnAction &action : {test_ui::hand_on_actions[0], test_ui::hand_on_actions[1], test_ui::hand_on_actions[2]})
    {
        SCOPED_TRACE(action.tooltip);
        std::optional<ImVec2> at = test_ui::hoverWaiting(ui, action, look.scale, test_ui::waits_for_an_image);
        if (!at)
            continue;
        if (action.tooltip != std::string("Crop"))
            ui.screenshot(std::string("projection_before_render_") + (action.tooltip[0] == 'S' ? "save" : "to_handler") + "_waits_" + tag);
        ui.clickAt(at->x, at->y);
        ui.frames(2);
    }
    ui.moveMouse(990, 590);
    EXPECT_EQ(save_dialog.times(), 0) << "Save opened its dialog for no image";
    EXPECT_FALSE(view->result_handler.saving);
    EXPECT_FALSE(view->result_handler.image_view.cropRequested);
    EXPECT_EQ(explorer_app->countHandlers(), panels) << "an empty image was handed on as a panel";

    // The map made, Save is offered and opens its dialog.
    test_ui::clickProject(ui, *view);
    ASSERT_EQ(view->runFailure(), "");
    std::optional<ImVec2> save = test_ui::hover(ui, test_ui::hand_on_actions[0]);
    ASSERT_TRUE(save);
    const std::string shown = test_ui::shownText(ui);
    EXPECT_NE(shown.find("Save Image"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(test_ui::waits_for_an_image), std::string::npos) << shown;
    ui.screenshot("projection_rendered_save_offered_" + tag);
    ui.clickAt(save->x, save->y);
    EXPECT_TRUE(ui.waitFor([&]() { return save_dialog.times() == 1 && !view->result_handler.saving; }, 3000));
    ui.moveMouse(990, 590);
}

INSTANTIATE_TEST_SUITE_P(Looks, HandOnBeforeRenderWindow, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);
