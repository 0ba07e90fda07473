// The explorer without a window: the handler tree and its categories, the panel's sections and
// selection, file opening by extension against a table of fixtures (broken ones included),
// plugin loaders, the welcome page's tip, the dataset node, the clipboard configuration and
// Quick Open's entry.

#include "explorer/explorer.h"
#include "dsp/flowgraph/flowgraph.h"
#include "handlers/dataset/flowgraph/flowgraph.h"
#include "handlers/dataset/dataset_handler.h"
#include "handlers/image/image_handler.h"
#include "handlers/product/image_product_handler.h"
#include "handlers/product/punctiform_product_handler.h"
#include "core/event_bus.h"
#include "core/resources.h"
#include "core/ui_events.h"
#include "image/io/image_io.h"
#include "products/product.h"
#include "products/products_fixture.h"
#include "support/child_peak.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/large_image_files.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "utils/time.h"
#include "support/temp_dir.h"
#include "bare_input.h"
#include "ui_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <future>
#include <thread>

using corvane::explorer::ExplorerApplication;
using corvane::handlers::Handler;

namespace
{

    class NamedHandler : public Handler
    {
    public:
        std::string name, id;
        NamedHandler(std::string name, std::string id) : name(std::move(name)), id(std::move(id)) {}
        void drawMenu() override {}
        void drawContents(ImVec2) override {}
        std::string getName() override { return name; }
        std::string getID() override { return id; }
    };

    std::shared_ptr<NamedHandler> named(const std::string &name, const std::string &id = "dummy") { return std::make_shared<NamedHandler>(name, id); }

    // Waits until every task queued so far on the explorer's queue has run.
    void drain(ExplorerApplication &explorer)
    {
        std::promise<void> done;
        explorer.tryOpenSomethingInExplorer([&](ExplorerApplication *) { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }

    // One frame of the explorer inside a window with a menu bar.
    void drawFrame(ExplorerApplication &explorer)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 600));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoTitleBar);
        explorer.draw();
        ImGui::End();
        ImGui::Render();
    }

    // IDs of the handlers right below the roots.
    std::vector<std::string> topLevelIds(ExplorerApplication &explorer)
    {
        std::vector<std::string> ids;
        std::vector<std::shared_ptr<Handler>> roots = {explorer.processing_handler, explorer.master_handler};
        for (auto &[label, root] : explorer.category_handlers)
            roots.push_back(root);
        for (auto &root : roots)
            for (auto &child : root->getAllSubHandlers())
                ids.push_back(child->getID());
        return ids;
    }

    std::vector<std::shared_ptr<Handler>> children(const std::shared_ptr<Handler> &node) { return node->getAllSubHandlers(); }
} // namespace

TEST(ExplorerTree, HandlersGoUnderTheirCategoryTheProcessingRootOrTheMasterRoot)
{
    test_ui::BareContext ctx;
    ExplorerApplication explorer;
    EXPECT_TRUE(explorer.category_handlers.empty());

    auto product = named("product", "image_product_handler");
    auto second = named("points", "punctiform_product_handler");
    auto recorder = named("rec", "newrec_test_handler");
    auto run = named("run", "image_product_handler");
    auto other = named("other");
    explorer.addHandler(product);
    explorer.addHandler(second);
    explorer.addHandler(recorder);
    explorer.addHandler(run, true, true);
    explorer.addHandler(other);

    ASSERT_EQ(explorer.category_handlers.size(), 2u);
    auto products = explorer.category_handlers.at("Products");
    EXPECT_EQ(products->getName(), "ProductsHandlerExplorer");
    EXPECT_EQ(children(products), (std::vector<std::shared_ptr<Handler>>{product, second}));
    EXPECT_EQ(children(explorer.category_handlers.at("Recorders")), (std::vector<std::shared_ptr<Handler>>{recorder}));
    EXPECT_EQ(children(explorer.processing_handler), (std::vector<std::shared_ptr<Handler>>{run})) << "processing wins over the ID";
    EXPECT_EQ(children(explorer.master_handler), (std::vector<std::shared_ptr<Handler>>{other}));
    EXPECT_EQ(explorer.getSelectedHandler(), run) << "added open";
    EXPECT_EQ(explorer.countHandlers(), 5u);

    // The walk: processing root, categories in label order, master root; parents included.
    std::vector<std::string> order;
    explorer.forEachInTree([&](const auto &parent, const auto &child) { order.push_back(parent->getName() + ">" + child->getName()); });
    EXPECT_EQ(order, (std::vector<std::string>{"ProcessingHandlerExplorer>run", "ProductsHandlerExplorer>product", "ProductsHandlerExplorer>points",
                                               "RecordersHandlerExplorer>rec", "MasterHandlerExplorer>other"}));
}

