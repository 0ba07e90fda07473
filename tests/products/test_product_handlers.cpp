// Product handlers: instrument presets merged from the resources, display names, output file
// names, the factory and the automatic-preset test, processing with presets (its images
// against numpy), the image handler's configuration, and the tree of the panel base drawn in
// a bare ImGui context.

#include "core/event_bus.h"
#include "handlers/image/image_handler.h"
#include "handlers/product/image_product_handler.h"
#include "handlers/product/product_handler_init.h"
#include "handlers/product/punctiform_product_handler.h"
#include "image/io/image_io.h"
#include "products/image/radiometry.h"
#include "products/image_product.h"
#include "products/processing.h"
#include "products/punctiform_product.h"
#include "products_fixture.h"
#include "support/address_limit.h"
#include "support/child_peak.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <omp.h>

#include <cstdio>

using namespace corvane;
using namespace corvane::handlers;
using test_support::error_of;
using test_support::without_position;

namespace
{
    // A product handler that shows nothing, for the base's own behaviour.
    class PlainHandler : public ProductHandler
    {
    public:
        using ProductHandler::ProductHandler;
        void drawMenu() override {}
        void drawContents(ImVec2) override {}
        void do_process() override {}
    };

    std::shared_ptr<products::Product> plainProduct(std::string instrument, nlohmann::json contents = nlohmann::json::object())
    {
        auto p = std::make_shared<products::Product>();
        p->instrument_name = instrument;
        p->contents = contents;
        return p;
    }

    void writeJson(const std::string &path, const nlohmann::json &j) { test_support::writeFile(path, j.dump(4)); }

    // A bare Dear ImGui context with one window open, for the drawing of the tree and menu.
    struct ImGuiFrame
    {
        ImGuiContext *ctx = ImGui::CreateContext();
        ImGuiFrame()
        {
            ImGuiIO &io = ImGui::GetIO();
            io.DisplaySize = {800, 600};
            io.IniFilename = nullptr;
            unsigned char *pixels;
            int w, h;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
            ImGui::NewFrame();
            ImGui::Begin("test");
        }
        ~ImGuiFrame()
        {
            ImGui::End();
            ImGui::Render();
            ImGui::DestroyContext(ctx);
        }
    };

    class NamedHandler : public Handler
    {
    public:
        std::string name;
        explicit NamedHandler(std::string name) : name(name) {}
        void drawMenu() override {}
        void drawContents(ImVec2) override {}
        std::string getName() override { return name; }
        std::string getID() override { return "named"; }
    };
} // namespace

TEST(ProductHandler, PresetsMergedSortedAndFiltered)
{
    products_test::ScopedResources resources;
    products_test::ScopedSettings settings;
    ImageProductHandler handler(products_test::fixtureProduct(), false);

    std::vector<std::string> all;
    for (auto &p : handler.instrument_cfg["presets"])
        all.push_back(p["name"]);
    // The common file (nested, without extension) adds its preset; the other one does not.
    EXPECT_EQ(all, (std::vector<std::string>{"Common Mean", "Missing Channel", "Not Automatic", "RGB 123", "Ratio"}));
    // The preset needing a channel the product lacks is not offered.
    EXPECT_EQ(handler.preset_names, (std::vector<std::string>{"Common Mean", "Not Automatic", "RGB 123", "Ratio"}));
    EXPECT_EQ(handler.presets.size(), handler.preset_names.size());
    EXPECT_EQ(handler.getName(), "TEST-SAT Test Imager 2023/11/14 22:13:20");
    EXPECT_EQ(ImageProductHandler(products_test::fixtureProduct(), true).getName(), "Test Imager");
    // The instrument's default configuration selected channel 2.
    EXPECT_EQ(handler.channel_number, 1);
    EXPECT_EQ(handler.getID(), "image_product_handler");

    test_support::LogCapture log;
    PlainHandler unknown(plainProduct("nothing", {{"product_id", "X1"}}), true);
    EXPECT_TRUE(log.contains("Couldn't open instrument configuration at instrument_cfgs/nothing.json. Expect degraded experience."));
    EXPECT_EQ(unknown.getName(), "nothing (X1)");
    EXPECT_TRUE(unknown.preset_names.empty());
    EXPECT_EQ(unknown.getID(), "product_handler");
    try
    {
        unknown.saveResult("/out");
        ADD_FAILURE() << "saved";
    }
    catch (std::exception &e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("saveResult NOT implemented for this handler! => /out => ", 0), 0u) << e.what();
    }
}

