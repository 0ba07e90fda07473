// The image product panel: composites and calibrated channels against numpy at known pixels,
// the read-out under the mouse, saving under the output-name rules, the menus' choices, the
// tasked button and sub-handlers, and the punctiform panel's empty map.

#include "handlers/product/image_product_handler.h"
#include "handlers/product/punctiform_product_handler.h"
#include "handlers/product/tasked_button.h"
#include "explorer/explorer.h"
#include "hand_on_actions.h"
#include "looks.h"
#include "main_ui.h"
#include "core/config.h"
#include "products/products_fixture.h"
#include "core/resources.h"
#include "image/io/image_io.h"
#include "products/punctiform_product.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "scoped_setting.h"
#include "test_window.h"
#include "ui_harness.h"
#include "widgets/style.h"
#include "window_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using corvane::handlers::ImageProductHandler;

namespace
{

    // The products fixture's instrument presets as the resources, the shipped image settings
    // with output into `output_dir`, while the object lives.
    struct ProductEnvironment
    {
        products_test::ScopedResources resources;
        products_test::ScopedSettings settings;
        explicit ProductEnvironment(const std::string &output_dir = "") : settings(output_dir) {}
    };

    std::shared_ptr<ImageProductHandler> imagerHandler()
    {
        corvane::products::registerProducts();
        auto product = corvane::products::loadProduct(products_test::fixture("pass/imager/product.cbor"));
        return std::make_shared<ImageProductHandler>(product, false);
    }

    struct NumpyPixel
    {
        int count;
        double temperature;
        int level;
    };

    // numpy's count, brightness temperature and calibrated level of channel 1 at each position.
    std::vector<NumpyPixel> numpyChannel1(double min, double max, const std::vector<std::pair<int, int>> &positions)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(TESSARY_TEST_DATA_DIR) + "/ui/product_pixels.py",
                                         products_test::fixture("pass/imager/ch1.png"), "925.93", std::to_string(min), std::to_string(max)};
        for (auto &[x, y] : positions)
            argv.push_back(std::to_string(x) + "," + std::to_string(y));
        test_support::ProgramResult r = test_support::runProgram(argv);
        EXPECT_EQ(r.status, 0) << r.output;
        std::istringstream in(r.output);
        std::vector<NumpyPixel> out;
        NumpyPixel p;
        while (in >> p.count >> p.temperature >> p.level)
            out.push_back(p);
        return out;
    }

    const std::vector<std::pair<int, int>> known_positions = {{0, 0}, {10, 5}, {31, 20}, {63, 47}, {40, 33}};
} // namespace

TEST(ImageProductPanel, ACompositeAndACalibratedChannelGiveThePixelsNumpyComputes)
{
    ProductEnvironment env;
    auto handler = imagerHandler();
    ASSERT_EQ(handler->getConfig()["channel"], "2") << "the instrument's default applied";

    // The "RGB 123" preset's formula, rendered by numpy into the fixture.
    handler->setConfig({{"expression", "ch1, ch2, ch3"}, {"name", "RGB 123"}});
    handler->do_process();
    EXPECT_FLOAT_EQ(handler->progress, 1.0f) << "the composite's bar ends full";
    std::shared_ptr<corvane::image::Image> rgb = handler->image_handler->getSourceImage();
    const std::vector<uint16_t> expected = products_test::expectedPlanes("RGB_123");
    ASSERT_EQ(rgb->size(), expected.size());
    for (auto &[x, y] : known_positions)
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(rgb->get(c, x, y), expected[(size_t)c * 64 * 48 + (size_t)y * 64 + x], 1) << x << "," << y << " plane " << c;

    // Channel 1 calibrated into brightness temperature over 400..10000 K.
    handler->setConfig({{"channel", "1"}, {"channel_calibrated", true}, {"calibration_ranges", {{"1", {{"min", 400}, {"max", 10000}, {"unit", "brightness_temperature"}}}}}});
    handler->selectChannel(0);
    handler->current_unit = "brightness_temperature";
    handler->channel_calibrated = true;
    handler->progress = 0;
    handler->do_process();
    EXPECT_FLOAT_EQ(handler->progress, 1.0f) << "the calibrated channel's bar ends full";
    std::shared_ptr<corvane::image::Image> calibrated = handler->image_handler->getSourceImage();
    ASSERT_EQ(calibrated->width(), 64u);
    const std::vector<NumpyPixel> reference = numpyChannel1(400, 10000, known_positions);
    ASSERT_EQ(reference.size(), known_positions.size());
    for (size_t i = 0; i < known_positions.size(); i++)
    {
        auto [x, y] = known_positions[i];
        EXPECT_NEAR(calibrated->get(0, x, y), reference[i].level, 2) << x << "," << y;
    }
}