TEST(ExplorerTree, ThePanelDropsASelectionNoTreeHoldsAndFinishedRunsLeave)
{
    test_ui::BareContext ctx;
    ExplorerApplication explorer;
    auto run = named("Pipeline");
    auto nested = named("PROCESSING_DONE");
    run->addSubHandler(nested);
    explorer.addHandler(run, false, true);
    auto stray = named("stray");
    explorer.selectHandler(stray);
    drawFrame(explorer);
    EXPECT_EQ(explorer.getSelectedHandler(), nullptr) << "not in the tree: dropped before the view is drawn";

    explorer.selectHandler(run);
    drawFrame(explorer);
    EXPECT_EQ(explorer.getSelectedHandler(), run);
    EXPECT_EQ(children(run).size(), 1u) << "only direct children of the processing root finish";

    run->name = "PROCESSING_DONE";
    drawFrame(explorer);
    drawFrame(explorer);
    EXPECT_TRUE(children(explorer.processing_handler).empty());
    EXPECT_EQ(explorer.getSelectedHandler(), nullptr);

    // With the panel hidden, a selection outside the tree stays and fills the view.
    explorer.show_panel = false;
    explorer.selectHandler(stray);
    drawFrame(explorer);
    EXPECT_EQ(explorer.getSelectedHandler(), stray);
}

TEST(ExplorerTree, HandlersArrivingFromAnotherThreadWhileThePanelDrawsAllLand)
{
    // The first product ever opened creates its category root on the file task's thread
    // while the drawing thread walks the categories.
    test_ui::BareContext ctx;
    ExplorerApplication explorer;
    std::atomic<bool> stop{false};
    std::thread opener([&]() {
        for (int i = 0; i < 300 && !stop; i++)
        {
            explorer.addHandler(named("p" + std::to_string(i), i % 3 == 0 ? "image_product_handler" : i % 3 == 1 ? "recorder" : "dummy"), i % 7 == 0);
            if (i % 50 == 0)
                std::this_thread::yield();
        }
    });
    for (int frame = 0; frame < 100; frame++)
        drawFrame(explorer);
    opener.join();
    drawFrame(explorer);
    EXPECT_EQ(explorer.countHandlers(), 300u);
    EXPECT_EQ(explorer.category_handlers.size(), 2u);
}

TEST(ExplorerTree, AddMenuItemsWithoutAFactoryAreInertAndAThrowingOneLeavesTheTree)
{
    test_ui::BareContext ctx;
    test_support::LogCapture log;
    ExplorerApplication explorer;
    std::vector<std::string> labels;
    for (auto &item : corvane::explorer::addMenuItems())
        labels.push_back(item.submenu + "/" + item.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"/Projection", "Tools/DSP Flowgraph", "Tools/Processing Flowgraph", "Experimental/NewRec TEST",
                                                "Experimental/CycloHelper TEST", "Experimental/FM Test", "Experimental/TestRemoteRec",
                                                "Experimental/TestRemoteClient"}));
    corvane::explorer::AddMenuItem failing{"Experimental", "FM Test", false, []() -> std::shared_ptr<Handler> { throw std::runtime_error("no audio"); }};
    explorer.runAddMenuItem(failing);
    EXPECT_EQ(explorer.countHandlers(), 0u);
    EXPECT_TRUE(log.hasLine("Could not add FM Test! no audio", slog::LOG_ERROR));

    corvane::explorer::AddMenuItem recorder{"Experimental", "NewRec TEST", false, []() { return named("NewRec", "newrec_test_handler"); }};
    explorer.runAddMenuItem(recorder);
    EXPECT_EQ(explorer.category_handlers.count("Recorders"), 1u) << "its category made on first use";
    ASSERT_NE(explorer.getSelectedHandler(), nullptr);
    EXPECT_EQ(explorer.getSelectedHandler()->getName(), "NewRec") << "added selected";
    EXPECT_FALSE(corvane::explorer::setAddMenuFactory("No Such Item", nullptr));
}

