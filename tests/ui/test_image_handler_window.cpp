// The image and projection views in the program's window: menu bar, side menu and image,
// the filter list after a run, the Filter Config popup, the hover read-out, and the composed
// map of the projection view.

#include "scoped_setting.h"
#include "test_window.h"
#include "ui_harness.h"
#include "without_saved_settings.h"

#include "main_ui.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include "db/db_handler.h"
#include "core/event_bus.h"
#include "explorer/tree_events.h"
#include "handlers/image/image_handler.h"
#include "handlers/projection/projection_handler.h"
#include "handlers/vector/vector_overlay.h"
#include "image/io/image_io.h"
#include "image/meta.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace corvane;
using nlohmann::json;

namespace
{    // The handler as the explorer lays it out: menu bar, the side menu on the left, the
    // contents on the right.
    std::unique_ptr<test_ui::TestWindow> showHandler(handlers::Handler &h, const std::string &title)
    {
        return std::make_unique<test_ui::TestWindow>(
            title, ImVec2(10, 30), ImVec2(960, 540),
            [&h]() {
                if (ImGui::BeginMenuBar())
                {
                    h.drawMenuBar();
                    ImGui::EndMenuBar();
                }
                ImGui::BeginChild("menu", ImVec2(300, 0), true);
                h.drawMenu();
                ImGui::EndChild();
                ImGui::SameLine();
                // In a group, as the explorer draws it: lines the contents begin start beside the menu.
                ImGui::BeginGroup();
                h.drawContents(ImGui::GetContentRegionAvail());
                ImGui::EndGroup();
            },
            ImGuiWindowFlags_MenuBar);
    }

    void waitIdle(test_ui::UiHost &ui, handlers::ProcessingHandler &h)
    {
        ASSERT_TRUE(ui.waitFor([&]() { return !h.is_processing; }, 2000));
        if (h.processing_thread.joinable())
            h.processing_thread.join();
        ui.frames(3);
    }
} // namespace