TEST(ImageProductPanel, TheReadOutGivesTheCountAndItsUnitsAndNothingOutsideTheChannel)
{
    ProductEnvironment env;
    test_ui::BareContext ctx;
    auto handler = imagerHandler();
    handler->selectChannel(0);
    const std::vector<NumpyPixel> reference = numpyChannel1(0, 1, known_positions);
    for (size_t i = 0; i < known_positions.size(); i++)
    {
        auto [x, y] = known_positions[i];
        std::vector<std::string> lines = handler->readoutLines(x, y);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Count : " + std::to_string(reference[i].count));
        // Without a calibration section the calibrated value is the count; each reachable unit
        // follows: the radiance itself and its brightness temperature.
        bool radiance = false, temperature = false;
        for (const std::string &line : lines)
        {
            double value = 0;
            if (sscanf(line.c_str(), "Emissive Radiance : %lf", &value) == 1)
            {
                radiance = true;
                EXPECT_DOUBLE_EQ(value, reference[i].count);
            }
            char units[16] = {0};
            if (sscanf(line.c_str(), "Brightness Temperature : %lf %15s", &value, units) == 2 && std::string(units) == "°C")
                EXPECT_NEAR(value + 273.15, reference[i].temperature, reference[i].temperature * 1e-5);
            else if (sscanf(line.c_str(), "Brightness Temperature : %lf", &value) == 1)
            {
                temperature = true;
                EXPECT_NEAR(value, reference[i].temperature, reference[i].temperature * 1e-5);
            }
        }
        EXPECT_TRUE(radiance && temperature) << ::testing::PrintToString(lines);
    }
    // Outside the channel (the view may be larger after filters) nothing is read.
    EXPECT_TRUE(handler->readoutLines(64, 0).empty());
    EXPECT_TRUE(handler->readoutLines(-1, 3).empty());
    EXPECT_TRUE(handler->readoutLines(0, 48).empty());
    // Nor in expression mode.
    handler->channel_number = -1;
    EXPECT_TRUE(handler->readoutLines(1, 1).empty());
}

TEST(ImageProductPanel, TheRawChannelCarriesTheProductsProjectionToTheView)
{
    ProductEnvironment env;
    auto handler = imagerHandler();
    handler->selectChannel(0);
    handler->do_process();
    ASSERT_TRUE(handler->image_handler->has_projection);
    // The fixture's equirectangular grid: 0.25° per pixel from 10° W, 50° N.
    for (auto &[x, y] : known_positions)
    {
        geodetic::geodetic_coords_t position;
        ASSERT_FALSE(handler->image_handler->projection.inverse(x, y, position, nullptr, false)) << "true means it failed";
        EXPECT_NEAR(position.lon, -10.0 + 0.25 * x, 1e-6);
        EXPECT_NEAR(position.lat, 50.0 - 0.25 * y, 1e-6);
    }
}