TEST(ProductHandler, SortingKeepsEveryPreset)
{
    test_support::TempDir cfgs;
    std::filesystem::create_directories(cfgs.file("common"));
    writeJson(cfgs.file("sorter.json"), {{"presets", {{{"name", "b"}}, {{"name", "A"}}, {{"name", 7}}, {{"name", "a"}}, "junk"}}});
    products_test::ScopedResources resources(cfgs.path);
    test_support::LogCapture log;
    PlainHandler handler(plainProduct("sorter"), false);
    EXPECT_EQ(handler.preset_names, (std::vector<std::string>{"A", "a", "b"}));
    ASSERT_EQ(handler.instrument_cfg["presets"].size(), 5u); // nothing lost in sorting
    EXPECT_TRUE(log.contains("Error loading preset! JSON : {\"name\":7}"));
    EXPECT_EQ(handler.getName(), ""); // no "name" in the file
}

TEST(ProductHandler, OutputFileNames)
{
    products_test::ScopedResources resources;
    test_support::TempDir out;
    struct Case
    {
        std::string name_template, instrument, content;
        nlohmann::json contents;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"$y-$M-$d_$h$m$s_$i", "AVHRR/3", "", {{"product_timestamp", 0}}, "1970-01-01_000000_AVHRR-3"},
        {"$t|$M|$m|$o|$O", "i", "", nlohmann::json::object(), "0|01|00|Unknown|UNKNOWN"},
        {"$t_$y$M$d$h$m$s", "i", "", {{"product_timestamp", 1700000000.9}}, "1700000000_20231114221320"},
        {"$I_$C_$a_$O", "avhrr 3", "True Color RGB", {{"product_source", "metop b"}}, "AVHRR_3_TRUE_COLOR_RGB_TCRGB_METOP_B"},
        {"$c", "i", "\xce\xbb=10.8\xc2\xb5m", nlohmann::json::object(), "10.8um"},
        {"$a", "i", "10.8um", nlohmann::json::object(), "10.8"},
        {"plain", "i", "", nlohmann::json::object(), "plain"},
        // Names are names: no pattern characters of a replacement survive as such.
        {"$c-$i", "a$$b$&", "x$1y", nlohmann::json::object(), "x$1y-a$$b$&"},
    };
    for (auto &c : cases)
    {
        products_test::ScopedSettings settings("", c.name_template);
        PlainHandler handler(plainProduct(c.instrument, c.contents), false);
        handler.content_name = c.content;
        EXPECT_EQ(handler.generateFileName(), c.expected) << c.name_template;
    }

    // Unique against the output folder, tested with the extension the file gets.
    products_test::ScopedSettings settings(out.path, "$i_$c");
    PlainHandler handler(plainProduct("AVHRR/3"), false);
    handler.content_name = "RGB";
    EXPECT_EQ(handler.generateFileName(".png"), "AVHRR-3_RGB");
    test_support::writeFile(out.file("AVHRR-3_RGB.png"), "x");
    test_support::writeFile(out.file("AVHRR-3_RGB_2.png"), "x");
    EXPECT_EQ(handler.generateFileName(".png"), "AVHRR-3_RGB_3");
    EXPECT_EQ(handler.generateFileName(".jpg"), "AVHRR-3_RGB");
    // A link leading nowhere holds its name too: it is never followed, nor written through.
    std::filesystem::create_symlink(out.file("nowhere"), out.file("AVHRR-3_RGB.jpg"));
    EXPECT_EQ(handler.generateFileName(".jpg"), "AVHRR-3_RGB_2");
}