TEST(ImageHandlerWindow, ShowsTheImageItsFiltersAndTheReadout)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    image::Image img(8, 64, 48, 3);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++)
            img.set(0, x, y, 250), img.set(1, x, y, x * 3), img.set(2, x, y, 20);
    image::set_metadata_proj_cfg(img, {{"type", "equirec"}, {"offset_x", 10}, {"offset_y", 50}, {"scalar_x", 0.5}, {"scalar_y", -0.5}, {"width", 64}, {"height", 48}});
    auto h = std::make_shared<handlers::ImageHandler>(img, "window test");
    auto window = showHandler(*h, "image handler");
    ui.frames(4);

    test_ui::Screenshot shot = ui.screenshot("image_handler_view");
    EXPECT_TRUE(ui.findText("Filters"));
    EXPECT_TRUE(ui.findText("Image"));
    // The image fills the contents: its red rows are on screen, right of the side menu.
    const int reddish = shot.count(330, 80, 960, 560, [](test_ui::Rgba p) { return p.r > 230 && p.b < 50; });
    EXPECT_GT(reddish, 20000);

    // A chain run off the window's thread, then listed with its names.
    h->setConfig(json::parse(R"({"filters": [["invert", null], ["median_blur", null]]})"));
    h->asyncProcess();
    waitIdle(ui, *h);
    shot = ui.screenshot("image_handler_filtered");
    EXPECT_TRUE(ui.findText("Invert"));
    EXPECT_TRUE(ui.findText("Median Blur"));
    EXPECT_GT(shot.count(330, 80, 960, 560, [](test_ui::Rgba p) { return p.r < 25 && p.b > 225; }), 20000); // inverted

    // The row buttons: the first row's down arrow swaps the two entries, its eye disables
    // the entry; each starts a run.
    auto downs = ui.findAllText("\xef\x81\xa3");
    ASSERT_EQ(downs.size(), 2u);
    ui.clickAt(downs[0].centre().x, downs[0].centre().y);
    waitIdle(ui, *h);
    EXPECT_EQ(h->filter_chain[0].first, "median_blur");
    EXPECT_EQ(h->filter_chain[1].first, "invert");
    // The eye follows the down arrow as the down arrow follows the up arrow.
    auto ups = ui.findAllText("\xef\x81\xa2");
    downs = ui.findAllText("\xef\x81\xa3");
    ASSERT_EQ(ups.size(), 2u);
    ASSERT_EQ(downs.size(), 2u);
    const ImVec2 eye(2 * downs[1].centre().x - ups[1].centre().x, downs[1].centre().y);
    ui.clickAt(eye.x, eye.y);
    waitIdle(ui, *h);
    EXPECT_FALSE(h->filter_chain[1].second.enabled);
    shot = ui.screenshot("image_handler_disabled_filter");
    EXPECT_GT(shot.count(330, 80, 960, 560, [](test_ui::Rgba p) { return p.r > 230 && p.b < 50; }), 20000); // not inverted any more
    ui.clickAt(eye.x, eye.y);
    waitIdle(ui, *h);
    ASSERT_TRUE(h->filter_chain[1].second.enabled);

    // The hover read-out over the image.
    ui.moveMouse(640, 300);
    ui.frames(3);
    ui.screenshot("image_handler_hover");
    EXPECT_TRUE(ui.findText("Raw 1"));
    EXPECT_TRUE(ui.findText("Lat"));
    EXPECT_TRUE(ui.findText("Lon"));
    ui.moveMouse(-100, -100);

    // The Filter Config popup adds an entry on Apply, and runs the chain.
    auto editor = h->filter_registry.at("brightness_contrast").configMenuGetter();
    editor->filter_id = "brightness_contrast";
    h->filter_editor_index = -1;
    h->filter_editor = editor;
    ui.frames(3);
    ui.screenshot("image_handler_filter_config");
    EXPECT_TRUE(ui.findText("Brightness"));
    ASSERT_TRUE(ui.click("Apply"));
    ui.frames(2);
    waitIdle(ui, *h);
    ASSERT_EQ(h->filter_chain.size(), 3u);
    EXPECT_EQ(h->filter_chain[2].first, "brightness_contrast");
    EXPECT_FALSE(h->filter_editor);
    EXPECT_TRUE(ui.findText("Brightness/contrast"));
    // The view's textures go back through the deletion queue, which the next frames drain.
    window.reset();
    h.reset();
    ui.frames(2);
}

TEST(ImageHandlerWindow, ProjectionViewShowsTheComposedMap)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_ui::WithoutSavedSettings no_settings;
    auto owned = std::make_unique<handlers::ProjectionHandler>();
    handlers::ProjectionHandler &view = *owned;
    image::Image a(8, 100, 60, 3), b(8, 100, 60, 3);
    a.fill(200);
    for (size_t i = 0; i < b.width() * b.height(); i++)
        b.set(2, i, 220);
    image::set_metadata_proj_cfg(a, {{"type", "equirec"}, {"offset_x", -20}, {"offset_y", 60}, {"scalar_x", 0.4}, {"scalar_y", -0.4}, {"width", 100}, {"height", 60}});
    image::set_metadata_proj_cfg(b, {{"type", "equirec"}, {"offset_x", 0}, {"offset_y", 45}, {"scalar_x", 0.4}, {"scalar_y", -0.4}, {"width", 100}, {"height", 60}});
    view.addSubHandler(std::make_shared<handlers::ImageHandler>(a, "a"));
    view.addSubHandler(std::make_shared<handlers::ImageHandler>(b, "b"));
    view.addSubHandler(handlers::makeLatLonGridLayer(), true);
    view.projection_ui.selected_proj = 2;
    view.projection_ui.auto_mode = true;
    view.projection_ui.image_width = 800, view.projection_ui.image_height = 600;
    auto window = showHandler(view, "projection view");
    ui.frames(2);
    ASSERT_TRUE(ui.click("Project"));
    ui.frames(1);
    // A second press while the run goes on must not hold up the window.
    view.project_requested = true;
    ui.frames(2);
    waitIdle(ui, view);
    ASSERT_TRUE(ui.waitFor([&]() { return view.result_handler.getSourceImage()->size() > 0; }, 600));
    ui.frames(4);
    test_ui::Screenshot shot = ui.screenshot("projection_view");
    EXPECT_TRUE(ui.findText("Projection"));
    EXPECT_GT(shot.count(330, 80, 960, 560, [](test_ui::Rgba p) { return p.r > 180 && p.g > 180 && p.b > 180 && p.r < 215; }), 2000); // layer a
    EXPECT_GT(shot.count(330, 80, 960, 560, [](test_ui::Rgba p) { return p.r < 30 && p.g < 30 && p.b > 200; }), 1000); // layer b
    window.reset();
    owned.reset();
    ui.frames(2);
}

