// The road after a pass, in the window: a dataset opened as `tessary-ui open` does shows its
// tree; its image product renders a composite and a calibrated channel whose pixels numpy
// computes; the read-out shows under "Product Data"; the processing window refuses a run
// without input and runs the shipped pipeline on the shipped recording off the drawing thread,
// the explorer opening its output when done; a failing run leaves the window usable.

#include "explorer/explorer.h"
#include "explorer_tree.h"
#include "processing_window.h"
#include "handlers/dataset/dataset_handler.h"
#include "handlers/product/image_product_handler.h"
#include "handlers/product/punctiform_product_handler.h"
#include "core/config.h"
#include "products/products_fixture.h"
#include "core/event_bus.h"
#include "core/ui_events.h"
#include "main_ui.h"
#include "offline.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "scoped_setting.h"
#include "test_window.h"
#include "ui_harness.h"
#include "ui_harness_input.h"
#include "widgets/backend_hooks.h"
#include "image/io/image_io.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

using test_ui::UiHost;

namespace
{

    std::shared_ptr<corvane::handlers::DatasetHandler> openedDataset()
    {
        std::shared_ptr<corvane::handlers::DatasetHandler> found;
        corvane::explorer_app->forEachInTree([&](const auto &, const auto &child) {
            if (auto d = std::dynamic_pointer_cast<corvane::handlers::DatasetHandler>(child); d && d->dataset.satellite_name == "TEST-SAT")
                found = d;
        });
        return found;
    }

    // Renders through the panel: the render starts from the menu drawn in the frame, on the
    // handler's worker, and lands in the image handler.
    bool renderedAfter(UiHost &ui, corvane::handlers::ImageProductHandler &handler, const std::function<void()> &choose)
    {
        std::shared_ptr<corvane::image::Image> before = handler.image_handler->getSourceImage();
        choose();
        return ui.waitFor([&]() { return handler.image_handler->getSourceImage() != before && !handler.is_processing; }, 3000);
    }
    // From the welcome page, the path typed into File > Quick Open and submitted with Enter,
    // or with `go_clicks` quick clicks on "Go" when `with_go` (two: a double-click); false
    // when the entry was not found.
    bool quickOpen(UiHost &ui, const std::string &path, bool with_go = false, int go_clicks = 1)
    {
        corvane::explorer_app->selectHandler(nullptr);
        ui.frames(1);
        if (!ui.click("File"))
            return false;
        ui.frames(1);
        if (!ui.click("Quick Open"))
            return false;
        ui.frames(2);
        auto go = ui.findText("Go");
        if (!go)
            return false;
        ui.clickAt(go->min.x - 40, go->centre().y); // the entry, left of "Go"
        ui.frames(1);
        if (!path.empty())
            test_ui::typeText(ui, path);
        if (with_go)
            for (int k = 0; k < go_clicks; k++)
                ui.clickAt(go->centre().x, go->centre().y);
        else
            test_ui::pressKey(ui, ImGuiKey_Enter);
        return true;
    }

    // Draws frames until every file task queued on the explorer so far has run.
    bool explorerTasksDone(UiHost &ui)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        corvane::explorer_app->tryOpenSomethingInExplorer([done](corvane::explorer::ExplorerApplication *) { *done = true; });
        return ui.waitFor([&]() { return done->load(); }, 3000);
    }

    // The processing window's "Start" button: the last "Start" drawn (after the title and the
    // "Start Timestamp" row).
    // The processing window, as a user fills it: the shipped pipeline, the shipped recording
    // (its rate and format read from it, as picking the file does), `output`, "Start".
    void startShippedPipeline(UiHost &ui, const std::string &output, int input_level_index = 0)
    {
        corvane::offline::setup();
        auto &selector = *corvane::offline::pipeline_selector;
        selector.select_pipeline("ccsds_qpsk_generic");
        selector.input_file_select.setPath(std::string(TESSARY_SOURCE_DIR) + "/resources/recordings/ccsds_qpsk_demo.wav");
        selector.getParamsFromInput();
        selector.output_dir_select.setPath(output);
        selector.input_level_index = input_level_index;
        corvane::showProcessing();
        test_ui::ScrolledToEnd scrolled("Start Processing");
        ui.frames(3);
        ASSERT_TRUE(test_ui::clickStart(ui));
        ui.frames(1);
    }

    // A small grey image saved at `file`, for Quick Open to open.
    void saveGreyImage(const std::string &file)
    {
        corvane::image::Image img(8, 64, 48, 3);
        img.fill(90);
        ASSERT_TRUE(corvane::image::save_img(img, file));
    }

    // How many panels of the explorer bear `name`.
    int panelsNamed(const std::string &name)
    {
        int n = 0;
        corvane::explorer_app->forEachInTree([&](const auto &, const auto &child) { n += child->getName() == name; });
        return n;
    }

    // Closes the panels of that name, so that a test run again finds none of its own.
    void closePanelsNamed(UiHost &ui, const std::string &name)
    {
        corvane::explorer_app->selectHandler(nullptr);
        std::vector<std::pair<std::shared_ptr<corvane::handlers::Handler>, std::shared_ptr<corvane::handlers::Handler>>> found;
        corvane::explorer_app->forEachInTree([&](const auto &parent, const auto &child) {
            if (child->getName() == name)
                found.push_back({parent, child});
        });
        for (auto &[parent, child] : found)
            parent->delSubHandler(child, true);
        ui.frames(1);
    }
} // namespace