TEST(ExplorerFiles, EveryKindOpensByItsExtensionAndBrokenFilesOnlyLogWhy)
{
    corvane::products::registerProducts();
    test_ui::BareContext ctx;
    test_support::TempDir dir;
    corvane::image::Image img(8, 4, 3, 1);
    corvane::image::save_png(img, dir.file("rgb.final.png"));
    std::ofstream(dir.file("notes.txt")) << "not an image";
    std::ofstream(dir.file("broken.json")) << "{\"satellite\": ";
    std::ofstream(dir.file("broken.cbor")) << "\xff\x00 not cbor";
    std::filesystem::copy_file(products_test::fixture("pass/imager/product.cbor"), dir.file("x.CBOR"));
    std::filesystem::create_directories(dir.file("escape"));
    std::ofstream(dir.file("escape/dataset.json")) << R"({"products": ["../../etc"], "satellite": "X", "timestamp": 0})";
    std::ofstream(dir.file("map.shp")) << "";
    std::ofstream(dir.file("broken.corvane_dsp_flow")) << "\xff\x00 not cbor";
    {
        corvane::ndsp::flowgraph::Flowgraph empty_dsp;
        corvane::ndsp::flowgraph::saveFlowgraphFile(empty_dsp, dir.file("tone.corvane_dsp_flow"));
        corvane::Flowgraph empty_processing;
        corvane::saveProcessingFlowgraphFile(empty_processing, dir.file("edit.corvane_processing_flowgraph"));
    }

    std::ofstream(dir.file("ccsds_qpsk_generic.cadu")) << std::string(1024, '\x1a');
    // What cannot be read as a file: a folder named as an image, and a pipe (whose reading
    // would wait for a writer that never comes).
    for (const char *name : {"folder.png", "folder.json", "folder.shp", "folder.corvane_dsp_flow", "folder.corvane_processing_flowgraph"})
        std::filesystem::create_directories(dir.file(name));
    ASSERT_EQ(mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
    // Held open with bytes waiting, so a reader that tries it gets them rather than hanging.
    const int pipe_fd = open(dir.file("pipe.png").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(pipe_fd, 0);
    ASSERT_EQ(write(pipe_fd, "not an image at all", 19), 19);

    // Whatever opens is selected; whatever does not is said once, with the reason.
    struct Case
    {
        std::string path;
        std::string added_id; // empty: nothing is added
        std::string message;  // the one error line expected (empty: none)
    };
    // The kinds others add (recordings, by the main window) follow these.
    const std::string not_opened = " is not a kind of file the explorer opens. It opens images (JPEG, JPEG 2000, PNG, PGM/PPM, TIFF, QOI), "
                                   "products (.cbor), datasets (.json), shapefiles (.shp), DSP flowgraphs (.corvane_dsp_flowgraph)";
    const std::vector<Case> cases = {
        {products_test::fixture("pass/imager/product.cbor"), "image_product_handler", ""},
        {products_test::fixture("pass/points/product.cbor"), "punctiform_product_handler", ""},
        {products_test::fixture("pass/dataset.json"), "dataset_handler", ""},
        {dir.file("rgb.final.png"), "image_handler", ""},
        {dir.file("notes.txt"), "", "notes.txt" + not_opened},
        {dir.file("ccsds_qpsk_generic.cadu"), "", "ccsds_qpsk_generic.cadu" + not_opened},
        {dir.file("x.CBOR"), "", "x.CBOR" + not_opened}, // the extension is compared exactly
        {dir.file("missing.png"), "", "File " + dir.file("missing.png") + " does not exist!"},
        {"", "", "No file to open was given!"},
        {dir.file("broken.json"), "", "Error loading dataset! Maybe not a valid dataset?"},
        {dir.file("escape/dataset.json"), "", "Error loading dataset! Maybe not a valid dataset?"},
        {dir.file("broken.cbor"), "", "Error loading product! Maybe not a valid product?"},
        {dir.file("map.shp"), "shapefile_handler", ""}, // an empty shapefile is an empty layer
        {dir.file("g.corvane_processing_flowgraph"), "", "File " + dir.file("g.corvane_processing_flowgraph") + " does not exist!"},
        {dir.file("folder.png"), "", "File " + dir.file("folder.png") + " cannot be read: it is a folder"},
        {dir.file("folder.json"), "", "File " + dir.file("folder.json") + " cannot be read: it is a folder"},
        {dir.file("folder.shp"), "", "File " + dir.file("folder.shp") + " cannot be read: it is a folder"},
        {dir.file("folder.corvane_dsp_flow"), "", "File " + dir.file("folder.corvane_dsp_flow") + " cannot be read: it is a folder"},
        {dir.file("folder.corvane_processing_flowgraph"), "", "File " + dir.file("folder.corvane_processing_flowgraph") + " cannot be read: it is a folder"},
        {dir.file("pipe.png"), "", "File " + dir.file("pipe.png") + " cannot be read: it is not a regular file"},
        {dir.file("broken.corvane_dsp_flow"), "", "Error opening file! => "},
        {dir.file("tone.corvane_dsp_flow"), "dsp_flowgraph_handler", ""},
        {dir.file("edit.corvane_processing_flowgraph"), "processing_flowgraph_handler", ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.path);
        test_support::LogCapture log;
        int started = 0, ended = 0;
        const uint64_t a = corvane::eventBus->register_handler<corvane::SetIsProcessingEvent>([&](const corvane::SetIsProcessingEvent &) { started++; });
        const uint64_t b = corvane::eventBus->register_handler<corvane::SetIsDoneProcessingEvent>([&](const corvane::SetIsDoneProcessingEvent &) { ended++; });
        {
            ExplorerApplication explorer;
            explorer.tryOpenFileInExplorer(c.path);
            drain(explorer);
            const std::vector<std::string> ids = topLevelIds(explorer);
            if (c.added_id.empty())
                EXPECT_TRUE(ids.empty());
            else
            {
                EXPECT_EQ(ids, std::vector<std::string>{c.added_id});
                ASSERT_NE(explorer.getSelectedHandler(), nullptr);
                EXPECT_EQ(explorer.getSelectedHandler()->getID(), c.added_id) << "what opens is selected";
            }
            if (!c.message.empty())
                EXPECT_EQ(log.count(c.message, slog::LOG_ERROR), 1) << log.all();
            EXPECT_EQ(log.count("", slog::LOG_ERROR), c.message.empty() ? 0 : 1) << log.all();
            if (c.path == dir.file("rgb.final.png"))
                EXPECT_EQ(explorer.master_handler->getAllSubHandlers().at(0)->getName(), "rgb.final");
        }
        corvane::eventBus->unregister_handler(a);
        corvane::eventBus->unregister_handler(b);
        EXPECT_EQ(started, 2) << "the file task and the drain task";
        EXPECT_EQ(ended, 2);
    }
    close(pipe_fd);
}

TEST(ExplorerFiles, AFileWithoutReadPermissionSaysSoRatherThanNamingTheKindsItOpens)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files of mode 000; the folder case of the table above covers the same message";
    test_ui::BareContext ctx;
    test_support::TempDir dir;
    corvane::image::Image img(8, 4, 3, 1);
    corvane::image::save_png(img, dir.file("closed.png"));
    std::ofstream(dir.file("closed.json")) << "{}";
    std::ofstream(dir.file("closed.shp")) << "";
    for (const char *name : {"closed.png", "closed.json", "closed.shp"})
    {
        SCOPED_TRACE(name);
        std::filesystem::permissions(dir.file(name), std::filesystem::perms::none);
        test_support::LogCapture log;
        {
            ExplorerApplication explorer;
            explorer.tryOpenFileInExplorer(dir.file(name));
            drain(explorer);
            EXPECT_TRUE(topLevelIds(explorer).empty());
        }
        EXPECT_EQ(log.count("File " + dir.file(name) + " cannot be read: Permission denied", slog::LOG_ERROR), 1) << log.all();
        EXPECT_EQ(log.count("", slog::LOG_ERROR), 1) << log.all();
    }
}

TEST(ExplorerFiles, PluginLoadersAndExternalKindsTakeOverTheirFiles)
{
    test_ui::BareContext ctx;
    test_support::LogCapture log;
    test_support::TempDir dir;
    for (const char *name : {"a.json", "b.plug", "c.shp"})
        std::ofstream(dir.file(name)) << "";
    ExplorerApplication explorer;
    std::vector<std::string> seen;
    const uint64_t id = corvane::eventBus->register_handler<corvane::explorer::ExplorerRequestFileLoad>([&](corvane::explorer::ExplorerRequestFileLoad event) {
        std::string ext = std::filesystem::path(event.path).extension().string();
        if (ext != ".json" && ext != ".plug")
            return;
        seen.push_back(event.loaders.empty() ? "none" : event.loaders.front().first);
        event.loaders.push_back({"Plugin", [](std::string path, ExplorerApplication *app) { app->addHandler(named(path)); }});
    });
    explorer.tryOpenFileInExplorer(dir.file("a.json"));
    explorer.tryOpenFileInExplorer(dir.file("b.plug"));
    // A shapefile loader provided by the part that builds its handler.
    corvane::explorer::externalLoaders().shapefile = [](std::string path, ExplorerApplication *app) { app->addHandler(named("shape " + path)); };
    explorer.tryOpenFileInExplorer(dir.file("c.shp"));
    drain(explorer);
    corvane::explorer::externalLoaders().shapefile = nullptr;
    corvane::eventBus->unregister_handler(id);

    EXPECT_EQ(seen, (std::vector<std::string>{"Dataset Loader", "none"})) << "plugins see the built-in choice";
    std::vector<std::string> names;
    for (auto &h : explorer.master_handler->getAllSubHandlers())
        names.push_back(h->getName());
    EXPECT_EQ(names, (std::vector<std::string>{dir.file("a.json"), dir.file("b.plug"), "shape " + dir.file("c.shp")}));
    EXPECT_EQ(log.count("More than one loader available! TODO SELECTION MENU!", slog::LOG_ERROR), 1);
    EXPECT_EQ(log.count("is not a kind of file the explorer opens"), 0);
}

TEST(ExplorerFiles, ADatasetAndAProductOpenFromAnAddress)
{
    corvane::products::registerProducts();
    test_support::LoopbackServer server({"/usr/bin/python3", "-c",
                                         "import http.server,functools,sys\n"
                                         "h=functools.partial(http.server.SimpleHTTPRequestHandler,directory=sys.argv[1])\n"
                                         "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),h)\n"
                                         "print('PORT',s.server_address[1],flush=True)\n"
                                         "s.serve_forever()",
                                         products_test::fixture("pass")});
    ASSERT_GT(server.port, 0);
    test_support::LogCapture log;
    ExplorerApplication explorer;
    explorer.tryOpenFileInExplorer(server.url("/dataset.json"));
    explorer.tryOpenFileInExplorer(server.url("/imager/product.cbor"));
    explorer.tryOpenFileInExplorer(server.url("/imager")); // neither: not a kind the explorer opens
    drain(explorer);
    ASSERT_EQ(topLevelIds(explorer), (std::vector<std::string>{"dataset_handler", "image_product_handler"})) << log.all();
    auto dataset = std::dynamic_pointer_cast<corvane::handlers::DatasetHandler>(explorer.category_handlers.at("Products")->getAllSubHandlers().at(0));
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->products.size(), 3u);
    EXPECT_EQ(log.count("imager is not a kind of file the explorer opens", slog::LOG_ERROR), 1);
    EXPECT_EQ(log.count("", slog::LOG_ERROR), 1) << log.all();
}