TEST(ImageHandlerWindow, MenuBarAddsFiltersAndLayersToProjections)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_ui::WithoutSavedSettings no_settings;
    image::Image img(8, 64, 48, 3);
    img.fill(90);
    image::set_metadata_proj_cfg(img, {{"type", "equirec"}, {"offset_x", 10}, {"offset_y", 50}, {"scalar_x", 0.5}, {"scalar_y", -0.5}, {"width", 64}, {"height", 48}});
    auto h = std::make_shared<handlers::ImageHandler>(img, "menu test");
    auto window = showHandler(*h, "image handler menus");
    ui.frames(3);
    const std::string flask = "\xef\x83\x83"; // the Filters sub-menu
    auto openFilters = [&]() {
        auto hit = ui.findText(flask);
        ASSERT_TRUE(hit);
        ui.clickAt(hit->centre().x, hit->centre().y);
        ui.frames(2);
    };

    // A filter without parameters is appended with null parameters and run at once.
    openFilters();
    ui.screenshot("image_handler_filters_menu");
    ASSERT_TRUE(ui.click("Normalize"));
    waitIdle(ui, *h);
    ASSERT_EQ(h->filter_chain.size(), 1u);
    EXPECT_EQ(h->filter_chain[0].first, "normalize");
    EXPECT_TRUE(h->filter_chain[0].second.params.is_null());
    // One with parameters opens the editor; Cancel adds nothing.
    openFilters();
    ASSERT_TRUE(ui.click("Equalize"));
    ui.frames(2);
    EXPECT_TRUE(ui.findText("Per Channel"));
    ASSERT_TRUE(ui.click("Cancel"));
    ui.frames(2);
    EXPECT_FALSE(h->filter_editor);
    EXPECT_EQ(h->filter_chain.size(), 1u);

    // "Add to projection" lists the explorer's projection views by name and number; the
    // second gets a copy of the image at the front of its layers.
    auto first = std::make_shared<handlers::ProjectionHandler>(), second = std::make_shared<handlers::ProjectionHandler>();
    second->addSubHandler(handlers::makeLatLonGridLayer());
    const uint64_t answer = eventBus->register_handler<explorer::GetAllOfTypeEvent>([&](const explorer::GetAllOfTypeEvent &e) {
        if (e.type == "projection_handler")
            e.handlers.insert(e.handlers.end(), {first, second});
    });
    auto flask_hit = ui.findText(flask);
    ASSERT_TRUE(flask_hit);
    std::optional<test_ui::TextHit> add_item; // the globe just left of the Filters sub-menu
    for (auto &hit : ui.findAllText("\xef\x82\xac"))
        if (hit.centre().y > flask_hit->min.y && hit.centre().y < flask_hit->max.y && hit.centre().x < flask_hit->min.x)
            add_item = hit;
    ASSERT_TRUE(add_item);
    ui.clickAt(add_item->centre().x, add_item->centre().y);
    ui.frames(2);
    ui.screenshot("image_handler_add_to_projection");
    EXPECT_TRUE(ui.findText("Projection (1)"));
    ASSERT_TRUE(ui.click("Projection (2)"));
    ui.frames(2);
    eventBus->unregister_handler(answer);
    auto layers = second->getAllSubHandlers();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0]->getID(), "image_handler");
    EXPECT_EQ(layers[0]->getName(), "menu test");
    EXPECT_TRUE(first->getAllSubHandlers().empty());

    // The Image section: a georeferenced image offers the correction; a rotation runs at once.
    ASSERT_TRUE(ui.click("Image"));
    ui.frames(2);
    EXPECT_TRUE(ui.findText("Geo Correct"));
    ASSERT_TRUE(ui.click("Rotate 90°"));
    waitIdle(ui, *h);
    EXPECT_EQ(h->rotation, 90);
    EXPECT_EQ(h->getProcessedImage()->width(), 48u);

    // A rotated image cannot be added to a projection: the item is there but disabled.
    ui.clickAt(add_item->centre().x, add_item->centre().y);
    ui.frames(2);
    EXPECT_FALSE(ui.findText("New Projection"));
    ui.moveMouse(-100, -100);
    window.reset();
    h.reset();
    ui.frames(2);
}