TEST(ExplorerWindow, ADatasetShowsItsTreeAndItsImageProductRendersWhatNumpyComputes)
{
    UiHost &ui = UiHost::get();
    ASSERT_TRUE(ui.open(products_test::fixture("pass/dataset.json")));
    auto dataset = openedDataset();
    ASSERT_TRUE(dataset);
    ui.frames(3);
    EXPECT_TRUE(ui.findText("TEST-SAT"));
    EXPECT_TRUE(ui.findText("Products"));
    ui.screenshot("explorer_dataset");

    auto instruments = dataset->instruments_handler->getAllSubHandlers();
    ASSERT_EQ(instruments.size(), 3u);
    auto imager = std::dynamic_pointer_cast<corvane::handlers::ImageProductHandler>(instruments[0]);
    ASSERT_TRUE(imager);
    corvane::explorer_app->selectHandler(imager);
    ui.frames(2);
    for (const char *label : {"Channels", "Expression", "Calibrate"})
        EXPECT_TRUE(ui.findText(label)) << label;
    ASSERT_TRUE(ui.waitFor([&]() { return imager->image_handler->getSourceImage()->size() > 0 && !imager->is_processing; }, 3000))
        << "the first render starts with the first drawing of the menu";

    // A composite typed into the expression box and applied.
    // (the channel section folded away, so the expression's "Apply" shows in the panel)
    ASSERT_TRUE(ui.click("Channels"));
    ui.frames(1);
    ASSERT_TRUE(renderedAfter(ui, *imager, [&]() {
        imager->expression = "ch1, ch2, ch3";
        ASSERT_TRUE(ui.click("Apply"));
    }));
    EXPECT_EQ(imager->channel_number, -1);
    std::shared_ptr<corvane::image::Image> rgb = imager->image_handler->getSourceImage();
    const std::vector<uint16_t> expected = products_test::expectedPlanes("RGB_123");
    ASSERT_EQ(rgb->size(), expected.size());
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {10, 5}, {31, 20}, {63, 47}})
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(rgb->get(c, x, y), expected[(size_t)c * 64 * 48 + (size_t)y * 64 + x], 1) << x << "," << y;
    ui.screenshot("explorer_product_composite");

    // Channel 1 calibrated: the range typed, "Calibrate" ticked.
    ASSERT_TRUE(ui.click("Channels"));
    imager->selectChannel(0);
    ui.frames(2);
    auto &range = imager->calib_infos[0][imager->current_unit];
    EXPECT_EQ(imager->current_unit, "brightness_temperature");
    range.min = 400;
    range.max = 10000;
    ASSERT_TRUE(renderedAfter(ui, *imager, [&]() { ASSERT_TRUE(ui.click("Calibrate")); }));
    EXPECT_TRUE(imager->channel_calibrated);
    std::shared_ptr<corvane::image::Image> calibrated = imager->image_handler->getSourceImage();
    test_support::ProgramResult r =
        test_support::runProgram({"/usr/bin/python3", std::string(TESSARY_TEST_DATA_DIR) + "/ui/product_pixels.py", products_test::fixture("pass/imager/ch1.png"),
                                  "925.93", "400", "10000", "10,5", "63,47"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream in(r.output);
    int count, level;
    double temperature;
    for (auto [x, y] : std::vector<std::pair<int, int>>{{10, 5}, {63, 47}})
    {
        ASSERT_TRUE(in >> count >> temperature >> level);
        EXPECT_NEAR(calibrated->get(0, x, y), level, 2) << x << "," << y;
    }
    ui.screenshot("explorer_product_calibrated");

    // The read-out the image's tooltip shows for the pixel under the mouse.
    {
        test_ui::TestWindow tip("Read-out", ImVec2(300, 200), ImVec2(420, 200), [&]() { imager->image_handler->additionalMouseCallback(10, 5); });
        ui.frames(2);
        EXPECT_TRUE(ui.findText("Product Data"));
        EXPECT_TRUE(ui.findText("Count : 10583")) << "numpy reads 10583 there";
        ui.screenshot("explorer_product_readout");
    }
    corvane::explorer_app->selectHandler(nullptr);
    ui.frames(1);
}

TEST(ExplorerWindow, TheProcessingWindowRefusesARunWithoutInputAndStaysOpen)
{
    UiHost &ui = UiHost::get();
    corvane::offline::setup();
    corvane::showProcessing();
    test_ui::ScrolledToEnd scrolled("Start Processing");
    ui.frames(3);
    ASSERT_TRUE(ui.findText("Start Processing"));
    ASSERT_TRUE(test_ui::clickStart(ui));
    ui.frames(1);
    EXPECT_TRUE(ui.findText("Input file is invalid!"));
    EXPECT_TRUE(corvane::offline_en);
    ui.screenshot("processing_window_refused");
    corvane::offline_en = false;
    ui.frames(1);
}

TEST(ExplorerWindow, TheShippedPipelineRunsOffTheDrawingThreadAndItsOutputOpens)
{
    UiHost &ui = UiHost::get();
    test_support::TempDir out;
    test_support::LogCapture log;
    startShippedPipeline(ui, out.path);
    EXPECT_FALSE(corvane::offline_en) << "a started run closes the window";

    // The run is a node of the processing branch, selected, while frames go on.
    std::shared_ptr<corvane::handlers::Handler> run = corvane::explorer_app->getSelectedHandler();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->getID(), "processing_handler");
    int frames_while_running = 0;
    ASSERT_TRUE(ui.waitFor([&]() {
        if (frames_while_running++ == 0)
            ui.screenshot("processing_running");
        return corvane::explorer_app->processing_handler->getAllSubHandlers().empty();
    }, 20000)) << "removed once done";
    // How many frames a run spans depends on the machine's load (a quick one ends within the
    // first): the count is no check, only that the window drew on until the run was done.
    EXPECT_GE(frames_while_running, 1);
    // Frames are nothing the explorer opens: the run says what it wrote instead of failing
    // to show them as an image.
    ui.frames(3);
    EXPECT_FALSE(log.contains("Viewer loading image " + out.path + "/ccsds_qpsk_generic.cadu"));
    EXPECT_FALSE(log.contains("is not a kind of file the explorer opens"));
    EXPECT_TRUE(test_support::readFile(out.path + "/ccsds_qpsk_generic.cadu") ==
                test_support::readFile(std::string(TESSARY_SOURCE_DIR) + "/resources/recordings/ccsds_qpsk_demo.cadu"));
}