TEST(ExplorerFiles, TheDatasetNodeHoldsItsProductsInOrderBelowFixedChildren)
{
    corvane::products::registerProducts();
    test_ui::BareContext ctx;
    corvane::products::DataSet dataset;
    dataset.load(products_test::fixture("pass/dataset.json"));
    auto handler = std::make_shared<corvane::handlers::DatasetHandler>(products_test::fixture("pass"), dataset);
    EXPECT_EQ(handler->getName(), "TEST-SAT " + corvane::timestamp_to_string(1700000000, false));
    EXPECT_NE(handler->getName().find("2023"), std::string::npos);
    auto kids = handler->getAllSubHandlers();
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0]->getName(), "Instruments");
    EXPECT_EQ(kids[1]->getName(), "Products");
    EXPECT_FALSE(kids[0]->deletable);
    EXPECT_FALSE(kids[0]->accepts_drops);
    EXPECT_FALSE(kids[0]->subhandlers_draggable);
    EXPECT_FALSE(kids[1]->deletable);
    EXPECT_TRUE(kids[1]->accepts_drops);
    std::vector<std::string> ids;
    for (auto &p : kids[0]->getAllSubHandlers())
        ids.push_back(p->getID());
    EXPECT_EQ(ids, (std::vector<std::string>{"image_product_handler", "image_product_handler", "punctiform_product_handler"}));
    ASSERT_EQ(handler->products.size(), 3u);
    EXPECT_EQ(handler->dataset_product_handler->getDatasetProducts(), handler->products);
    EXPECT_EQ(handler->dataset_product_handler->dataset_handler, handler.get());
}