class ImageHandlerWindowScales : public ::testing::TestWithParam<float>
{
protected:
    std::string tag() const { return "_scale_" + std::to_string((int)std::lround(GetParam() * 100)); }
};

// The read-out follows the pointer over the image itself: where another window lies over the
// image, or while a drop-down's list is open, the pointer is on them and the image says nothing.
TEST_P(ImageHandlerWindowScales, NoReadoutWhereAWindowOrAnOpenListIsOverTheImage)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_ui::ScopedScale scaled(GetParam());
    image::Image img(8, 64, 48, 3);
    img.fill(120);
    image::set_metadata_proj_cfg(img, {{"type", "equirec"}, {"offset_x", 10}, {"offset_y", 50}, {"scalar_x", 0.5}, {"scalar_y", -0.5}, {"width", 64}, {"height", 48}});
    auto h = std::make_shared<handlers::ImageHandler>(img, "covered");
    auto window = showHandler(*h, "image under a window");
    ui.frames(3);
    int choice = 0;
    test_ui::TestWindow over("Over the image", ImVec2(520, 200), ImVec2(260, 200),
                             [&]() { ImGui::Combo("##overlist", &choice, "First\0Second\0Third\0Fourth\0Fifth\0"); });
    ui.frames(3);

    // Beside the covering window the image answers: the read-out can be seen at all.
    ui.moveMouse(400, 300);
    ui.frames(3);
    EXPECT_TRUE(ui.findText("Raw 1"));
    ui.screenshot("image_readout_beside_window" + tag());

    // Over the window that lies on the image: no read-out.
    ui.moveMouse(640, 300);
    ui.frames(3);
    EXPECT_FALSE(ui.findText("Raw 1"));
    EXPECT_FALSE(ui.findText("Lat"));
    ui.screenshot("image_readout_under_window" + tag());

    // The drop-down's list open, the pointer back over the image: still none, over the list
    // or beside it.
    auto first = ui.findText("First");
    ASSERT_TRUE(first);
    ui.clickAt(first->centre().x, first->centre().y);
    ui.frames(2);
    auto fifth = ui.findText("Fifth");
    ASSERT_TRUE(fifth) << "the list is open";
    for (ImVec2 at : {ImVec2(400, 300), ImVec2(fifth->centre().x, fifth->centre().y)})
    {
        ui.moveMouse(at.x, at.y);
        ui.frames(3);
        EXPECT_FALSE(ui.findText("Raw 1")) << at.x << "," << at.y;
    }
    ui.screenshot("image_readout_list_open" + tag());
    ui.clickAt(fifth->centre().x, fifth->centre().y);
    ui.frames(2);
    EXPECT_EQ(choice, 4);
    ui.moveMouse(-100, -100);
    window.reset();
    h.reset();
    ui.frames(2);
}