TEST(ImageProductPanel, SavingWritesTheNameTheTemplateGivesAndAnEmptyMapIsNotWritten)
{
    test_support::TempDir out;
    ProductEnvironment env(out.path);
    auto handler = imagerHandler();
    handler->setConfig({{"expression", "ch1, ch2, ch3"}, {"name", "RGB 123"}});
    handler->do_process();
    EXPECT_FLOAT_EQ(handler->progress, 1.0f) << "the composite's bar ends full";
    ASSERT_TRUE(handler->saveResult(out.path));
    EXPECT_TRUE(std::filesystem::exists(out.path + "/2023-11-14_221320_testimager_RGB_123.png"));
    corvane::image::Image back;
    corvane::image::load_png(back, out.path + "/2023-11-14_221320_testimager_RGB_123.png");
    EXPECT_EQ(back.width(), 64u);
    EXPECT_EQ(back.channels(), 3);

    // A raw channel resets the name's content to "Image".
    handler->selectChannel(3);
    handler->do_process();
    ASSERT_TRUE(handler->saveResult(out.path));
    EXPECT_TRUE(std::filesystem::exists(out.path + "/2023-11-14_221320_testimager_Image.png"));

    // A punctiform map that was never rendered is not written.
    corvane::products::registerProducts();
    auto points = corvane::products::loadProduct(products_test::fixture("pass/points/product.cbor"));
    corvane::handlers::PunctiformProductHandler map(points, false);
    map.setConfig({{"mode", "fillmap"}});
    test_support::TempDir empty;
    EXPECT_FALSE(map.saveResult(empty.path));
    EXPECT_TRUE(std::filesystem::is_empty(empty.path));
}

// After a failed render, both product panels say so on their bar, until a render succeeds;
// the image they show stays the previous one (the window test sees the notice above it).
TEST(ImageProductPanel, AFailedRenderSaysSoOnTheBar)
{
    ProductEnvironment env;
    test_ui::BareContext bare;
    auto linesOf = [&](const std::function<void()> &draw) { return test_ui::drawnTextOf(bare, ImVec2(1000, 600), draw); };

    auto handler = imagerHandler();
    handler->needs_update = false; // rendered here, not on a worker
    handler->setConfig({{"expression", "ch1, ch2, ch3"}});
    handler->do_process();
    auto shown = [&]() { return linesOf([&]() { handler->drawMenu(); }); };
    std::string text = shown();
    EXPECT_NE(text.find("100%"), std::string::npos) << text;
    EXPECT_EQ(text.find("Failed"), std::string::npos) << text;
    auto image = handler->image_handler->getSourceImage();

    handler->setConfig({{"expression", "ch9 * foo("}});
    handler->do_process();
    text = shown();
    EXPECT_EQ(text.find("100%"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed"), std::string::npos) << text;
    EXPECT_FALSE(handler->renderFailure().empty());
    EXPECT_EQ(handler->renderFailure().find(" => "), std::string::npos) << "no source position: " << handler->renderFailure();
    EXPECT_EQ(handler->image_handler->getSourceImage(), image) << "the previous image stays";

    handler->setConfig({{"expression", "ch1, ch2, ch3"}});
    handler->do_process();
    text = shown();
    EXPECT_NE(text.find("100%"), std::string::npos) << text;
    EXPECT_EQ(text.find("Failed"), std::string::npos) << text;
    EXPECT_EQ(handler->renderFailure(), "");

    corvane::products::registerProducts();
    corvane::handlers::PunctiformProductHandler map(corvane::products::loadProduct(products_test::fixture("pass/points/product.cbor")), false);
    map.setConfig({{"mode", "dotmap"}, {"channel", "no such channel"}});
    map.do_process();
    text = linesOf([&]() { map.drawMenu(); });
    EXPECT_NE(text.find("Failed"), std::string::npos) << text;
}

// After a failed render the image held is the previous one: it is not saved as the render that
// failed (a save nobody watches, as the automatic product step's, fails naming why), and once
// a render succeeds saving works again. The punctiform panel's map likewise.
TEST(ImageProductPanel, AfterAFailedRenderThePreviousImageIsNotSavedAsItsResult)
{
    test_support::TempDir out;
    ProductEnvironment env(out.path);
    auto handler = imagerHandler();
    handler->setConfig({{"expression", "ch1, ch2, ch3"}, {"name", "RGB 123"}});
    handler->do_process();
    ASSERT_TRUE(handler->saveResult(out.path));

    handler->setConfig({{"expression", "ch9 * foo("}, {"name", "Broken"}});
    handler->do_process();
    const std::string why = handler->renderFailure();
    ASSERT_FALSE(why.empty());
    try
    {
        handler->saveResult(out.path);
        ADD_FAILURE() << "the previous image was saved as Broken";
    }
    catch (std::exception &e)
    {
        const std::string said = e.what();
        EXPECT_NE(said.find("Broken"), std::string::npos) << said;
        EXPECT_NE(said.find(why), std::string::npos) << said;
    }
    for (auto &entry : std::filesystem::directory_iterator(out.path))
        EXPECT_EQ(entry.path().filename().string().find("Broken"), std::string::npos) << entry.path();

    handler->setConfig({{"expression", "ch3, ch2, ch1"}, {"name", "Fixed"}});
    handler->do_process();
    EXPECT_TRUE(handler->saveResult(out.path));
    EXPECT_TRUE(std::filesystem::exists(out.path + "/2023-11-14_221320_testimager_Fixed.png"));

    corvane::products::registerProducts();
    corvane::handlers::PunctiformProductHandler map(corvane::products::loadProduct(products_test::fixture("pass/points/product.cbor")), false);
    test_support::TempDir maps;
    map.setConfig({{"mode", "dotmap"}, {"channel", "no such channel"}});
    map.do_process();
    EXPECT_FALSE(map.saveResult(maps.path)) << "no earlier map: nothing to save, as before";
    map.setConfig({{"mode", "fillmap"}, {"channel", "temp"}});
    map.do_process();
    ASSERT_TRUE(map.saveResult(maps.path));
    map.setConfig({{"channel", "no such channel"}});
    map.do_process();
    EXPECT_THROW(map.saveResult(maps.path), std::exception);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(maps.path), std::filesystem::directory_iterator()), 1) << "only the map that rendered";
}

