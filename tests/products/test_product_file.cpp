// Product files: "product.cbor" as CBOR read by an independent decoder (cbor2) and written by
// it, loading by type, and the errors of missing, damaged and mistyped files.

#include "core/event_bus.h"
#include "products/image_product.h"
#include "products/product.h"
#include "products_fixture.h"
#include "support/child_peak.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <unistd.h>

using namespace corvane::products;
using test_support::TempDir;
using products_test::RegisteredTypes;

namespace
{
    nlohmann::json decodeWithCbor2(const std::string &path)
    {
        auto result = test_support::runProgram({"/usr/bin/python3", products_test::fixture("cbor_to_json.py"), path});
        EXPECT_EQ(result.status, 0) << result.output;
        return nlohmann::json::parse(result.output);
    }

} // namespace

TEST(ProductFile, SavedProductReadsTheSameInCbor2AndBack)
{
    TempDir dir;
    Product product;
    product.instrument_name = "avhrr_3";
    product.type = "custom";
    product.set_product_source("METOP-B");
    product.set_product_timestamp(1700000000.25);
    product.contents["nested"] = {{"list", {1, -2, 3.5, "x", nullptr, true}}, {"big", 1ull << 40}, {"text", "µλ=10.8"}};
    product.save(dir.path);

    nlohmann::json external = decodeWithCbor2(dir.file("product.cbor"));
    EXPECT_EQ(external, product.contents);
    EXPECT_EQ(external["instrument"], "avhrr_3");
    EXPECT_EQ(external["type"], "custom");

    // Saving again gives the same bytes; loading gives the same document.
    std::string first = test_support::readFile(dir.file("product.cbor"));
    product.save(dir.path);
    EXPECT_EQ(test_support::readFile(dir.file("product.cbor")), first);
    Product back;
    back.contents["stale"] = 1;
    back.load(dir.file("product.cbor"));
    EXPECT_EQ(back.contents, product.contents);
    EXPECT_FALSE(back.contents.contains("stale"));
    EXPECT_EQ(back.instrument_name, "avhrr_3");
    EXPECT_EQ(back.get_product_timestamp(), 1700000000.25);
    EXPECT_EQ(back.get_product_source(), "METOP-B");
}

TEST(ProductFile, ProductWrittenByCbor2Loads)
{
    RegisteredTypes types;
    auto product = loadProduct(products_test::fixture("pass/imager"));
    ASSERT_EQ(product->type, "image");
    EXPECT_EQ(product->instrument_name, "testimager");
    EXPECT_EQ(product->contents["producer_note"], "kept as is");
    auto *image = dynamic_cast<ImageProduct *>(product.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->images.size(), 4u);

    // Read without data: a plain product that still holds "images".
    auto plain = loadProduct(products_test::fixture("pass/imager/product.cbor"), false);
    EXPECT_EQ(dynamic_cast<ImageProduct *>(plain.get()), nullptr);
    EXPECT_TRUE(plain->contents.contains("images"));
}