// A slider of another window pressed and dragged out over the image keeps the pointer: the
// image gives no read-out under the drag, and gives it again once the slider is let go.
TEST_P(ImageHandlerWindowScales, NoReadoutWhileASliderOfAnotherWindowIsDraggedOverTheImage)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_ui::ScopedScale scaled(GetParam());
    image::Image img(8, 64, 48, 3);
    img.fill(120);
    auto h = std::make_shared<handlers::ImageHandler>(img, "dragged over");
    auto window = showHandler(*h, "image under a drag");
    ui.frames(3);
    float value = 0.5f;
    test_ui::TestWindow over("Slider over the image", ImVec2(520, 380), ImVec2(300, 150), [&]() { ImGui::SliderFloat("##overslider", &value, 0, 1); });
    ui.frames(3);
    auto knob = ui.findAllText("0.500");
    ASSERT_FALSE(knob.empty());
    const ImVec2 at = knob.back().centre();
    ui.moveMouse(at.x, at.y);
    ui.frames(1);
    ui.holdMouse(true);
    ui.frames(2);
    ui.moveMouse(400, 300);
    ui.frames(3);
    EXPECT_NE(value, 0.5f) << "the slider follows the drag";
    EXPECT_FALSE(ui.findText("Raw 1"));
    ui.screenshot("image_readout_slider_dragged_over" + tag());
    ui.holdMouse(false);
    ui.frames(3);
    EXPECT_TRUE(ui.findText("Raw 1")) << "the slider let go, the image answers again";
    ui.moveMouse(-100, -100);
    window.reset();
    h.reset();
    ui.frames(2);
}

namespace
{
    // Clicks "Project" in the side menu of the projection shown in the window `title`, the menu
    // scrolled until the button shows (at scale 2 it lies below the window).
    bool clickProject(test_ui::UiHost &ui, const std::string &title)
    {
        ImGuiWindow *menu = nullptr;
        for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).rfind(title + "/menu", 0) == 0)
                menu = w;
        if (menu == nullptr)
            return false;
        for (float y = 0; y <= menu->ScrollMax.y + 50; y += 50)
        {
            auto button = ui.findText("Project");
            if (button && button->max.y < menu->Pos.y + menu->Size.y - 10)
                break;
            ImGui::SetScrollY(menu, y);
            ui.frames(2);
        }
        return ui.click("Project");
    }
} // namespace

// A run that fails (only a vector layer: nothing describes the map) leaves the last map in
// view: the bar below "Project" says the run failed and the view names that map the previous
// one, rather than a map that looks like the run's result.
TEST_P(ImageHandlerWindowScales, AFailedProjectionIsNotShownAsFinished)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_ui::ScopedScale scaled(GetParam());
    test_ui::WithoutSavedSettings no_settings;
    auto view = std::make_unique<handlers::ProjectionHandler>();
    image::Image previous(8, 64, 32, 4);
    previous.fill(200);
    view->result_handler.setImage(previous);
    view->addSubHandler(handlers::makeLatLonGridLayer());
    auto window = showHandler(*view, "failing projection");
    ui.frames(2);
    test_support::LogCapture log;
    ASSERT_TRUE(clickProject(ui, "failing projection"));
    waitIdle(ui, *view);
    EXPECT_EQ(log.count("Error projecting ", slog::LOG_ERROR), 1) << log.all();
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }
    ui.frames(2);
    ui.screenshot("projection_failed" + tag());
    EXPECT_TRUE(ui.findText("Failed"));
    auto below = ui.findText("Below is the previous image.");
    ASSERT_TRUE(below);
    EXPECT_LT(below->max.y, 30 + 540) << "inside the window, above the map";
    EXPECT_EQ(view->result_handler.getSourceImage()->width(), 64u) << "the last map stays";
    window.reset();
    view.reset();
    ui.frames(2);
}

// "Project" with no image layer says what is missing rather than nothing.
TEST_P(ImageHandlerWindowScales, ProjectWithNoImageLayerSaysWhatIsMissing)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_ui::ScopedScale scaled(GetParam());
    test_ui::WithoutSavedSettings no_settings;
    auto view = std::make_unique<handlers::ProjectionHandler>();
    auto window = showHandler(*view, "empty projection");
    ui.frames(2);
    test_support::LogCapture log;
    ASSERT_TRUE(clickProject(ui, "empty projection"));
    waitIdle(ui, *view);
    const std::string missing = "Nothing to project: add an image to this projection first, with \"Add to projection\" in the image's menu bar";
    EXPECT_EQ(log.count(missing, slog::LOG_WARN), 1) << log.all();
    EXPECT_EQ(corvane::status_logger_sink->get_last_message(), missing);
    ui.screenshot("projection_nothing_to_project" + tag());
    window.reset();
    view.reset();
    ui.frames(2);
}