TEST(ImageProductPanel, ChannelChoicesClampAddToEquPrependsItsLineAndRangesConvert)
{
    ProductEnvironment env;
    auto handler = imagerHandler();
    handler->selectChannel(99);
    EXPECT_EQ(handler->channel_number, 3);
    handler->selectChannel(-5);
    EXPECT_EQ(handler->channel_number, 0);
    EXPECT_EQ(handler->current_unit, "brightness_temperature") << "the smallest reachable unit";
    EXPECT_TRUE(handler->needs_update);

    handler->calib_infos[0]["brightness_temperature"].min = 0;
    handler->calib_infos[0]["brightness_temperature"].max = 100;
    handler->expression = "ch2";
    handler->expression = handler->calibratedChannelLine() + handler->expression;
    EXPECT_EQ(handler->expression, "cch1=(1, brightness_temperature, 0.000000, 100.000000);\nch2");

    // A range given in one unit lands converted in the others; one without "max" is ignored.
    handler->setConfig({{"channel", "1"}, {"calibration_ranges", {{"1", {{"min", 200}, {"max", 300}, {"unit", "brightness_temperature"}}}, {"2", {{"min", 5}}}}}});
    auto &bt = handler->calib_infos[0]["brightness_temperature"];
    EXPECT_EQ(bt.min, 200);
    EXPECT_EQ(bt.max, 300);
    auto &rad = handler->calib_infos[0]["emissive_radiance"];
    EXPECT_GT(rad.max, rad.min);
    EXPECT_NE(rad.min, 0);
    // Written back in the channel's own unit, a fresh handler gets the same ranges.
    auto other = imagerHandler();
    other->setConfig(handler->getConfig());
    // (through the radiance and back: Planck's round trip)
    EXPECT_NEAR(other->calib_infos[0]["brightness_temperature"].min, 200, 1e-4);
    EXPECT_NEAR(other->calib_infos[0]["brightness_temperature"].max, 300, 1e-4);
}