TEST(ProductFile, BadFilesGiveErrorsNamingThem)
{
    TempDir dir;
    nlohmann::json ok = {{"instrument", "x"}, {"type", "image"}};
    std::vector<uint8_t> good = nlohmann::json::to_cbor(ok);
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0x00);
    std::vector<uint8_t> tagged = {0xC1, 0x1A, 0, 0, 0, 1}; // tag 1 (epoch time) on a number
    std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    std::vector<uint8_t> oversized = {0xBB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; // map of 2^64-1 entries
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"empty", {}}, {"trailing", trailing}, {"tagged", tagged}, {"truncated", truncated}, {"oversized", oversized}};
    for (auto &[name, bytes] : cases)
    {
        std::string path = dir.file(name + ".cbor");
        test_support::writeFile(path, std::string(bytes.begin(), bytes.end()));
        std::string error = test_support::error_of([&] { loadProduct(path); });
        EXPECT_NE(error.find("Could not parse product data from : " + path + " ("), std::string::npos) << name << ": " << error;
    }

    std::string missing = dir.file("none/product.cbor");
    EXPECT_NE(test_support::error_of([&] { loadProduct(missing); }).find("Bad file : " + missing), std::string::npos);
    EXPECT_NE(test_support::error_of([&] { Product().load(dir.path); }).find("Could not parse product data from : " + dir.path), std::string::npos);

    // Required keys: missing or mistyped are the JSON library's type errors.
    for (auto &[doc, expected] : std::vector<std::pair<nlohmann::json, std::string>>{
             {{{"instrument", "x"}}, "type must be string, but is null"},
             {{{"instrument", "x"}, {"type", 3}}, "type must be string, but is number"},
             {{{"type", "image"}}, "type must be string, but is null"},
             {nlohmann::json::array({1, 2}), "json.exception.type_error"}})
    {
        std::vector<uint8_t> bytes = nlohmann::json::to_cbor(doc);
        std::string path = dir.file("typed.cbor");
        test_support::writeFile(path, std::string(bytes.begin(), bytes.end()));
        EXPECT_NE(test_support::error_of([&] { loadProduct(path); }).find(expected), std::string::npos) << doc.dump();
    }

    // A save into a folder that is not there fails loudly, naming the file.
    Product product;
    EXPECT_NE(test_support::error_of([&] { product.save(dir.file("missing")); }).find(dir.file("missing") + "/product.cbor"), std::string::npos);
}

// A product read from a folder is held to what its document may take in memory, as a downloaded
// one is: twice the 128 MiB a product file may hold over the network, what a file of numbers
// at that bound takes. 10 MiB of empty maps, which the document would hold at some 90 bytes a
// byte (923 MB), is refused at that bound, naming the file; a file longer than the bound is
// refused by its size, unread. Real products still load whole, the largest (tens of MiB of
// numbers) as the fixture: cbor2 reads from what was loaded, encoded again, the document it
// reads from the file.
TEST(ProductFile, AProductFromAFolderIsHeldToWhatItsDocumentMayTake)
{
    TempDir dir;
    const std::string bound = "268435456";
    // {"a": [10 Mi empty maps], "instrument": "x", "type": "x"}
    const size_t maps = 10 << 20;
    std::vector<uint8_t> rest = nlohmann::json::to_cbor({{"instrument", "x"}, {"type", "x"}});
    test_support::writeFile(dir.file("maps.cbor"), "\xa3\x61" "a\x9a" + std::string{char(maps >> 24), char(maps >> 16), char(maps >> 8), char(maps)} +
                                                       std::string(maps, '\xa0') + std::string(rest.begin() + 1, rest.end()));
    auto written = test_support::runProgram(
        {"/usr/bin/python3", "-c",
         "import cbor2, sys\n"
         "values = [1.0 / (i + 3) for i in range(3 << 20)]\n"
         "doc = {'data': {'values': values}, 'instrument': 'busy_sounder', 'type': 'punctiform'}\n"
         "open(sys.argv[1], 'wb').write(cbor2.dumps(doc))",
         dir.file("points.cbor")});
    ASSERT_EQ(written.status, 0) << written.output;
    const std::string huge = dir.file("huge.cbor");
    test_support::writeFile(huge, "");
    ASSERT_EQ(::truncate(huge.c_str(), (off_t)(300ll << 20)), 0); // sparse: no disk taken

    struct Case
    {
        std::string file, error;
        long most_kib; // a generous margin over what the fixed loader takes
    };
    const std::vector<Case> cases = {
        {dir.file("maps.cbor"), "Could not parse product data from : %s (%s needs more than " + bound + " bytes of memory)", 400 << 10},
        {huge, "Could not parse product data from : %s (it holds at least 314572800 bytes, more than the " + bound +
                   " bytes of memory a product's document may take)", 16 << 10},
        {dir.file("points.cbor"), "", 400 << 10},
        {products_test::fixture("pass/imager/product.cbor"), "", 16 << 10},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string again = dir.file("again.cbor");
        struct Report
        {
            char error[512];
        };
        const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
            Product p;
            const std::string error = test_support::error_of([&] { p.load(c.file); });
            std::strncpy(report.error, error.c_str(), sizeof report.error - 1);
            std::vector<uint8_t> bytes = nlohmann::json::to_cbor(p.contents);
            test_support::writeFile(again, std::string(bytes.begin(), bytes.end()));
        });
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        std::string expected = c.error;
        for (size_t at; (at = expected.find("%s")) != std::string::npos;)
            expected.replace(at, 2, c.file);
        EXPECT_EQ(std::string(peak.report.error), expected);
        EXPECT_LT(peak.grew_kib, c.most_kib);
        if (expected.empty())
        {
            auto same = test_support::runProgram({"/usr/bin/python3", "-c",
                                                  "import cbor2, sys\n"
                                                  "a, b = (cbor2.loads(open(f, 'rb').read()) for f in sys.argv[1:])\n"
                                                  "sys.exit(0 if a == b else 1)",
                                                  c.file, again});
            EXPECT_EQ(same.status, 0) << "cbor2 reads another document from what was loaded " << same.output;
        }
    }
}