namespace
{
    // A product of one 8-bit channel of `width` x `height` samples, all alike (a PNG of a few
    // KiB), in `folder`, of an instrument without a configuration.
    void saveOneChannelProduct(const std::string &folder, size_t width, size_t height)
    {
        products_test::ScopedSettings settings;
        std::filesystem::create_directories(folder);
        corvane::products::ImageProduct product;
        product.instrument_name = "wide";
        product.d_no_not_save_images = true; // written alone below, on this thread
        corvane::products::ImageProduct::ImageHolder holder;
        holder.abs_index = 1;
        holder.channel_name = "1";
        holder.filename = "ch.png";
        holder.bit_depth = 8;
        holder.image.init(8, width, height, 1);
        ASSERT_TRUE(corvane::image::save_img(holder.image, folder + "/ch.png"));
        product.images.push_back(std::move(holder));
        product.save(folder);
    }

    // A product of `channels` 8-bit channels in ch1.png, ch2.png ... (files the caller makes),
    // in `folder`, of an instrument without a configuration.
    void saveChannelsProduct(const std::string &folder, size_t channels)
    {
        products_test::ScopedSettings settings;
        std::filesystem::create_directories(folder);
        corvane::products::ImageProduct product;
        product.instrument_name = "wide";
        product.d_no_not_save_images = true;
        for (size_t i = 1; i <= channels; i++)
        {
            corvane::products::ImageProduct::ImageHolder holder;
            holder.abs_index = (int)i;
            holder.channel_name = std::to_string(i);
            holder.filename = "ch" + std::to_string(i) + ".png";
            holder.bit_depth = 8;
            product.images.push_back(std::move(holder));
        }
        product.save(folder);
    }