TEST(ImageProductPanel, TheTaskedButtonIsBusyFromThePressAndSubHandlersLiveInTheImageHandler)
{
    corvane::utils::TaskedButton button;
    std::atomic<bool> release{false};
    button.start([&]() {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Busy at once, before its thread ran: a press on the next frame cannot join it.
    EXPECT_TRUE(button.running);
    release = true;
    button.thread.join();
    EXPECT_FALSE(button.running);

    ProductEnvironment env;
    auto handler = imagerHandler();
    EXPECT_EQ(handler->getID(), "image_product_handler");
    auto child = std::make_shared<corvane::handlers::ImageHandler>();
    handler->addSubHandler(child);
    EXPECT_EQ(handler->image_handler->getAllSubHandlers().size(), 1u);
    EXPECT_TRUE(handler->getAllSubHandlers().empty());
    // A deletion asked for from inside a tree walk is queued, as every other handler's.
    handler->delSubHandler(child, false);
    EXPECT_EQ(handler->image_handler->getAllSubHandlers().size(), 1u);
    handler->image_handler->delSubHandlersNow();
    EXPECT_TRUE(handler->image_handler->getAllSubHandlers().empty());
}

TEST(ImageProductPanel, AlignmentFindsTheShiftOfARolledChannel)
{
    ProductEnvironment env;
    auto handler = imagerHandler();
    // Channel 3 becomes channel 1 rolled by (5, 3).
    auto &first = handler->img_product->images[0].image;
    auto &third = handler->img_product->images[2].image;
    third = corvane::image::Image(16, first.width(), first.height(), 1);
    for (size_t y = 0; y < first.height(); y++)
        for (size_t x = 0; x < first.width(); x++)
            third.set(0, (x + 5) % first.width(), (y + 3) % first.height(), first.get(0, x, y));
    test_support::LogCapture log;
    ASSERT_TRUE(handler->autoAlignChannel(2));
    EXPECT_TRUE(log.hasLine("Correlation done!", slog::LOG_INFO));
    const corvane::ChannelTransform &t = handler->img_product->images[2].ch_transform;
    EXPECT_EQ(t.getType(), corvane::ChannelTransform::TYPE_AFFINE);
    EXPECT_EQ(t.ax, 1.0);
    EXPECT_EQ(t.ay, 1.0);
    EXPECT_NEAR(std::fabs(t.bx), 5, 0.5) << t.bx;
    EXPECT_NEAR(std::fabs(t.by), 3, 0.5) << t.by;
    EXPECT_FALSE(handler->autoAlignChannel(9));
}

// The bar under the expression is full, not short by a row, once the composite is shown, at
// scales 1 and 2.
TEST(ImageProductPanelWindow, TheProgressBarIsFullOnceTheCompositeIsShown)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    for (float scale : {1.0f, 2.0f})
    {
        // The fonts are made again for the scale before the fixture's resources stand in.
        test_ui::ScopedScale scaled(scale);
        ProductEnvironment env;
        auto handler = imagerHandler();
        // A window of its own per scale: each starts with its sections as the panel opens them.
        test_ui::TestWindow window("Product at scale " + std::to_string((int)scale), ImVec2(20, 30), ImVec2(440 * scale, 540),
                                   [&]() { handler->drawMenu(); });
        ASSERT_TRUE(ui.waitFor([&]() { return handler->image_handler->getSourceImage()->size() > 0 && !handler->is_processing; }, 3000))
            << "the first render starts with the first drawing of the menu";
        // The channels and presets folded away, so the expression's "Apply" shows.
        for (const char *section : {"Channels", "Presets"})
        {
            ASSERT_TRUE(ui.click(section)) << section;
            ui.frames(1);
        }
        handler->expression = "ch1, ch2, ch3";
        std::shared_ptr<corvane::image::Image> before = handler->image_handler->getSourceImage();
        ASSERT_TRUE(ui.click("Apply"));
        ASSERT_TRUE(ui.waitFor([&]() { return handler->image_handler->getSourceImage() != before && !handler->is_processing; }, 3000));
        ui.frames(2);
        ui.screenshot("product_composite_progress_scale_" + std::to_string((int)scale));
        EXPECT_FLOAT_EQ(std::atomic_ref<float>(handler->progress).load(), 1.0f) << "scale " << scale;
        EXPECT_TRUE(ui.findText("100%")) << "scale " << scale;
        EXPECT_FALSE(ui.findText("98%")) << "scale " << scale;
    }
}

// A composite whose expression fails: the bar says so instead of keeping the last render's
// full "100%", and the view says that the image it still shows is the previous one; a good
// expression afterwards brings the finished bar and the plain view back. At scales 1 and 2.
TEST(ImageProductPanelWindow, AFailingCompositeIsNotShownAsFinished)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    for (float scale : {1.0f, 2.0f})
    {
        test_ui::ScopedScale scaled(scale);
        ProductEnvironment env;
        auto handler = imagerHandler();
        const std::string tag = std::to_string((int)scale);
        const float menu_width = std::min(440 * scale, 560.0f), view_x = 20 + menu_width + 10;
        test_ui::TestWindow menu("Failing composite at scale " + tag, ImVec2(20, 30), ImVec2(menu_width, 540), [&]() { handler->drawMenu(); });
        test_ui::TestWindow view("Failing composite view at scale " + tag, ImVec2(view_x, 30), ImVec2(990 - view_x, 540),
                                 [&]() { handler->drawContents(ImGui::GetContentRegionAvail()); });
        test_ui::WindowText menu_text(ui, ImVec2(20, 30), ImVec2(menu_width, 540)), view_text(ui, ImVec2(view_x, 30), ImVec2(990 - view_x, 540));
        ASSERT_TRUE(ui.waitFor([&]() { return handler->image_handler->getSourceImage()->size() > 0 && !handler->is_processing; }, 3000));
        for (const char *section : {"Channels", "Presets"})
        {
            ASSERT_TRUE(ui.click(section)) << section;
            ui.frames(1);
        }
        auto apply = [&](const std::string &expression) {
            test_support::LogCapture log;
            handler->expression = expression;
            std::shared_ptr<corvane::image::Image> before = handler->image_handler->getSourceImage();
            EXPECT_TRUE(ui.click("Apply"));
            // Ended: a new image shown, or the failure logged.
            EXPECT_TRUE(ui.waitFor(
                [&]() { return !handler->is_processing && (handler->image_handler->getSourceImage() != before || log.count("Could not process image!") > 0); }, 3000));
            // The failure's toast goes: only the panel is looked at.
            {
                std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
                ImGui::notifications.clear();
            }
            ui.frames(2);
        };

        apply("ch1, ch2, ch3");
        EXPECT_TRUE(menu_text.find("100%")) << "scale " << scale;

        apply("ch9 * foo(");
        test_ui::Screenshot shot = ui.screenshot("product_composite_failed_scale_" + tag);
        EXPECT_FALSE(menu_text.find("100%")) << "scale " << scale;
        auto failed = menu_text.find("Failed");
        ASSERT_TRUE(failed) << "scale " << scale;
        // The bar's fill is the theme's red, not the colour of a finished bar.
        auto rgba = [](const ImVec4 &c) { return test_ui::Rgba{(uint8_t)(c.x * 255 + 0.5f), (uint8_t)(c.y * 255 + 0.5f), (uint8_t)(c.z * 255 + 0.5f), 255}; };
        const test_ui::Rgba red = rgba(style::theme.red.Value), done = rgba(ImGui::GetStyleColorVec4(ImGuiCol_PlotHistogram));
        auto near = [](test_ui::Rgba want) {
            return [want](test_ui::Rgba p) { return std::abs(p.r - want.r) <= 4 && std::abs(p.g - want.g) <= 4 && std::abs(p.b - want.b) <= 4; };
        };
        const int row = (int)failed->centre().y;
        EXPECT_GT(shot.count(20, row - 3, (int)(20 + menu_width), row + 3, near(red)), 50) << "scale " << scale;
        EXPECT_EQ(shot.count(20, row - 3, (int)(20 + menu_width), row + 3, near(done)), 0) << "scale " << scale;
        EXPECT_TRUE(view_text.find("Could not process image!")) << "the view says the render failed, scale " << scale;
        EXPECT_TRUE(view_text.find("Below is the previous image.")) << "scale " << scale;

        apply("ch1, ch2, ch3");
        ui.screenshot("product_composite_after_failure_scale_" + tag);
        EXPECT_TRUE(menu_text.find("100%")) << "scale " << scale;
        EXPECT_FALSE(menu_text.find("Failed")) << "scale " << scale;
        EXPECT_FALSE(view_text.find("Could not process image!")) << "scale " << scale;
    }
}