TEST(ProductHandlerFactory, TypesPluginsAndAutomaticPresets)
{
    products_test::ScopedResources resources;
    products_test::ScopedSettings settings;
    EXPECT_EQ(without_position(error_of([] { getProductHandlerForProduct(nullptr, false); })), "Products are null!");
    auto odd = plainProduct("inst");
    odd->type = "Image";
    EXPECT_EQ(without_position(error_of([&] { getProductHandlerForProduct(odd, false); })),
              "Couldn't get a handler for product type Image and instrument inst!");
    bool seen_mode = false;
    uint64_t id = eventBus->register_handler<RequestProductHandlerEvent>([&](RequestProductHandlerEvent e) {
        seen_mode = e.dataset_mode;
        e.handler = std::make_shared<PlainHandler>(e.product, e.dataset_mode);
    });
    EXPECT_NE(dynamic_cast<PlainHandler *>(getProductHandlerForProduct(odd, true).get()), nullptr);
    EXPECT_TRUE(seen_mode);
    EXPECT_NE(dynamic_cast<ImageProductHandler *>(getProductHandlerForProduct(products_test::fixtureProduct(), false).get()), nullptr);
    auto points = std::make_shared<products::PunctiformProduct>();
    EXPECT_EQ(getProductHandlerForProduct(points, false)->getID(), "punctiform_product_handler");
    // A product read only as its common part has no channels to show.
    auto common_part = plainProduct("testimager");
    common_part->type = "image";
    EXPECT_EQ(without_position(error_of([&] { getProductHandlerForProduct(common_part, false); })),
              "Product of type image (instrument testimager) was not loaded as an image product!");
    eventBus->unregister_handler(id);

    EXPECT_TRUE(has_autogen_preset_for("testimager"));
    EXPECT_TRUE(has_autogen_preset_for("testpoints"));
    test_support::LogCapture log;
    EXPECT_FALSE(has_autogen_preset_for("testsounder"));
    EXPECT_TRUE(log.messages().empty());
}

// A product names its instrument, and a product may come from anywhere: a name that is not a
// plain file name names no configuration, wherever it leads, not even one holding an automatic
// preset. The product is shown under its name as one of an instrument without a configuration,
// with that case's warning; a real instrument's name with a "/" ("AVHRR/3") reads the same.
TEST(ProductHandlerFactory, AnInstrumentThatIsNoPlainNameNamesNoConfiguration)
{
    // Inside the resources too: "AVHRR/3" must not find instrument_cfgs/AVHRR/3.json.
    test_support::TempDir cfgs;
    std::filesystem::copy(products_test::fixture("resources/instrument_cfgs"), cfgs.path, std::filesystem::copy_options::recursive);
    writeJson(cfgs.file("AVHRR/3.json"), {{"name", "Evil"}, {"presets", {{{"name", "Evil"}, {"expression", "ch1"}, {"autogen", true}}}}});
    products_test::ScopedResources resources(cfgs.path);
    products_test::ScopedSettings settings;
    test_support::TempDir elsewhere;
    writeJson(elsewhere.file("evil.json"), {{"name", "Evil"}, {"presets", {{{"name", "Evil"}, {"expression", "ch1"}, {"autogen", true}}}}});
    // Enough steps up to reach the root from any resources folder, then down to the file.
    std::string up;
    for (int i = 0; i < 32; i++)
        up += "../";
    // A zero byte would end the name where a plain one ("testimager") stands, a line feed start a
    // line of its own: each is shown as a blank.
    struct Case
    {
        std::string name, shown;
    } cases[] = {
        {up + elsewhere.file("evil").substr(1), up + elsewhere.file("evil").substr(1)},
        {elsewhere.file("evil"), elsewhere.file("evil")},
        {"..", ".."},
        {"sub\\evil", "sub\\evil"},
        {std::string("testimager\0x", 12), "testimager x"},
        {"AVHRR/3", "AVHRR/3"},
        {"../x\n(E) forged", "../x (E) forged"},
    };
    for (const Case &c : cases)
    {
        const std::string &name = c.name;
        SCOPED_TRACE(c.shown);
        test_support::LogCapture log;
        EXPECT_FALSE(has_autogen_preset_for(name));
        PlainHandler handler(plainProduct(name), false);
        EXPECT_TRUE(handler.instrument_cfg.is_null());
        EXPECT_TRUE(handler.presets.empty());
        EXPECT_EQ(handler.getName(), name);
        EXPECT_EQ(log.count("Couldn't open instrument configuration at instrument_cfgs/" + c.shown + ".json. Expect degraded experience.", slog::LOG_WARN), 1)
            << log.all();
        EXPECT_EQ(log.count("", slog::LOG_ERROR), 0) << log.all();
    }
    // A plain name still finds its configuration.
    EXPECT_TRUE(has_autogen_preset_for("testimager"));
    EXPECT_EQ(PlainHandler(plainProduct("testimager"), false).getName(), "Test Imager");
}