    corvane::products::DataSet datasetOf(const std::vector<std::string> &entries)
    {
        corvane::products::DataSet dataset;
        dataset.satellite_name = "TEST-SAT";
        dataset.products_list = entries;
        return dataset;
    }
} // namespace

// A dataset that names one product forty times, under several spellings of its folder and a link
// to it, loads the product once: each entry has its handler and its place among the dataset's
// products, all sharing it. Its 16 MiB image is held once, not forty times (640 MiB), within
// moments: measured in a child process.
TEST(ExplorerFiles, ADatasetNamingOneProductOftenLoadsItOnce)
{
    corvane::products::registerProducts();
    test_support::TempDir dir;
    saveOneChannelProduct(dir.file("wide"), 8192, 2048);
    std::filesystem::create_directory_symlink(dir.file("wide"), dir.file("link"));
    std::vector<std::string> entries;
    for (int i = 0; i < 10; i++)
        for (const char *entry : {"wide", "./wide/", "wide/product.cbor", "link"})
            entries.push_back(entry);
    struct Report
    {
        size_t handlers, products, distinct;
        double seconds;
    };
    const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
        test_ui::BareContext ctx;
        const auto start = std::chrono::steady_clock::now();
        auto handler = std::make_shared<corvane::handlers::DatasetHandler>(dir.path, datasetOf(entries));
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        report.handlers = handler->instruments_handler->getAllSubHandlers().size();
        report.products = handler->products.size();
        std::set<corvane::products::Product *> distinct;
        for (auto &product : handler->products)
            distinct.insert(product.get());
        report.distinct = distinct.size();
    });
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_EQ(peak.report.handlers, 40u);
    EXPECT_EQ(peak.report.products, 40u);
    EXPECT_EQ(peak.report.distinct, 1u);
    EXPECT_LT(peak.grew_kib, 160l << 10);
    EXPECT_LT(peak.report.seconds, 10.0);
}

// A dataset past what a dataset holds is refused as it is opened, naming it and the bound: a
// list longer than any pass's, or products whose images and documents together take more than a
// dataset's may (eight of the largest images the decoders take, lowered here to what one of these
// products holds). One at that bound still loads.
TEST(ExplorerFiles, ADatasetPastItsBoundsIsRefusedNamingIt)
{
    corvane::products::registerProducts();
    test_support::TempDir dir;
    for (int i = 0; i < 9; i++)
        saveOneChannelProduct(dir.file("p" + std::to_string(i)), 1024, 1024);
    // Each product holds its 1 MiB image and its document.
    corvane::products::Product probe;
    probe.load(dir.file("p0/product.cbor"));
    const size_t each = (1 << 20) + probe.document_memory;
    const size_t saved_limit = corvane::image::max_decoded_bytes();
    corvane::image::set_max_decoded_bytes(each);
    test_ui::BareContext ctx;
    const std::string file = dir.file("dataset.json");
    struct Case
    {
        std::vector<std::string> entries;
        std::string error;
    };
    const std::vector<Case> cases = {
        {std::vector<std::string>(1001, "p0"), "Dataset " + file + " lists 1001 products, more than the 1000 a dataset may list"},
        {{"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"},
         "Dataset " + file + " holds more than the " + std::to_string(8 * each) +
             " bytes a dataset's products may take in memory together: its first 9 products would take at least " +
             std::to_string(8 * each + (1 << 20)) + ": " + dir.file("p8") + " is refused before the image that would pass it is decoded"},
        {{"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p0"}, ""},
        {std::vector<std::string>(1000, "p0"), ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.entries.size());
        std::shared_ptr<corvane::handlers::DatasetHandler> handler;
        EXPECT_EQ(test_support::error_of([&] { handler = std::make_shared<corvane::handlers::DatasetHandler>(dir.path, datasetOf(c.entries)); }),
                  c.error);
        if (c.error.empty() && handler)
            EXPECT_EQ(handler->instruments_handler->getAllSubHandlers().size(), c.entries.size());
    }
    corvane::image::set_max_decoded_bytes(saved_limit);
}