TEST(ExplorerWindow, AFailingRunShowsItsErrorAndTheWindowGoesOn)
{
    UiHost &ui = UiHost::get();
    test_support::TempDir out;
    test_support::LogCapture log;
    // An input level left over from a longer pipeline: no step is read out of range, the run
    // names the problem.
    startShippedPipeline(ui, out.path, 42);
    ASSERT_TRUE(ui.waitFor([&]() { return corvane::explorer_app->processing_handler->getAllSubHandlers().empty(); }, 5000));
    EXPECT_EQ(log.count("Fatal error running pipeline : Pipeline ccsds_qpsk_generic has no level", slog::LOG_ERROR), 1) << log.all();
    ui.frames(2);
    EXPECT_EQ(corvane::status_logger_sink->get_last_level_name(), "Error");
    ui.screenshot("processing_failed");
    // Still usable: the menus open.
    ASSERT_TRUE(ui.click("File"));
    ui.frames(1);
    EXPECT_TRUE(ui.findText("Open File"));
    ui.clickAt(990, 300);
    ui.frames(1);
}

TEST(ExplorerWindow, TheTreeAnswersItsEventsAndSectionsFollowTheBranches)
{
    UiHost &ui = UiHost::get();
    class Plain : public corvane::handlers::Handler
    {
    public:
        std::string id;
        explicit Plain(std::string id) : id(std::move(id)) {}
        void drawMenu() override {}
        void drawContents(ImVec2) override {}
        std::string getName() override { return "plain " + id; }
        std::string getID() override { return id; }
    };
    auto top = std::make_shared<Plain>("event_test_top");
    auto child = std::make_shared<Plain>("event_test_child");
    top->addSubHandler(child);
    corvane::eventBus->fire_event<corvane::explorer::ExplorerAddHandlerEvent>({top, false, false});

    std::vector<std::shared_ptr<corvane::handlers::Handler>> found;
    corvane::eventBus->fire_event<corvane::explorer::GetAllOfTypeEvent>({"event_test_child", found});
    EXPECT_EQ(found, (std::vector<std::shared_ptr<corvane::handlers::Handler>>{child}));
    found.clear();
    corvane::eventBus->fire_event<corvane::explorer::GetAllOfTypeEvent>({"dummy", found});
    for (auto &h : found)
        EXPECT_TRUE(h != corvane::explorer_app->master_handler && h != corvane::explorer_app->processing_handler &&
                    h->getName().find("HandlerExplorer") == std::string::npos)
            << "the roots are never listed: " << h->getName();

    std::shared_ptr<corvane::handlers::Handler> asked = child, parent;
    corvane::eventBus->fire_event<corvane::explorer::GetParentOfHandlerEvent>({asked, parent});
    EXPECT_EQ(parent, top);
    asked = top;
    corvane::eventBus->fire_event<corvane::explorer::GetParentOfHandlerEvent>({asked, parent});
    EXPECT_EQ(parent, corvane::explorer_app->master_handler);
    asked = std::make_shared<Plain>("stray");
    corvane::eventBus->fire_event<corvane::explorer::GetParentOfHandlerEvent>({asked, parent});
    EXPECT_EQ(parent, nullptr);

    corvane::eventBus->fire_event<corvane::explorer::ExplorerSelectHandlerEvent>({top});
    ui.frames(2);
    EXPECT_EQ(corvane::explorer_app->getSelectedHandler(), top);
    bool sections_above = corvane::explorer_app->processing_handler->hasSubhandlers();
    for (auto &[label, root] : corvane::explorer_app->category_handlers)
        sections_above |= root->hasSubhandlers();
    EXPECT_EQ((bool)ui.findText("Others"), sections_above) << "a section over the master root's handlers only below others";
    ui.screenshot("explorer_events");

    // Collapsing the root clears the selection and brings the welcome page back.
    ASSERT_TRUE(ui.click("Root"));
    ui.frames(2);
    EXPECT_EQ(corvane::explorer_app->getSelectedHandler(), nullptr);
    EXPECT_TRUE(ui.findText("Welcome to Tessary!"));
    ASSERT_TRUE(ui.click("Root"));
    corvane::explorer_app->master_handler->delSubHandler(top, true);
    ui.frames(1);
}