TEST(ProductHandlerFactory, AutomaticPresetsFromCommonFilesOnly)
{
    test_support::TempDir cfgs;
    writeJson(cfgs.file("only_common.json"), {{"name", "X"}});
    writeJson(cfgs.file("numbers.json"), {{"presets", {{{"name", "a"}, {"autogen", 1}}, {{"name", "b"}, {"autogen", "true"}}}}});
    writeJson(cfgs.file("common/deep/er/file.txt"), {{"instruments", {"only_common"}}, {"presets", {{{"name", "c"}, {"autogen", true}}}}});
    test_support::writeFile(cfgs.file("common/broken.json"), "{ not json");
    {
        products_test::ScopedResources resources(cfgs.path);
        EXPECT_TRUE(has_autogen_preset_for("only_common"));
        EXPECT_FALSE(has_autogen_preset_for("numbers"));
    }
    std::filesystem::remove_all(cfgs.file("common"));
    products_test::ScopedResources resources(cfgs.path);
    test_support::LogCapture log;
    EXPECT_FALSE(has_autogen_preset_for("only_common"));
    EXPECT_TRUE(log.contains("Instrument configuration invalid!"));
}

TEST(ProcessingWithPresets, RendersEveryAutomaticPresetAsNumpyDoes)
{
    products_test::ScopedResources resources;
    products_test::ScopedSettings settings;
    test_support::TempDir out;
    auto product = products_test::fixtureProduct();
    test_support::LogCapture log;
    products::process_product_with_handler(product, out.path);

    const std::string stem = out.path + "/2023-11-14_221320_testimager_";
    for (std::string preset : {"RGB_123", "Ratio", "Common_Mean"})
    {
        image::Image written;
        image::load_img(written, stem + preset + ".png");
        EXPECT_LE(products_test::worstDifference(written, products_test::expectedPlanes(preset)), 1) << preset;
    }
    EXPECT_FALSE(std::filesystem::exists(stem + "Not_Automatic.png"));
    EXPECT_TRUE(log.contains("Product Channel Name 9 is not present!")); // the failing preset is reported
    size_t files = std::distance(std::filesystem::directory_iterator(out.path), std::filesystem::directory_iterator());
    EXPECT_EQ(files, 3u);
    EXPECT_FALSE(product->contents.contains("preset_cache"));

    // Rendering again never overwrites: the second set of files is numbered.
    products::process_product_with_handler(product, out.path);
    EXPECT_TRUE(std::filesystem::exists(stem + "Ratio_2.png"));
}