TEST(ProductFile, TypesFromTheRegistryAndPlugins)
{
    RegisteredTypes types;
    TempDir dir;
    Product custom;
    custom.instrument_name = "plug";
    custom.type = "plugin_type";
    custom.save(dir.path);

    // Unknown type: a plain product, read from the folder's product.cbor.
    auto plain = loadProduct(dir.path);
    EXPECT_EQ(plain->type, "plugin_type");
    EXPECT_EQ(plain->instrument_name, "plug");

    // A plugin's type, registered through the event, is loaded by its loader.
    struct PluginProduct : Product
    {
    };
    uint64_t id = corvane::eventBus->register_handler<RegisterProductsEvent>([](RegisterProductsEvent e) {
        e.product_loaders["plugin_type"] = [](std::string path) {
            auto p = std::make_shared<PluginProduct>();
            p->load(path);
            return std::shared_ptr<Product>(p);
        };
    });
    registerProducts();
    corvane::eventBus->unregister_handler(id);
    EXPECT_NE(dynamic_cast<PluginProduct *>(loadProduct(dir.path).get()), nullptr);
    EXPECT_EQ(product_loaders.size(), 3u);
}

TEST(ProductFile, LocalNamesBeginningWithHttpAreFiles)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("httpdata"));
    Product p;
    p.instrument_name = "local";
    p.type = "t";
    p.save(dir.file("httpdata"));
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    std::string error = test_support::error_of([] { EXPECT_EQ(loadProduct("httpdata")->instrument_name, "local"); });
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(isHttpPath("https://a/b"));
    EXPECT_FALSE(isHttpPath("httpdata/x"));
}

TEST(ProductFile, ProductsOverHttp)
{
    RegisteredTypes types;
    test_support::LoopbackServer server(test_support::fileServerArgs(products_test::fixture("pass")));
    ASSERT_GT(server.port, 0);
    // A directory URL gets "/product.cbor"; channels come over HTTP too.
    auto product = loadProduct(server.url("/imager"));
    auto *image = dynamic_cast<ImageProduct *>(product.get());
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->images.size(), 4u);
    EXPECT_EQ(image->images[0].image.width(), 64u);
    EXPECT_EQ(image->images[3].image.depth(), 8);

    // Channels are decoded where they are downloaded: a temporary folder that cannot take a
    // file (full, or gone) does not stop them.
    {
        test_support::ScopedEnv no_temp("TMPDIR", "/nonexistent/tessary-no-temp");
        std::string error = test_support::error_of([&] {
            auto again = loadProduct(server.url("/imager"));
            auto *channels = dynamic_cast<ImageProduct *>(again.get());
            ASSERT_NE(channels, nullptr);
            ASSERT_EQ(channels->images.size(), 4u);
            EXPECT_EQ(channels->images[0].image.width(), 64u);
        });
        EXPECT_EQ(error, "");
    }

    std::string missing = server.url("/nothing/product.cbor");
    EXPECT_NE(test_support::error_of([&] { loadProduct(missing); }).find("Could not download from : " + missing), std::string::npos);
}