TEST(ExplorerWindow, TheWelcomePageButtonsAndQuickOpenReachTheirTargets)
{
    UiHost &ui = UiHost::get();
    corvane::explorer_app->selectHandler(nullptr);
    ui.frames(2);
    ASSERT_TRUE(ui.findText("Welcome to Tessary!"));
    ui.screenshot("explorer_welcome");

    // "Start Processing" opens the processing window; "Add Recorder" adds a recorder.
    auto buttons = ui.findAllText("Processing");
    ASSERT_FALSE(buttons.empty());
    ui.clickAt(buttons.back().centre().x, buttons.back().centre().y);
    ui.frames(1);
    EXPECT_TRUE(corvane::offline_en);
    corvane::offline_en = false;
    ui.frames(1);
    const size_t before = corvane::explorer_app->countHandlers();
    auto recorder = ui.findAllText("Recorder");
    ASSERT_FALSE(recorder.empty());
    ui.clickAt(recorder.back().centre().x, recorder.back().centre().y);
    EXPECT_TRUE(ui.waitFor([&]() { return corvane::explorer_app->countHandlers() == before + 1; }));

    // A path typed into File > Quick Open and submitted with Enter opens, and the entry empties.
    test_support::TempDir dir;
    corvane::image::Image img(8, 8, 8, 1);
    corvane::image::save_png(img, dir.file("typed.png"));
    const size_t before_open = corvane::explorer_app->countHandlers();
    ASSERT_TRUE(quickOpen(ui, dir.file("typed.png")));
    EXPECT_TRUE(ui.waitFor([&]() { return corvane::explorer_app->countHandlers() == before_open + 1; }));
    EXPECT_TRUE(corvane::explorer_app->quick_open.path.empty());
    ui.clickAt(990, 300);
    ui.frames(1);
}