// Every way a preset that applies to the product can fail to render is a failed preset, named
// with why, and nothing is saved under its name: before, each of these rendered nothing, or the
// image only partly (a LUT or a map that is no picture, or a map without the product's
// projection, all black; filters that are no list, unfiltered), and counted as neither saved
// nor failed. A preset the product cannot make (a channel it lacks) is none of its presets:
// skipped, said, not a failure, and never saved with the image of the preset before it.
TEST(ProcessingWithPresets, EveryWayAPresetFailsIsAFailedPreset)
{
    test_support::TempDir cfgs, out;
    auto preset = [](const std::string &name, nlohmann::json cfg) {
        cfg["name"] = name;
        cfg["autogen"] = true;
        return cfg;
    };
    writeJson(cfgs.file("presettest.json"),
              {{"name", "Preset Test"},
               {"presets",
                {preset("A Channel 1", {{"channel", "1"}}), preset("B No Such Channel", {{"channel", "99"}}),
                 preset("C Lut", {{"expression", "l=lut(no/such/lut.png);l(ch1,ch2,0)"}}),
                 preset("D Filtered", {{"expression", "ch1"}, {"image", {{"filters", nlohmann::json::parse(R"([["no_such_filter", {}]])")}}}}),
                 preset("E Rotated", {{"expression", "ch1"}, {"image", {{"rotate", 45}}}}), preset("F Empty Channel", {{"channel", "3"}}),
                 preset("G Composite Of It", {{"expression", "ch1, ch3"}}), preset("H Missing Channel", {{"expression", "ch9"}}),
                 preset("I Lut A Folder", {{"expression", "l=lut(maps);l(ch1,ch2,0)"}}),
                 preset("J Lut Cut Short", {{"expression", "l=lut(luts/cut.png);l(ch1,ch2,0)"}}),
                 preset("K Map Missing", {{"expression", "m=equp(maps/none.png);m(0)*ch1"}}),
                 preset("L Map Without Projection", {{"expression", "m=equp(maps/world.png);m(0)*ch1"}}),
                 preset("M Filters Not A List", {{"expression", "ch1"}, {"image", {{"filters", 5}}}})}}});
    test_support::writeFile(cfgs.file("common/none.json"), "{}");
    products_test::ScopedResources resources(cfgs.path);
    // A map of the world, and a LUT whose file is cut short.
    image::Image world(8, 36, 18, 3);
    for (size_t i = 0; i < world.size(); i++)
        world.set(i, (int)((i * 7919) % 251));
    std::filesystem::create_directories(resources.dir.path + "/resources/luts");
    std::filesystem::create_directories(resources.dir.path + "/resources/maps");
    ASSERT_TRUE(image::save_png(world, resources.dir.path + "/resources/maps/world.png", true));
    ASSERT_TRUE(image::save_png(world, resources.dir.path + "/resources/luts/cut.png", true));
    std::filesystem::resize_file(resources.dir.path + "/resources/luts/cut.png", std::filesystem::file_size(resources.dir.path + "/resources/luts/cut.png") / 2);
    products_test::ScopedSettings settings;
    auto product = products_test::fixtureProduct();
    product->instrument_name = "presettest";
    product->get_channel_image("3").image.clear();
    product->contents.erase("projection_cfg");

    test_support::LogCapture log;
    const products::PresetResults results = products::process_product_with_handler(product, out.path);
    EXPECT_EQ(results.saved, 1);
    EXPECT_EQ(results.failed, 10);
    const std::string stem = "2023-11-14_221320_presettest_";
    const std::vector<std::string> why = {
        "C Lut: its render failed: A specified LUT does not exist",
        "D Filtered: processing its image failed: Could not find image filter no_such_filter!",
        "E Rotated: processing its image failed: Error processing image! ",
        "F Empty Channel: its render failed: Channel 3 (ch3.png) has no image: it holds no samples",
        "G Composite Of It: its render failed: Channel 3 (ch3.png) has no image: it holds no samples",
        "I Lut A Folder: its render failed: The LUT maps is a folder, not an image",
        "J Lut Cut Short: its render failed: The LUT luts/cut.png could not be decoded (an error line above says why)",
        "K Map Missing: its render failed: A specified EquP does not exist",
        "L Map Without Projection: its render failed: The composite places a map (m=equp) by the product's projection, but the product has no "
        "projection",
        "M Filters Not A List: its filters could not be read: [json.exception.type_error.302] type must be array, but is number",
    };
    ASSERT_EQ(results.errors.size(), why.size());
    for (size_t i = 0; i < why.size(); i++)
        EXPECT_EQ(results.errors[i].rfind(why[i], 0), 0u) << results.errors[i];
    EXPECT_TRUE(log.hasLine("Preset B No Such Channel is not one for this product: the product has no channel 99", slog::LOG_INFO)) << log.all();
    EXPECT_TRUE(log.contains("Preset H Missing Channel is not one for this product: Product Channel Name 9 is not present!")) << log.all();
    std::vector<std::string> files;
    for (auto &entry : std::filesystem::directory_iterator(out.path))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{stem + "Image.png"}); // channel 1's
}

// A composite that runs out of memory ("Could not allocate memory for image!") is a failed
// preset too. In a child whose address space leaves the three channels room, but not the
// composite of them.
TEST(ProcessingWithPresets, ACompositeOutOfMemoryIsAFailedPreset)
{
    if (test_support::underSanitizer())
        GTEST_SKIP() << "a sanitizer's reservations fail under any address-space limit";
    test_support::TempDir cfgs, out;
    writeJson(cfgs.file("bigimager.json"), {{"presets", {{{"name", "RGB"}, {"expression", "ch1, ch2, ch3"}, {"autogen", true}}}}});
    test_support::writeFile(cfgs.file("common/none.json"), "{}");
    products_test::ScopedResources resources(cfgs.path);
    products_test::ScopedSettings settings;
    struct Report
    {
        int saved, failed;
        char error[400];
    };
    const auto child = test_support::peakOfChild<Report>([&](Report &report) {
        // The threads OpenMP started for earlier tests are not in this copy of the process.
        omp_set_num_threads(1);
        auto product = std::make_shared<products::ImageProduct>();
        product->instrument_name = "bigimager";
        for (int c = 0; c < 3; c++)
        {
            products::ImageProduct::ImageHolder holder;
            holder.channel_name = std::to_string(c + 1);
            holder.abs_index = c;
            holder.image.init(16, 4096, 4096, 1); // 32 MiB each; the composite takes 96 MiB
            product->images.push_back(std::move(holder));
        }
        auto handler = getProductHandlerForProduct(product, false); // its checks run before the limit
        handler.reset();
        if (!test_support::limitAddressSpace(size_t(48) << 20))
            return;
        const products::PresetResults results = products::process_product_with_handler(product, out.path);
        report.saved = results.saved;
        report.failed = results.failed;
        std::snprintf(report.error, sizeof(report.error), "%s", results.errors.empty() ? "" : results.errors[0].c_str());
    });
    ASSERT_GE(child.grew_kib, 0) << "the child did not end normally";
    EXPECT_EQ(child.report.saved, 0);
    EXPECT_EQ(child.report.failed, 1);
    EXPECT_EQ(std::string(child.report.error).rfind("RGB: its render failed: Could not allocate memory for image!", 0), 0u) << child.report.error;
    EXPECT_TRUE(std::filesystem::is_empty(out.path));
}