// After a failed composite the image shown is the previous one, and the actions that hand it on
// (Save, Image To Handler, Crop, the globe "Add to projection") wait for a composite that
// succeeds: greyed, saying why on hover, and a click does nothing. At scales 1 and 2, in both
// themes.
class ImageProductPanelLooks : public ::testing::TestWithParam<test_ui::Look>
{
};

TEST_P(ImageProductPanelLooks, AfterAFailedCompositeItsPreviousImageIsNotHandedOn)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const test_ui::Look look = GetParam();
    const float scale = look.scale;
    const std::string tag = look.tag();
    test_ui::SeenIn seen(look);
    test_ui::SaveDialogCounted save_dialog;
    ProductEnvironment env;
    auto handler = imagerHandler();
    test_ui::ShownInExplorer shown_in_explorer(handler);
    auto render = [&](const std::string &expression) {
        test_support::LogCapture log;
        std::shared_ptr<corvane::image::Image> before = handler->image_handler->getSourceImage();
        handler->expression = expression;
        handler->channel_number = -1;
        handler->needs_update = true;
        EXPECT_TRUE(ui.waitFor(
            [&]() { return !handler->is_processing && (handler->image_handler->getSourceImage() != before || log.count("Could not process image!") > 0); }, 3000));
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    };
    ASSERT_TRUE(ui.waitFor([&]() { return handler->image_handler->getSourceImage()->size() > 0 && !handler->is_processing; }, 3000));
    render("ch1, ch2, ch3");
    ASSERT_TRUE(handler->image_handler->has_projection) << "the globe is shown for a composite with a projection";

    render("ch9 * foo(");
    ASSERT_FALSE(handler->renderFailure().empty());
    ui.frames(2);
    ui.screenshot("product_failed_composite_" + tag);
    const size_t copies = handler->image_handler->getAllSubHandlers().size();
    for (const test_ui::HandOnAction &action : test_ui::hand_on_actions)
    {
        SCOPED_TRACE(action.tooltip);
        std::optional<ImVec2> at = test_ui::hoverWaiting(ui, action, scale);
        if (!at)
            continue;
        if (std::string(action.tooltip) == "Save Image")
            ui.screenshot("product_failed_save_waits_" + tag);
        ui.clickAt(at->x, at->y);
        ui.frames(2);
        EXPECT_FALSE(ui.findText("New Projection")) << "the globe's menu stays closed";
        ui.moveMouse(990, 590);
        ui.frames(1);
    }
    EXPECT_EQ(save_dialog.times(), 0) << "Save opened its dialog for the previous image";
    EXPECT_FALSE(handler->image_handler->saving);
    EXPECT_FALSE(handler->image_handler->image_view.cropRequested);
    EXPECT_EQ(handler->image_handler->getAllSubHandlers().size(), copies) << "no copy of the previous image";

    // A composite that succeeds: Save is offered again.
    render("ch1, ch2, ch3");
    ASSERT_EQ(handler->renderFailure(), "");
    ASSERT_TRUE(test_ui::hover(ui, test_ui::hand_on_actions[0]));
    const std::string shown = test_ui::shownText(ui);
    EXPECT_NE(shown.find("Save Image"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(test_ui::waits_for_a_render), std::string::npos) << shown;
    ui.screenshot("product_succeeded_save_offered_" + tag);
    ui.moveMouse(990, 590);
}

INSTANTIATE_TEST_SUITE_P(Looks, ImageProductPanelLooks, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);