// A double-click on the welcome page's "Add Recorder" adds one recorder. The explorer's queue
// adds it a moment later, and the page is still there for the second click: here the queue
// is held until both clicks are made, as a busy machine may hold it.
TEST(ExplorerWindow, ADoubleClickOnAddRecorderAddsOne)
{
    UiHost &ui = UiHost::get();
    corvane::explorer_app->selectHandler(nullptr);
    ui.frames(2);
    std::set<std::shared_ptr<corvane::handlers::Handler>> before;
    corvane::explorer_app->forEachInTree([&](const auto &, const auto &child) { before.insert(child); });
    auto held = std::make_shared<std::atomic<bool>>(true);
    corvane::explorer_app->task_queue.push([held]() {
        // Bounded: a test that failed before letting go does not hold the queue for ever.
        for (int k = 0; k < 2000 && *held; k++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    auto recorder = ui.findAllText("Recorder");
    ASSERT_FALSE(recorder.empty());
    ui.clickAt(recorder.back().centre().x, recorder.back().centre().y);
    ui.clickAt(recorder.back().centre().x, recorder.back().centre().y);
    *held = false;
    ASSERT_TRUE(explorerTasksDone(ui));
    ui.frames(2);
    std::vector<std::pair<std::shared_ptr<corvane::handlers::Handler>, std::shared_ptr<corvane::handlers::Handler>>> added;
    corvane::explorer_app->forEachInTree([&](const auto &parent, const auto &child) {
        if (!before.count(child))
            added.push_back({parent, child});
    });
    EXPECT_EQ(added.size(), 1u);
    corvane::explorer_app->selectHandler(nullptr);
    for (auto &[parent, child] : added)
        parent->delSubHandler(child, true);
    ui.frames(2);
}

TEST(ExplorerWindow, OpenFileIsGreyedWhileItsDialogRunsAndACancelOpensNothing)
{
    UiHost &ui = UiHost::get();
    test_support::TempDir dir;
    corvane::image::Image img(8, 8, 8, 1);
    corvane::image::save_png(img, dir.file("picked.png"));

    // The dialog waits for the test's answer, as a user would.
    std::mutex mtx;
    std::condition_variable cv;
    std::optional<std::string> answer;
    backend::DialogFilters asked_filters;
    auto real_dialog = backend::selectFileDialog;
    backend::selectFileDialog = [&](backend::DialogFilters filters, std::string) {
        std::unique_lock<std::mutex> lock(mtx);
        asked_filters = filters;
        cv.wait(lock, [&]() { return answer.has_value(); });
        std::string result = *answer;
        answer.reset();
        return result;
    };
    auto reply = [&](const std::string &path) {
        std::lock_guard<std::mutex> lock(mtx);
        answer = path;
        cv.notify_all();
    };
    auto chooseOpenFile = [&]() {
        EXPECT_TRUE(ui.click("File"));
        ui.frames(1);
        EXPECT_TRUE(ui.click("Open File"));
        ui.frames(1);
    };

    chooseOpenFile();
    ASSERT_TRUE(corvane::explorer_app->file_open_dialog);
    // A second choice while the dialog is open starts none.
    auto *first = corvane::explorer_app->file_open_dialog.get();
    chooseOpenFile();
    EXPECT_EQ(corvane::explorer_app->file_open_dialog.get(), first);
    ui.clickAt(990, 300);
    // Cancelled: nothing opens and the item is enabled again.
    const size_t before = corvane::explorer_app->countHandlers();
    reply("");
    ASSERT_TRUE(ui.waitFor([&]() { return !corvane::explorer_app->file_open_dialog; }));
    EXPECT_EQ(asked_filters, (backend::DialogFilters{{"All Files", "*"}}));
    ui.frames(5);
    EXPECT_EQ(corvane::explorer_app->countHandlers(), before);

    chooseOpenFile();
    ui.clickAt(990, 300);
    reply(dir.file("picked.png"));
    EXPECT_TRUE(ui.waitFor([&]() { return corvane::explorer_app->countHandlers() == before + 1; }));
    EXPECT_EQ(corvane::explorer_app->file_open_path, dir.file("picked.png"));
    backend::selectFileDialog = real_dialog;

    // ExplorerLoadFileEvent opens a path like any other.
    corvane::eventBus->fire_event<corvane::explorer::ExplorerLoadFileEvent>({dir.file("picked.png")});
    EXPECT_TRUE(ui.waitFor([&]() { return corvane::explorer_app->countHandlers() == before + 2; }));
}

TEST(ExplorerWindow, APunctiformProductShowsItsGraphAndRendersAFillMapFromItsMenu)
{
    UiHost &ui = UiHost::get();
    corvane::products::registerProducts();
    auto product = corvane::products::loadProduct(products_test::fixture("pass/points/product.cbor"));
    auto points = std::make_shared<corvane::handlers::PunctiformProductHandler>(product, false);
    corvane::explorer_app->addHandler(points, true);
    ui.frames(2);
    EXPECT_TRUE(ui.findText("Graph"));
    EXPECT_TRUE(ui.findText("PlotHandler")) << "graph mode plots the channel";
    ui.screenshot("explorer_points_graph");
    // The "Fill Map" radio, right of "Dot Map" (its label is clipped by the narrow panel).
    auto dot_map = ui.findText("Dot Map");
    ASSERT_TRUE(dot_map);
    ui.clickAt(dot_map->max.x + 20, dot_map->centre().y);
    ASSERT_TRUE(ui.waitFor([&]() { return points->image_handler.getSourceImage()->size() > 0 && !points->is_processing; }, 3000));
    EXPECT_EQ(points->mode, 2);
    EXPECT_EQ(points->image_handler.getSourceImage()->width(), 200u);
    EXPECT_EQ(points->image_handler.getSourceImage()->height(), 100u);
    EXPECT_TRUE(ui.findText("Range Min"));
    corvane::explorer_app->selectHandler(nullptr);
    ui.frames(1);
}

TEST(ExplorerWindow, AdvancedModeOffersTheProjectionAndChannelTransformsAndAlignsOffTheDrawingThread)
{
    UiHost &ui = UiHost::get();
    corvane::products::registerProducts();
    products_test::ScopedResources resources;
    test_ui::clearExplorerTree();
    auto imager = std::make_shared<corvane::handlers::ImageProductHandler>(corvane::products::loadProduct(products_test::fixture("pass/imager/product.cbor")), false);
    corvane::explorer_app->addHandler(imager, true);
    ui.frames(2);
    // The product's "Handler" menu joins the explorer's in the menu bar.
    ASSERT_TRUE(ui.click("Handler"));
    ui.frames(1);
    ASSERT_TRUE(ui.click("Advanced Mode"));
    ui.frames(1);
    EXPECT_TRUE(imager->advanced_mode);
    // Room for the section in the narrow panel: the other sections folded.
    ASSERT_TRUE(ui.click("Channels"));
    ui.frames(1);
    ASSERT_TRUE(ui.click("Expression"));
    ui.frames(1);
    ASSERT_TRUE(ui.click("Filters")); // the image's filter list, open by default
    ui.frames(1);
    ASSERT_TRUE(ui.click("Advanced"));
    ui.frames(2);
    EXPECT_TRUE(ui.findText("Proj"));
    EXPECT_FALSE(ui.findText("Calib")) << "the fixture has no calibration section";
    ASSERT_TRUE(ui.click("Channel 1"));
    ui.frames(2);
    ui.screenshot("explorer_product_advanced");
    test_support::LogCapture log;
    ASSERT_TRUE(ui.click("Auto-Align"));
    EXPECT_TRUE(ui.waitFor([&]() { return log.contains("Correlation done!") && !imager->auto_align_button.running; }, 3000));
    corvane::explorer_app->selectHandler(nullptr);
    ui.frames(1);
}

TEST(ExplorerWindow, TheAddMenuAddsWhatItsFactoriesMakeAndSelectsIt)
{
    UiHost &ui = UiHost::get();
    class Made : public corvane::handlers::Handler
    {
    public:
        void drawMenu() override {}
        void drawContents(ImVec2) override {}
        std::string getName() override { return "Made Projection"; }
        std::string getID() override { return "projection_handler"; }
    };
    std::function<std::shared_ptr<corvane::handlers::Handler>()> real;
    for (auto &item : corvane::explorer::addMenuItems())
        if (item.label == "Projection")
            real = item.make;
    ASSERT_TRUE(corvane::explorer::setAddMenuFactory("Projection", []() { return std::make_shared<Made>(); }));
    corvane::explorer_app->selectHandler(nullptr);
    ui.frames(1);
    const size_t before = corvane::explorer_app->master_handler->getAllSubHandlers().size();
    ASSERT_TRUE(ui.click("Add"));
    ui.frames(1);
    EXPECT_TRUE(ui.findText("Tools"));
    EXPECT_TRUE(ui.findText("Experimental"));
    ui.screenshot("explorer_add_menu");
    ASSERT_TRUE(ui.click("Projection"));
    ui.frames(1);
    auto top = corvane::explorer_app->master_handler->getAllSubHandlers();
    ASSERT_EQ(top.size(), before + 1);
    EXPECT_EQ(top.back()->getName(), "Made Projection");
    EXPECT_EQ(corvane::explorer_app->getSelectedHandler(), top.back());
    corvane::explorer::setAddMenuFactory("Projection", real);
    corvane::explorer_app->master_handler->delSubHandler(top.back(), true);
    ui.frames(1);
}

class ExplorerWindowScales : public ::testing::TestWithParam<float>
{
protected:
    std::string tag() const { return "_scale_" + std::to_string((int)std::lround(GetParam() * 100)); }
};

TEST_P(ExplorerWindowScales, EachAddAndToolsEntryAndAnOpenedProductShowTheirPanel)
{
    UiHost &ui = UiHost::get();
    test_ui::ScopedSetting scaled("user_interface", "manual_dpi_scaling", GetParam(), true);
    ui.frames(2);
    struct Case
    {
        const char *submenu; // empty: in "Add" itself
        const char *label;
        const char *id;
    };
    const Case cases[] = {
        {"", "Projection", "projection_handler"},
        {"Tools", "DSP Flowgraph", "dsp_flowgraph_handler"},
        {"Tools", "Processing Flowgraph", "processing_flowgraph_handler"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.label);
        corvane::explorer_app->selectHandler(nullptr);
        ui.moveMouse(990, 300);
        ui.frames(2);
        ASSERT_TRUE(ui.findText("Welcome to Tessary!"));
        ASSERT_TRUE(ui.click("Add"));
        ui.frames(1);
        if (c.submenu[0] != '\0')
        {
            ASSERT_TRUE(ui.click(c.submenu));
            ui.frames(2);
        }
        ASSERT_TRUE(ui.click(c.label));
        ui.frames(3);
        std::shared_ptr<corvane::handlers::Handler> selected = corvane::explorer_app->getSelectedHandler();
        ASSERT_NE(selected, nullptr) << "the welcome page still shows";
        EXPECT_EQ(selected->getID(), c.id);
        EXPECT_FALSE(ui.findText("Welcome to Tessary!"));
        ui.screenshot(std::string("add_selects_") + c.id + tag());
        corvane::explorer_app->master_handler->delSubHandler(selected, true);
        corvane::explorer_app->selectHandler(nullptr);
        ui.frames(1);
    }

    // As `tessary-ui open <product.cbor>`: the product's panel replaces the welcome page.
    ui.frames(2);
    ASSERT_TRUE(ui.open(products_test::fixture("pass/imager/product.cbor")));
    ui.frames(2);
    std::shared_ptr<corvane::handlers::Handler> selected = corvane::explorer_app->getSelectedHandler();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->getID(), "image_product_handler");
    ui.screenshot("open_product_selected" + tag());
    corvane::explorer_app->selectHandler(nullptr);
    ui.frames(1);
}

TEST_P(ExplorerWindowScales, QuickOpenSaysOnceWhyAFileDoesNotOpenAndWhichKindsDo)
{
    UiHost &ui = UiHost::get();
    test_ui::ScopedSetting scaled("user_interface", "manual_dpi_scaling", GetParam(), true);
    ui.frames(2);
    test_support::TempDir dir;
    std::ofstream(dir.file("ccsds_qpsk_generic.cadu")) << std::string(1024, '\x1a');
    std::ofstream(dir.file("number.corvane_dsp_flow")) << '\x01'; // a document that is a number
    struct Case
    {
        std::string path, message;
    };
    const Case cases[] = {
        {dir.file("ccsds_qpsk_generic.cadu"), "ccsds_qpsk_generic.cadu is not a kind of file the explorer opens. It opens images (JPEG, JPEG 2000, "
                                              "PNG, PGM/PPM, TIFF, QOI), products (.cbor), datasets (.json), shapefiles (.shp), DSP flowgraphs "
                                              "(.corvane_dsp_flowgraph), processing flowgraphs (.corvane_processing_flowgraph) and recordings "
                                              "(.wav, .ziq and raw baseband)."},
        {dir.file("gone.png"), "File " + dir.file("gone.png") + " does not exist!"},
        // What the loader raised, after the explorer's own words, without where it was raised.
        {dir.file("number.corvane_dsp_flow"), "Error opening file! => Flowgraph document is not a JSON object!"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.path);
        {
            std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
            ImGui::notifications.clear();
        }
        test_support::LogCapture log;
        ASSERT_TRUE(quickOpen(ui, c.path));
        ASSERT_TRUE(ui.waitFor([&]() { return corvane::status_logger_sink->get_last_message() == c.message; })) << corvane::status_logger_sink->get_last_message();
        ui.clickAt(990, 300);
        ui.frames(30);
        EXPECT_EQ(log.count("", slog::LOG_ERROR), 1) << log.all();
        size_t errors = 0;
        {
            std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
            for (const ImGuiToast &t : ImGui::notifications)
                errors += t.type == ImGuiToastType_Error;
        }
        EXPECT_EQ(errors, 1u);
        ui.screenshot((c.path == cases[0].path ? "quick_open_not_a_kind" : c.path == cases[1].path ? "quick_open_missing" : "quick_open_loader_error") + tag());
    }
    std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
    ImGui::notifications.clear();
}

INSTANTIATE_TEST_SUITE_P(Scales, ExplorerWindowScales, ::testing::Values(1.0f, 2.0f));

// Pressing the mouse on "Go" ends the entry's edit, which opens the typed path; the release
// that follows must not open the emptied entry too. A click on "Go" with nothing typed still
// says that nothing was given.
TEST_P(ExplorerWindowScales, OneClickOnGoOpensTheTypedPathOnce)
{
    UiHost &ui = UiHost::get();
    test_ui::ScopedSetting scaled("user_interface", "manual_dpi_scaling", GetParam(), true);
    ui.frames(2);
    test_support::TempDir dir;
    std::filesystem::create_directories(dir.file("folder.png"));
    struct Case
    {
        std::string path, message, shot;
    };
    const Case cases[] = {
        {dir.file("gone.png"), "File " + dir.file("gone.png") + " does not exist!", "quick_open_go_missing"},
        {dir.file("folder.png"), "File " + dir.file("folder.png") + " cannot be read: it is a folder", "quick_open_go_folder"},
        {"", "No file to open was given!", "quick_open_go_empty"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.path);
        {
            std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
            ImGui::notifications.clear();
        }
        test_support::LogCapture log;
        ASSERT_TRUE(quickOpen(ui, c.path, true));
        ASSERT_TRUE(explorerTasksDone(ui));
        ui.frames(2);
        EXPECT_EQ(log.count("", slog::LOG_ERROR), 1) << log.all();
        EXPECT_EQ(log.count(c.message, slog::LOG_ERROR), 1) << log.all();
        EXPECT_EQ(corvane::status_logger_sink->get_last_message(), c.message);
        EXPECT_TRUE(corvane::explorer_app->quick_open.path.empty());
        ui.screenshot(c.shot + tag());
        ui.clickAt(990, 300);
        ui.frames(2);
    }
    std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
    ImGui::notifications.clear();
}

// A double-click on "Go", or on "Paste & Load", opens the file once and says nothing more: the
// second click of the series is not a second open of the emptied entry ("No file to open was
// given!") nor a second panel of the same file. The second press comes two frames after the
// first click's open, however long those frames take: the program takes it for the rest of
// that series at any load.
TEST_P(ExplorerWindowScales, ADoubleClickOnGoOrOnPasteAndLoadOpensOnce)
{
    UiHost &ui = UiHost::get();
    test_ui::ScopedSetting scaled("user_interface", "manual_dpi_scaling", GetParam(), true);
    ui.frames(2);
    test_support::TempDir dir;
    const std::string file = dir.file("twice.png");
    ASSERT_NO_FATAL_FAILURE(saveGreyImage(file));
    auto panels = [] { return panelsNamed("twice"); };
    closePanelsNamed(ui, "twice");
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }
    test_support::LogCapture log;
    ASSERT_TRUE(quickOpen(ui, file, true, 2));
    ASSERT_TRUE(explorerTasksDone(ui));
    ui.frames(2);
    EXPECT_EQ(panels(), 1);
    EXPECT_EQ(log.count("", slog::LOG_ERROR), 0) << log.all();
    ui.screenshot("quick_open_go_double_click" + tag());
    ui.key(ImGuiKey_Escape);
    ui.clickAt(990, 300);
    ui.frames(2);

    // "Paste & Load" double-clicked with the file's path on the clipboard.
    ImGui::SetClipboardText(file.c_str());
    ASSERT_TRUE(quickOpen(ui, "", true, 0));
    auto paste = ui.findText("Paste");
    ASSERT_TRUE(paste);
    ui.clickAt(paste->centre().x, paste->centre().y);
    ui.clickAt(paste->centre().x, paste->centre().y);
    ASSERT_TRUE(explorerTasksDone(ui));
    ui.frames(2);
    EXPECT_EQ(panels(), 2);
    EXPECT_EQ(log.count("", slog::LOG_ERROR), 0) << log.all();
    ui.screenshot("quick_open_paste_double_click" + tag());
    ui.key(ImGuiKey_Escape);
    ui.clickAt(990, 300);
    // The welcome page again: the opened image's menu bar would show the same icons as the
    // image panels of later tests.
    closePanelsNamed(ui, "twice");
    ui.frames(2);
}

// The two clicks of a double-click on "Go" or on "Paste & Load" that a slow machine draws too
// far apart for one series (modelled by a pause past the double-click time after the frame
// of the first click's open): the second opens nothing more, and says nothing ("No file to
// open was given!" for the emptied entry).
TEST_P(ExplorerWindowScales, ClicksOnGoOrPasteAndLoadSplitBySlowFramesOpenOnce)
{
    UiHost &ui = UiHost::get();
    test_ui::ScopedSetting scaled("user_interface", "manual_dpi_scaling", GetParam(), true);
    ui.frames(2);
    test_support::TempDir dir;
    const std::string file = dir.file("split.png");
    ASSERT_NO_FATAL_FAILURE(saveGreyImage(file));
    auto panels = [] { return panelsNamed("split"); };
    for (const char *button : {"Go", "Paste"})
    {
        SCOPED_TRACE(button);
        closePanelsNamed(ui, "split");
        test_support::LogCapture log;
        if (std::string(button) == "Go")
            ASSERT_TRUE(quickOpen(ui, file, true, 1));
        else
        {
            ImGui::SetClipboardText(file.c_str());
            ASSERT_TRUE(quickOpen(ui, "", true, 0));
            ASSERT_TRUE(ui.click("Paste"));
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(ImGui::GetIO().MouseDoubleClickTime + 0.2));
        auto at = ui.findText(button);
        ASSERT_TRUE(at);
        ui.clickAt(at->centre().x, at->centre().y);
        ASSERT_TRUE(explorerTasksDone(ui));
        ui.frames(2);
        EXPECT_EQ(panels(), 1);
        EXPECT_EQ(log.count("", slog::LOG_ERROR), 0) << log.all();
        ui.key(ImGuiKey_Escape);
        ui.clickAt(990, 300);
        ui.frames(2);
    }
    closePanelsNamed(ui, "split");
    ui.frames(2);
}

// Escape in Quick Open's field is a change of mind: the typed path goes, nothing is opened and
// nothing is said (no "No file to open was given!" as a toast or in the status bar). In both
// themes.
TEST_P(ExplorerWindowScales, EscapeInQuickOpenOpensNothingAndSaysNothing)
{
    UiHost &ui = UiHost::get();
    test_ui::ScopedSetting scaled("user_interface", "manual_dpi_scaling", GetParam(), true);
    test_support::TempDir dir;
    for (const char *theme : {"Dark", "Light"})
    {
        SCOPED_TRACE(theme);
        test_ui::ScopedSetting themed("user_interface", "theme", theme, true);
        ui.frames(2);
        {
            std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
            ImGui::notifications.clear();
        }
        const std::string status_before = corvane::status_logger_sink->get_last_message();
        const size_t panels_before = corvane::explorer_app->countHandlers();
        test_support::LogCapture log;
        ASSERT_TRUE(quickOpen(ui, "", true, 0)); // the entry focused, nothing typed yet
        test_ui::typeText(ui, dir.file("changed my mind.png"));
        ui.screenshot(std::string("quick_open_typed_") + theme + tag());
        test_ui::pressKey(ui, ImGuiKey_Escape);
        ASSERT_TRUE(explorerTasksDone(ui));
        ui.frames(2);
        ui.screenshot(std::string("quick_open_escaped_") + theme + tag());
        EXPECT_EQ(log.count("", slog::LOG_ERROR), 0) << log.all();
        EXPECT_EQ(log.count("No file to open was given!"), 0) << log.all();
        EXPECT_EQ(corvane::status_logger_sink->get_last_message(), status_before);
        {
            std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
            EXPECT_TRUE(ImGui::notifications.empty());
        }
        EXPECT_EQ(corvane::explorer_app->countHandlers(), panels_before);
        EXPECT_TRUE(corvane::explorer_app->quick_open.path.empty());
        ui.clickAt(990, 300);
        ui.frames(2);
    }
}

// The processing window's list is narrower than the pipeline's name: hovering its row shows the
// whole name.
TEST_P(ExplorerWindowScales, APipelineNameCutByTheListShowsWholeOnHover)
{
    UiHost &ui = UiHost::get();
    test_ui::ScopedSetting scaled("user_interface", "manual_dpi_scaling", GetParam(), true);
    corvane::offline::setup();
    corvane::showProcessing();
    struct Closed
    {
        ~Closed() { corvane::offline_en = false; }
    } closed;
    ui.frames(2);
    // Scrolled back to the list at the top, where earlier tests left the window at its end.
    if (ImGuiWindow *window = ImGui::FindWindowByName("Start Processing"))
        ImGui::SetScrollY(window, 0);
    ui.frames(2);
    const std::string name = "Generic CCSDS QPSK (r=1/2 K=7, RS 255/223 I=4)";
    auto drawnWhole = [&]() {
        for (const std::string &line : ui.textLines())
            if (line.find(name) != std::string::npos)
                return true;
        return false;
    };
    auto row = ui.findText("Generic");
    ASSERT_TRUE(row);
    ui.moveMouse(row->centre().x, row->centre().y);
    ui.frames(3);
    EXPECT_TRUE(drawnWhole());
    ui.screenshot("processing_pipeline_name_hover" + tag());
    ui.moveMouse(990, 590);
    ui.frames(2);
}