TEST(ProcessingWithPresets, PresetCache)
{
    products_test::ScopedResources resources;
    products_test::ScopedSettings settings;
    test_support::TempDir out;
    auto product = products_test::fixtureProduct();
    product->use_preset_cache = true;
    product->contents["preset_cache"] = {{"RGB 123", true}, {"Ratio", false}};
    products::process_product_with_handler(product, out.path);
    EXPECT_FALSE(std::filesystem::exists(out.path + "/2023-11-14_221320_testimager_RGB_123.png"));
    EXPECT_TRUE(std::filesystem::exists(out.path + "/2023-11-14_221320_testimager_Ratio.png"));
    EXPECT_EQ(product->contents["preset_cache"],
              (nlohmann::json{{"RGB 123", true}, {"Ratio", true}, {"Common Mean", true}}));
}

TEST(ImageHandler, ConfigurationAndSaving)
{
    products_test::ScopedSettings settings;
    ImageHandler handler;
    test_support::LogCapture log;
    const nlohmann::json chain = nlohmann::json::array({nlohmann::json::array({"invert", nullptr}), nlohmann::json::array({"equalize", {{"per_channel", true}}})});
    handler.setConfig({{"rotate", 90.7}, {"geocorrect", true}, {"filters", chain}});
    EXPECT_EQ(handler.rotation, 90);
    EXPECT_TRUE(handler.geo_correct);
    EXPECT_EQ(handler.getConfig()["filters"], chain);
    handler.setConfig({{"rotate", "x"}, {"geocorrect", 1}, {"filters", 5}});
    EXPECT_EQ(handler.rotation, 90);
    EXPECT_TRUE(handler.geo_correct);
    EXPECT_TRUE(log.contains("Error parsing filters : "));
    EXPECT_EQ(handler.filter_chain.size(), 2u);
    for (auto &[filters, error] : std::vector<std::pair<nlohmann::json, std::string>>{
             {nlohmann::json::array({nlohmann::json::array({"invert"})}), "out_of_range"},
             {nlohmann::json::array({nlohmann::json::array({3, nlohmann::json::object()})}), "type must be string, but is number"},
             {nlohmann::json::object(), "type must be array, but is object"},
             {nlohmann::json::array({nlohmann::json::object()}), "type must be array, but is object"}})
    {
        std::vector<std::pair<std::string, ActiveFilter>> chain;
        EXPECT_NE(error_of([&] { from_json(filters, chain); }).find(error), std::string::npos) << filters.dump();
    }
    handler.setConfig(nullptr);
    EXPECT_TRUE(handler.filter_chain.empty());

    // Processing: rotation of the source; the run reports filters nobody registered.
    image::Image img(8, 3, 2, 1);
    for (size_t i = 0; i < 6; i++)
        img.set(i, (int)i * 10);
    handler.setConfig({{"rotate", 90}, {"filters", nlohmann::json::array({nlohmann::json::array({"nope", nullptr})})}});
    handler.setImage(img);
    EXPECT_TRUE(log.contains("Could not find image filter nope!"));
    auto processed = handler.getProcessedImage();
    ASSERT_TRUE(processed);
    EXPECT_EQ(processed->width(), 2u);

    handler.image_name = "a b/c\\d";
    EXPECT_EQ(handler.getSaneName(), "a_b_c_d");
    test_support::TempDir out;
    EXPECT_TRUE(handler.saveResult(out.path));
    EXPECT_TRUE(handler.saveResult(out.path));
    EXPECT_TRUE(std::filesystem::exists(out.file("a_b_c_d.png")));
    EXPECT_TRUE(std::filesystem::exists(out.file("a_b_c_d_2.png")));

    handler.resetConfig();
    EXPECT_EQ(handler.getSourceImage()->size(), 0u);
    EXPECT_FALSE(handler.getProcessedImage());
    EXPECT_EQ(handler.rotation, 0);
    EXPECT_FALSE(handler.saveResult(out.path)); // nothing to write
}