// An image the program saved itself as a PNG without a georeference: an overlay chosen for it
// is refused, saying that the image has no map projection, and no layer that could never be
// drawn is left in its tree. An image with a map projection takes it; one whose layers came
// before its projection went says why they are not drawn.
TEST_P(ImageHandlerWindowScales, AnOverlayOnAnImageWithoutAMapProjectionIsRefusedSayingSo)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_ui::ScopedScale scaled(GetParam());
    test_ui::WithoutSavedSettings no_settings;
    test_support::TempDir dir;
    image::Image made(8, 64, 48, 3);
    made.fill(120);
    ASSERT_TRUE(image::save_img(made, dir.file("saved.png")));
    image::Image saved;
    image::load_img(saved, dir.file("saved.png"));
    ASSERT_EQ(saved.width(), 64u);
    ASSERT_FALSE(image::has_metadata_proj_cfg(saved));
    auto h = std::make_shared<handlers::ImageHandler>(saved, "saved.png");
    auto window = showHandler(*h, "image without projection");
    ui.frames(3);
    const std::string no_projection = "The image has no map projection: overlays are drawn only on images that have one";

    {
        test_support::LogCapture log;
        auto overlay_menu = ui.findText("\xef\x89\xb8"); // U+E53E, drawn with the icon font's map
        ASSERT_TRUE(overlay_menu);
        ui.clickAt(overlay_menu->centre().x, overlay_menu->centre().y);
        ui.frames(2);
        ASSERT_TRUE(ui.click("Lat/Lon Grid"));
        ui.frames(2);
        waitIdle(ui, *h);
        ui.screenshot("overlay_refused_no_projection" + tag());
        EXPECT_TRUE(h->getAllSubHandlers().empty()) << "a layer left in the tree";
        EXPECT_EQ(log.count("Could not add the overlay : " + no_projection, slog::LOG_ERROR), 1) << log.all();
        EXPECT_FALSE(log.contains("Invalid forward projection type!")) << log.all();
        EXPECT_EQ(corvane::status_logger_sink->get_last_message(), "Could not add the overlay : " + no_projection);
    }

    // A layer already there when the image lost its projection (an owner's new image): the run
    // says why it is not drawn.
    {
        image::Image mapped = made;
        image::set_metadata_proj_cfg(mapped, {{"type", "equirec"}, {"offset_x", 10}, {"offset_y", 50}, {"scalar_x", 0.5}, {"scalar_y", -0.5}, {"width", 64}, {"height", 48}});
        auto georeferenced = std::make_shared<handlers::ImageHandler>(mapped, "mapped.png");
        auto grid = handlers::makeLatLonGridLayer();
        EXPECT_EQ(georeferenced->cannotTake(*grid), "");
        EXPECT_EQ(h->cannotTake(*grid), no_projection);
        EXPECT_EQ(handlers::ImageHandler().cannotTake(*grid), "") << "an image still to come takes it";
        EXPECT_EQ(h->cannotTake(*georeferenced), "") << "only map layers are refused";

        test_support::LogCapture log;
        h->addSubHandler(grid);
        h->asyncProcess();
        waitIdle(ui, *h);
        EXPECT_EQ(log.count("Error drawing overlays! " + no_projection, slog::LOG_ERROR), 1) << log.all();
        EXPECT_FALSE(log.contains("Invalid forward projection type!")) << log.all();
    }
    window.reset();
    h.reset();
    ui.frames(2);
}

INSTANTIATE_TEST_SUITE_P(Scales, ImageHandlerWindowScales, ::testing::Values(1.0f, 2.0f));