// A dataset's products are each loaded within what the earlier ones leave of what they may take
// together: the image that would take them past it is refused before it is decoded. Products of
// 4, 3.98 and 1 images at the decode limit (each a link to one PNG of zeros), eight images' worth
// being what a dataset holds, are refused as the third's image would be decoded, naming it;
// with a third as large as the first, the panel holds no more than the bound, where decoding it
// would hold half as much again (in a child, whose peak memory is measured). The first two load.
TEST(ExplorerFiles, ADatasetsProductsAreRefusedBeforeTheImageThatWouldPassItsBoundIsDecoded)
{
    namespace fs = std::filesystem;
    corvane::products::registerProducts();
    test_support::TempDir dir;
    constexpr size_t image = size_t(16) << 20; // the decode limit here: a dataset holds 128 MiB
    test_support::writeFile(dir.file("full.png"), test_support::pngOfZeros(4096, 4096));
    test_support::writeFile(dir.file("most.png"), test_support::pngOfZeros(4096, 4014));
    auto productOf = [&](const std::string &name, const std::vector<std::string> &pictures) {
        saveChannelsProduct(dir.file(name), pictures.size());
        for (size_t i = 0; i < pictures.size(); i++)
            fs::create_symlink(dir.file(pictures[i]), dir.file(name + "/ch" + std::to_string(i + 1) + ".png"));
        corvane::products::Product probe;
        probe.load(dir.file(name + "/product.cbor"));
        return probe.document_memory;
    };
    const size_t held = productOf("four", {"full.png", "full.png", "full.png", "full.png"}) + 4 * image +
                        productOf("almost", {"full.png", "full.png", "full.png", "most.png"}) + 3 * image + 4096 * 4014;
    productOf("one", {"full.png"});
    productOf("four_again", {"full.png", "full.png", "full.png", "full.png"});

    const size_t saved_limit = corvane::image::max_decoded_bytes();
    corvane::image::set_max_decoded_bytes(image);
    const std::string file = dir.file("dataset.json");
    auto refusal = [&](const std::string &third) {
        return "Dataset " + file + " holds more than the " + std::to_string(8 * image) +
               " bytes a dataset's products may take in memory together: its first 3 products would take at least " + std::to_string(held + image) +
               ": " + dir.file(third) + " is refused before the image that would pass it is decoded";
    };
    struct Case
    {
        std::vector<std::string> entries;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"four", "almost", "one"}, refusal("one")},
        {{"four", "almost", "four_again"}, refusal("four_again")},
        {{"four", "almost"}, ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.entries.back());
        struct Report
        {
            char error[600];
            size_t handlers;
        };
        const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
            ::alarm(25); // should anything wait for threads this copy of the process lacks
            test_ui::BareContext ctx;
            std::shared_ptr<corvane::handlers::DatasetHandler> handler;
            std::snprintf(report.error, sizeof report.error, "%s",
                          test_support::error_of([&] { handler = std::make_shared<corvane::handlers::DatasetHandler>(dir.path, datasetOf(c.entries)); })
                              .c_str());
            report.handlers = handler ? handler->instruments_handler->getAllSubHandlers().size() : 0;
        });
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        EXPECT_EQ(std::string(peak.report.error), c.error);
        EXPECT_EQ(peak.report.handlers, c.error.empty() ? c.entries.size() : 0u);
        // The bound and two images to spare; decoding the third product whole would take 12.
        EXPECT_LT((size_t)peak.grew_kib << 10, 10 * image) << peak.grew_kib << " KiB";
    }
    corvane::image::set_max_decoded_bytes(saved_limit);
}

TEST(ExplorerWelcome, TipsAreCutAtTheFirstSpaceAfterFiftyCharactersAndPickedByTheClock)
{
    const std::string fifty(50, 'a');
    EXPECT_EQ(ExplorerApplication::cutTipLines(fifty), (std::vector<std::string>{fifty}));
    // 80 characters whose 51st lies inside a word: cut at the next space, which begins line 2.
    const std::string tip = std::string(48, 'b') + " cccccc dd " + std::string(20, 'e');
    ASSERT_EQ(tip.size(), 79u);
    EXPECT_EQ(ExplorerApplication::cutTipLines(tip + "e"), (std::vector<std::string>{std::string(48, 'b') + " cccccc", " dd " + std::string(21, 'e')}));
    const std::string unbroken = "x " + std::string(78, 'y');
    EXPECT_EQ(ExplorerApplication::cutTipLines(unbroken), (std::vector<std::string>{unbroken}));
    EXPECT_TRUE(ExplorerApplication::cutTipLines("").empty());

    test_support::TempDir dir;
    std::ofstream(dir.file("tod.txt")) << "zero\none\ntwo\nthree\nfour\nfive\nsix\n";
    for (long long t : {0LL, 6LL, 7LL, 1765700003LL})
        EXPECT_EQ(ExplorerApplication::pickTipOfTheDay(dir.file("tod.txt"), t),
                  (std::vector<std::string>{"zero", "one", "two", "three", "four", "five", "six"}[t % 7]));
    std::ofstream(dir.file("empty.txt")) << "";
    EXPECT_EQ(ExplorerApplication::pickTipOfTheDay(dir.file("empty.txt"), 3), "");
    EXPECT_EQ(ExplorerApplication::pickTipOfTheDay(dir.file("none.txt"), 3), "");
}