TEST(ImageProductHandler, ConfigurationAndRanges)
{
    products_test::ScopedResources resources;
    products_test::ScopedSettings settings;
    auto product = products_test::fixtureProduct();
    ImageProductHandler handler(product, false);
    // Channel 1 is in emissive radiance: its ranges follow the converters.
    ASSERT_TRUE(handler.calib_infos[0].count("brightness_temperature"));
    handler.setConfig({{"channel", "1"},
                       {"channel_calibrated", true},
                       {"calibration_ranges", {{"1", {{"min", 200}, {"max", 300}, {"unit", "brightness_temperature"}}}, {"3", {{"min", 1}}}}}});
    EXPECT_EQ(handler.channel_number, 0);
    EXPECT_TRUE(handler.channel_calibrated);
    auto &ranges = handler.calib_infos[0];
    EXPECT_EQ(ranges["brightness_temperature"].min, 200);
    EXPECT_NEAR(ranges["brightness_temperature_celsius"].min, 200 - 273.15, 1e-9);
    EXPECT_NEAR(ranges["emissive_radiance"].max, temperature_to_radiance(300, 925.93), 1e-6);
    EXPECT_EQ(ranges["sun_angle"].max, 90);
    EXPECT_EQ(handler.calib_infos[2]["sun_angle"].min, 0);

    nlohmann::json cfg = handler.getConfig();
    EXPECT_EQ(cfg["channel"], "1");
    EXPECT_NEAR(cfg["calibration_ranges"]["1"]["max"].get<double>(), temperature_to_radiance(300, 925.93), 1e-6);
    ImageProductHandler again(product, false);
    again.setConfig(cfg);
    EXPECT_NEAR(again.calib_infos[0]["brightness_temperature"].max, 300, 1e-3);

    // "expression" wins over "channel"; a channel nobody has keeps the previous one.
    again.setConfig({{"expression", "ch1"}, {"channel", "2"}, {"name", "Mine"}});
    EXPECT_EQ(again.channel_number, -1);
    EXPECT_EQ(again.content_name, "Mine");
    again.setConfig({{"channel", "99"}});
    EXPECT_EQ(again.channel_number, -1);
    EXPECT_EQ(again.content_name, "Image");

    // Calibrated rendering in a unit without a range is reported, the old image kept.
    test_support::LogCapture log;
    again.setConfig({{"channel", "3"}, {"channel_calibrated", true}});
    again.current_unit = "albedo";
    again.do_process();
    EXPECT_TRUE(log.contains("Could not process image! No calibrated range available for unit albedo"));
}