TEST(ExplorerMenus, ConfigurationFromAClipboardThatIsNotJsonLeavesTheHandlerAsItWas)
{
    test_support::LogCapture log;
    ExplorerApplication explorer;
    auto handler = std::make_shared<corvane::handlers::ImageHandler>();
    handler->setConfig({{"rotate", 90}});
    const nlohmann::json before = handler->getConfig();
    EXPECT_FALSE(explorer.applyConfigText(handler, "{not json"));
    EXPECT_EQ(handler->getConfig(), before);
    EXPECT_TRUE(explorer.applyConfigText(handler, R"({"rotate": 180})"));
    EXPECT_EQ(handler->getConfig()["rotate"], 180);
    EXPECT_TRUE(log.hasLine("Copied from clipboard!", slog::LOG_NOTICE));
}

// Quick Open's entry and Go, drawn first in the window, each path asked for opened by the
// explorer as its menu does. A Go on the entry its own open emptied is the rest of a quick
// series of clicks, whose frames a slow machine may draw apart, only within the double-click
// time: a Go later on says that no file was given, as a Go on an entry never used does. The
// clock is Dear ImGui's, stepped by each frame's DeltaTime, so the machine's speed plays no
// part; the two clicks fall on either end of Go, too far apart for Dear ImGui to count them
// as one series itself.
TEST(ExplorerMenus, AGoOnTheEntryItsOpenEmptiedSaysNoFileOnlyAfterTheDoubleClickTime)
{
    test_support::TempDir dir;
    const std::string missing = dir.file("missing.png"); // each open of it says so
    int past_double_click = 0; // frames of 1/60 s, once a context tells the double-click time
    struct Case
    {
        const char *name;
        bool typed;
        std::function<void(test_ui::BareInput &)> between;
        int opens, no_file;
    } cases[] = {
        {"a path typed, Go, and Go again 0.1 s later", true, [](test_ui::BareInput &in) { in.frames(6); }, 1, 0},
        {"a path typed, Go, a frame drawn 1 s late, and Go at once", true,
         [](test_ui::BareInput &in) {
             ImGui::GetIO().DeltaTime = 1.0f;
             in.frame();
             ImGui::GetIO().DeltaTime = 1.0f / 60;
         },
         1, 0},
        {"a path typed, Go, and Go again past the double-click time", true, [&](test_ui::BareInput &in) { in.frames(past_double_click); }, 1, 1},
        {"Go on the empty entry, and Go again past the double-click time", false, [&](test_ui::BareInput &in) { in.frames(past_double_click); }, 0, 2},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        test_ui::BareContext ctx;
        past_double_click = (int)std::ceil((ImGui::GetIO().MouseDoubleClickTime + 0.05f) / ImGui::GetIO().DeltaTime);
        ExplorerApplication explorer;
        corvane::explorer::QuickOpenEntry entry;
        ImVec2 go_min, go_max;
        test_ui::BareInput input(ctx, [&]() {
            if (std::optional<std::string> asked = entry.draw())
                explorer.tryOpenFileInExplorer(*asked);
            go_min = ImGui::GetItemRectMin(), go_max = ImGui::GetItemRectMax();
        });
        test_support::LogCapture log;
        input.frames(2);
        const float y = (go_min.y + go_max.y) / 2;
        input.click(ImVec2(40, y)); // the entry
        if (c.typed)
            input.type(missing);
        input.click(ImVec2(go_min.x + 2, y));
        c.between(input);
        input.click(ImVec2(go_max.x - 2, y));
        input.frames(2);
        ASSERT_NO_FATAL_FAILURE(drain(explorer));
        EXPECT_EQ(log.count("File " + missing + " does not exist!", slog::LOG_ERROR), c.opens) << log.all();
        EXPECT_EQ(log.count("No file to open was given!", slog::LOG_ERROR), c.no_file) << log.all();
        EXPECT_EQ(entry.path, "");
    }
}