TEST(PunctiformProductHandler, ConfigurationRenderingAndSaving)
{
    products_test::ScopedResources resources;
    products_test::ScopedSettings settings;
    auto product = std::make_shared<products::PunctiformProduct>();
    product->load(products_test::fixture("pass/points/product.cbor"));
    PunctiformProductHandler handler(product, false);
    EXPECT_EQ(handler.channel, "temp");
    EXPECT_EQ(handler.getConfig(), (nlohmann::json{{"mode", "graph"}, {"channel", "temp"}, {"range_min", 0.0}, {"range_max", 10.0}}));
    test_support::TempDir out;
    handler.do_process();
    EXPECT_FALSE(handler.saveResult(out.path)); // graph mode

    handler.setConfig({{"mode", "fillmap"}, {"channel", 5}, {"range_max", "x"}});
    EXPECT_EQ(handler.mode, 2);
    EXPECT_EQ(handler.channel, "temp");
    handler.do_process();
    EXPECT_TRUE(handler.saveResult(out.path));
    EXPECT_TRUE(handler.saveResult(out.path));
    image::Image map;
    image::load_img(map, out.file("img_1.png"));
    EXPECT_EQ(map.width(), 200u);
    EXPECT_EQ(map.height(), 100u);
    // A link leading nowhere holds its name: the map takes the next index, the link stays.
    std::filesystem::create_symlink(out.file("nowhere"), out.file("img_2.png"));
    EXPECT_TRUE(handler.saveResult(out.path));
    EXPECT_TRUE(std::filesystem::is_symlink(out.file("img_2.png")));
    EXPECT_FALSE(std::filesystem::exists(out.file("nowhere")));
    image::Image next;
    image::load_img(next, out.file("img_3.png"));
    EXPECT_EQ(next.width(), 200u);
    // A folder where its partial file goes is somebody's own: the map goes beside it.
    test_support::writeFile(out.file("img_4.png.part/inside"), "the user's");
    EXPECT_TRUE(handler.saveResult(out.path));
    EXPECT_TRUE(std::filesystem::is_regular_file(out.file("img_4.png")));
    EXPECT_EQ(test_support::readFile(out.file("img_4.png.part/inside")), "the user's");
    // A save that fails (a full disk) says why.
    try
    {
        test_support::ScopedFileSizeLimit full(64);
        handler.saveResult(out.path);
        ADD_FAILURE() << "saved onto a full disk";
    }
    catch (const std::exception &e)
    {
        EXPECT_EQ(std::string(e.what()).find("Could not save image " + out.file("img_5.png") + ": cannot write " + out.file("img_5.png.part") + ": File too large"), 0u)
            << e.what();
    }

    test_support::LogCapture log;
    handler.setConfig({{"channel", "missing"}});
    handler.do_process();
    EXPECT_TRUE(log.contains("Could not process punctiform data! Invalid channel for punctiform product : missing"));
}

TEST(HandlerTree, SubHandlersInABareImGuiContext)
{
    auto root = std::make_shared<NamedHandler>("root");
    auto a = std::make_shared<NamedHandler>("same"), b = std::make_shared<NamedHandler>("same"), c = std::make_shared<NamedHandler>("c");
    root->addSubHandler(a);
    root->addSubHandler(b);
    root->addSubHandler(c, true);
    a->addSubHandler(std::make_shared<NamedHandler>("grandchild"));
    EXPECT_EQ(root->getAllSubHandlers(), (std::vector<std::shared_ptr<Handler>>{c, a, b}));
    EXPECT_TRUE(root->isParent(root, a->getAllSubHandlers()[0]));
    EXPECT_FALSE(root->isParent(a, b));

    std::shared_ptr<Handler> selected = a->getAllSubHandlers()[0];
    {
        ImGuiFrame frame;
        ASSERT_TRUE(ImGui::BeginTable("tree", 1));
        EXPECT_TRUE(root->drawTreeMenu(selected)); // the selection lies below
        ImGui::EndTable();
        std::shared_ptr<Handler> none;
        ASSERT_TRUE(ImGui::BeginTable("tree2", 1));
        EXPECT_FALSE(root->drawTreeMenu(none));
        EXPECT_FALSE(c->drawTreeMenu(none)); // no children: nothing but the line
        ImGui::EndTable();
    }

    // Removals are queued until the next drawing or an immediate removal.
    root->delSubHandler(a);
    EXPECT_EQ(root->getAllSubHandlers().size(), 3u);
    root->delSubHandler(c, true);
    EXPECT_EQ(root->getAllSubHandlers(), (std::vector<std::shared_ptr<Handler>>{b}));
    EXPECT_EQ(NamedHandler("x").Handler::getName(), "!!!Invalid!!!");

    // The product panel's Presets section draws in the same context without a choice.
    products_test::ScopedResources resources;
    products_test::ScopedSettings settings;
    ImageProductHandler handler(products_test::fixtureProduct(), false);
    handler.addSubHandler(c);
    EXPECT_EQ(handler.image_handler->getAllSubHandlers().size(), 1u);
    // Queued like any handler's removal (it may be asked for during the tree walk), then done.
    handler.delSubHandler(c, false);
    EXPECT_EQ(handler.image_handler->getAllSubHandlers().size(), 1u);
    handler.delSubHandler(c, true);
    EXPECT_EQ(handler.image_handler->getAllSubHandlers().size(), 0u);
    ImGuiFrame frame;
    EXPECT_FALSE(handler.renderPresetMenu());
}
