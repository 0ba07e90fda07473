// Datasets and point products: their files, the places of samples (stored or from two-line
// elements), and the dot and fill maps drawn from them.

#include "image/io/image_io.h"
#include "image/meta.h"
#include "products/dataset.h"
#include "products/punctiform/product_dotmap.h"
#include "products/punctiform_product.h"
#include "core/net/http.h"
#include "products_fixture.h"
#include "support/address_limit.h"
#include "support/child_peak.h"
#include "utils/json.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

using namespace corvane;
using namespace corvane::products;
using test_support::error_of;
using test_support::without_position;

TEST(Dataset, FileFormAndErrors)
{
    test_support::TempDir dir;
    DataSet set;
    set.satellite_name = "METOP-C";
    set.timestamp = 1700000000.5;
    set.products_list = {"AVHRR", "MHS"};
    set.save(dir.path);
    EXPECT_EQ(test_support::readFile(dir.file("dataset.json")),
              "{\n    \"products\": [\n        \"AVHRR\",\n        \"MHS\"\n    ],\n    \"satellite\": \"METOP-C\",\n    \"timestamp\": 1700000000.5\n}");
    std::string first = test_support::readFile(dir.file("dataset.json"));
    set.save(dir.path);
    EXPECT_EQ(test_support::readFile(dir.file("dataset.json")), first);

    DataSet fixture; // written by Python, "timestamp" as an integer
    fixture.load(products_test::fixture("pass/dataset.json"));
    EXPECT_EQ(fixture.satellite_name, "TEST-SAT");
    EXPECT_EQ(fixture.timestamp, 1700000000.0);
    EXPECT_EQ(fixture.products_list, (std::vector<std::string>{"imager", "sounder", "points"}));

    DataSet empty;
    empty.save(dir.path);
    DataSet back;
    back.load(dir.file("dataset.json"));
    EXPECT_TRUE(back.products_list.empty());

    EXPECT_NE(error_of([&] { DataSet().load(dir.file("nothing.json")); }).find("type must be string, but is null"), std::string::npos);
    test_support::writeFile(dir.file("bad.json"), "{\"satellite\": \"x\", \"timestamp\": \"now\", \"products\": []}");
    EXPECT_NE(error_of([&] { DataSet().load(dir.file("bad.json")); }).find("type must be number, but is string"), std::string::npos);
    test_support::writeFile(dir.file("broken.json"), "{\"satellite\": ");
    EXPECT_NE(error_of([&] { DataSet().load(dir.file("broken.json")); }), "");
    EXPECT_NE(error_of([&] { set.save(dir.file("missing")); }), "");

    // Entries lead to folders below the dataset's, never elsewhere.
    EXPECT_EQ(resolveDatasetProduct("/d/dataset.json", "AVHRR"), "/d/AVHRR");
    EXPECT_EQ(resolveDatasetProduct("dataset.json", "a/b"), "./a/b");
    for (std::string bad : {"../x", "/etc", "a/../../b", ""})
        EXPECT_NE(error_of([&] { resolveDatasetProduct("/d/dataset.json", bad); }).find("Invalid product path"), std::string::npos) << bad;
}

// A dataset read from a folder is held as a downloaded one is: a file longer than a dataset's
// download may be (16 MiB) is refused unread, and one whose document would take more than a
// downloaded dataset's may (64 MiB), 16 MiB of empty objects that took 900 MB, is refused as it
// reaches that, in a child whose peak memory is measured; each names the file and the bound. A
// file at that length still reads.
TEST(Dataset, ALocalDatasetIsHeldAsADownloadedOneIs)
{
    test_support::TempDir dir;
    const uint64_t bound = download_bounds::DATASET_FILE.bytes;
    const std::string fixture = test_support::readFile(products_test::fixture("pass/dataset.json"));
    std::string objects = "{\"products\": [], \"satellite\": \"X\", \"timestamp\": 0, \"x\": [{}";
    while (objects.size() + 5 <= bound)
        objects += ",{}";
    objects += "]}";
    struct Case
    {
        std::string what, text, error;
    } cases[] = {
        {"one byte past the bound", std::string(bound + 1 - fixture.size(), ' ') + fixture,
         "Could not read " + dir.file("dataset.json") + ": it holds " + std::to_string(bound + 1) + " bytes, more than the " + std::to_string(bound) +
             " bytes a document of its kind may hold"},
        {"at the bound", std::string(bound - fixture.size(), ' ') + fixture, ""},
        {"empty objects", objects, dir.file("dataset.json") + " needs more than " + std::to_string(receivedJsonMemory(bound)) + " bytes of memory"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        test_support::writeFile(dir.file("dataset.json"), c.text);
        struct Report
        {
            char error[512];
            size_t entries;
        };
        const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
            test_support::limitAddressSpace(size_t(1) << 30);
            DataSet set;
            std::snprintf(report.error, sizeof report.error, "%s", without_position(error_of([&] { set.load(dir.file("dataset.json")); })).c_str());
            report.entries = set.products_list.size();
        });
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        EXPECT_EQ(std::string(peak.report.error), c.error);
        EXPECT_EQ(peak.report.entries, c.error.empty() ? 3u : 0u);
        // Beside the limit: the file's text, and its copy into the dataset's plain document.
        EXPECT_LT(peak.grew_kib, (long)((receivedJsonMemory(bound) + 2 * bound) >> 10) + (32 << 10));
    }
}

// Entries naming one product by other spellings of its folder, through a link to it, or by
// another name of its file (a hard link, beside it or in another folder whose images are its
// images by other names too) are one product; an entry that names no product file (a file's
// name with a slash after it), or another folder's file whose product would read other images
// there, is one of its own, and fails or loads as it did alone. Over HTTP entries are one when
// they make the same request.
TEST(Dataset, EntriesAreOneProductWhenTheyLeadToOneProductFile)
{
    namespace fs = std::filesystem;
    test_support::TempDir dir;
    fs::copy(products_test::fixture("pass"), dir.path, fs::copy_options::recursive);
    fs::create_directory_symlink(dir.file("imager"), dir.file("lnk"));
    fs::create_directories(dir.file("other"));
    fs::create_symlink(dir.file("imager/product.cbor"), dir.file("other/product.cbor"));
    fs::create_hard_link(dir.file("imager/product.cbor"), dir.file("imager/again.cbor"));
    // Folders of other names of the imager's file: with its images by other names (hard links,
    // links), with one image of its own, with none; and other names of the point product.
    for (const char *folder : {"hard", "linked", "one_own", "bare", "points2"})
        fs::create_directories(dir.file(folder));
    for (const char *folder : {"hard", "one_own", "bare"})
        fs::create_hard_link(dir.file("imager/product.cbor"), dir.file(std::string(folder) + "/product.cbor"));
    fs::create_symlink(dir.file("imager/product.cbor"), dir.file("linked/product.cbor"));
    for (const char *image : {"ch1.png", "ch2.png", "ch3.png", "ch4.png"})
    {
        fs::create_hard_link(dir.file(std::string("imager/") + image), dir.file(std::string("hard/") + image));
        fs::create_symlink(dir.file(std::string("imager/") + image), dir.file(std::string("linked/") + image));
        if (std::string(image) != "ch2.png")
            fs::create_hard_link(dir.file(std::string("imager/") + image), dir.file(std::string("one_own/") + image));
    }
    fs::copy_file(dir.file("imager/ch2.png"), dir.file("one_own/ch2.png"));
    fs::create_hard_link(dir.file("points/product.cbor"), dir.file("points2/product.cbor"));
    struct Case
    {
        std::string dataset;
        std::vector<std::string> entries;
        std::vector<size_t> of_entry;
    } cases[] = {
        {dir.file("dataset.json"), {"imager", "./imager/", "imager//", "imager/.", "imager/product.cbor", "./imager/./product.cbor", "lnk", "lnk/"},
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {dir.file("dataset.json"), {"imager", "imager/product.cbor/", "points", "imager/product.cbor//"}, {0, 1, 2, 1}},
        {dir.file("dataset.json"), {"imager", "other/product.cbor", "other"}, {0, 1, 1}},
        {dir.file("dataset.json"), {"imager", "imager/again.cbor", "hard", "linked", "hard/product.cbor", "lnk/again.cbor"}, {0, 0, 0, 0, 0, 0}},
        {dir.file("dataset.json"), {"hard", "imager", "one_own", "bare", "linked", "one_own/"}, {0, 0, 1, 2, 0, 1}},
        {dir.file("dataset.json"), {"points", "points2", "imager", "points2/product.cbor"}, {0, 0, 1, 0}},
        {"http://127.0.0.1:1/d/dataset.json", {"imager", "./imager", "imager/", "imager//", "imager/product.cbor", "imager/./product.cbor"}, {0, 0, 0, 0, 0, 0}},
        {"http://127.0.0.1:1/d/dataset.json", {"imager", "imager/product.cbor/", "Imager"}, {0, 1, 2}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.dataset + " " + nlohmann::json(c.entries).dump());
        DataSet set;
        set.products_list = c.entries;
        const ListedProducts listed = listedProducts(c.dataset, set);
        EXPECT_EQ(listed.of_entry, c.of_entry);
        EXPECT_EQ(listed.paths.size(), *std::max_element(c.of_entry.begin(), c.of_entry.end()) + 1);
        EXPECT_EQ(listed.paths.front(), resolveDatasetProduct(c.dataset, c.entries.front()));
    }

    // What an entry of its own does alone, it does among others: the product it names fails.
    registerProducts();
    DataSet set;
    set.products_list = {"imager", "imager/product.cbor/"};
    EXPECT_EQ(without_position(error_of([&] { loadDatasetProducts(dir.file("dataset.json"), set); })), "Bad file : " + dir.file("imager/product.cbor/"));
}

// A dataset's products are held to what they may take in memory together (lowered here to
// 8 MiB) with their documents, not their images alone: three distinct point products of some
// 3 MiB each are refused, naming the dataset, where two load, and one listed a thousand times
// counts once.
TEST(Dataset, ItsProductsAreHeldTogetherWithTheirDocuments)
{
    test_support::TempDir dir;
    PunctiformProduct points;
    points.instrument_name = "probe";
    PunctiformProduct::DataHolder series;
    series.channel_name = "a";
    for (int i = 0; i < 6000; i++)
    {
        series.timestamps.push_back(i);
        series.positions.push_back({i * 1e-3, -i * 1e-3, 800});
        series.data.push_back(i);
    }
    points.data.push_back(series);
    for (const char *folder : {"p0", "p1", "p2"})
    {
        std::filesystem::create_directories(dir.file(folder));
        points.save(dir.file(folder));
    }
    registerProducts();

    const size_t saved_limit = image::max_decoded_bytes();
    image::set_max_decoded_bytes(1 << 20);
    const std::string file = dir.file("dataset.json");
    struct Case
    {
        std::vector<std::string> entries;
        std::string error; // its start
    } cases[] = {
        {{"p0", "p1", "p2"}, "Dataset " + file + " holds more than the 8388608 bytes a dataset's products may take in memory together: its first 3 products take "},
        {{"p0", "p1"}, ""},
        {std::vector<std::string>(1000, "p0"), ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.entries.size());
        DataSet set;
        set.products_list = c.entries;
        std::vector<std::shared_ptr<Product>> loaded;
        const std::string error = without_position(error_of([&] { loaded = loadDatasetProducts(file, set); }));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(error.empty(), c.error.empty()) << error;
        EXPECT_EQ(loaded.size(), c.error.empty() ? c.entries.size() : 0u);
    }
    image::set_max_decoded_bytes(saved_limit);
}

TEST(Punctiform, FileFormAndSamplePlaces)
{
    test_support::TempDir dir;
    PunctiformProduct p;
    p.instrument_name = "probe";
    p.data.push_back({"a", {1, 2, 3}, {{10, 20, 800}, {11, 21, 801}, {0.1, 0.2, 802, true}}, {5, 6, 7}});
    p.save(dir.path);
    EXPECT_EQ(p.contents["data"][0]["positions"][0], (nlohmann::json{{"alt", 800.0}, {"is_radians", false}, {"lat", 10.0}, {"lon", 20.0}}));

    PunctiformProduct back;
    back.load(dir.file("product.cbor"));
    ASSERT_EQ(back.data.size(), 1u);
    EXPECT_EQ(back.data[0].data, (std::vector<double>{5, 6, 7}));
    EXPECT_EQ(back.get_sample_position(0, 1).lon, 21);
    EXPECT_TRUE(back.get_sample_position(0, 2).is_radians);
    EXPECT_EQ(without_position(error_of([&] { back.get_sample_position(1, 0); })), "Invalid channel 1!");
    EXPECT_EQ(without_position(error_of([&] { back.get_sample_position(0, 3); })), "Invalid sample index 3 our of 3!");

    PunctiformProduct no_places;
    no_places.data.push_back({"b", {1700000000, 1700000060}, {}, {1, 2}});
    EXPECT_EQ(without_position(error_of([&] { no_places.get_sample_position(0, 0); })), "No positions or TLE/Ephem to provide sample position!");
    // From elements: the ISS at the two sample times, a minute apart (about 4° of track).
    no_places.contents["tle"] = {{"norad", 25544},
                                 {"name", "ISS (ZARYA)"},
                                 {"line1", "1 25544U 98067A   23318.50000000  .00016717  00000-0  30000-3 0  9990"},
                                 {"line2", "2 25544  51.6416 300.0000 0005000  90.0000 270.0000 15.50000000    05"}};
    geodetic::geodetic_coords_t a = no_places.get_sample_position(0, 0), b = no_places.get_sample_position(0, 1);
    EXPECT_LE(std::fabs(a.lat), 51.7);
    EXPECT_GT(std::hypot(a.lat - b.lat, std::fmod(a.lon - b.lon + 540, 360) - 180), 2.0);
    EXPECT_NEAR(a.alt, 420, 40);

    nlohmann::json bad = {{"instrument", "x"}, {"type", "punctiform"}};
    std::vector<uint8_t> bytes = nlohmann::json::to_cbor(bad);
    test_support::writeFile(dir.file("product.cbor"), std::string(bytes.begin(), bytes.end()));
    EXPECT_NE(error_of([&] { back.load(dir.file("product.cbor")); }).find("type must be array, but is null"), std::string::npos);
    EXPECT_EQ(back.data.size(), 1u); // the series loaded before stay
}

TEST(Punctiform, DotAndFillMaps)
{
    PunctiformProduct p;
    p.data.push_back({"t", {}, {{0, 0, 0}, {45, -90, 0}, {-90, 0, 0}, {M_PI / 4, M_PI / 2, 0, true}}, {-5, 10, 20, 5}});

    int x, y;
    equirectangularPixel(0, 0, 360, 180, x, y);
    EXPECT_EQ(x, 180);
    EXPECT_EQ(y, 90);
    equirectangularPixel(45, -90, 360, 180, x, y);
    EXPECT_EQ(x, 90);
    EXPECT_EQ(y, 45);
    equirectangularPixel(-90, 180, 360, 180, x, y);
    EXPECT_EQ(y, 179); // the south pole lies on the last row, not the first
    EXPECT_EQ(x, 0);

    float dots_progress = 0;
    image::Image dots = generate_dotmap_product_image(&p, "t", 360, 180, 5, false, false, 0, 10, &dots_progress);
    EXPECT_FLOAT_EQ(dots_progress, 1.0f) << "the dots say they are done";
    EXPECT_EQ(dots.get(0, 180, 90), 0);   // value below min: black
    EXPECT_EQ(dots.get(0, 90, 45), 255);  // at max: white
    EXPECT_EQ(dots.get(0, 270, 45), 127); // radians: 45°N 90°E, half grey
    EXPECT_EQ(dots.get(0, 180, 179), 255);
    nlohmann::json proj = image::get_metadata_proj_cfg(dots);
    EXPECT_EQ(proj["type"], "equirec");
    EXPECT_EQ(proj["scalar_x"], 1.0);
    EXPECT_EQ(proj["width"], 360);

    float progress = 0;
    image::Image fill = generate_fillmap_product_image(&p, "t", 400, 400, 0, 10, &progress);
    EXPECT_FLOAT_EQ(progress, 1.0f) << "finished with the last column";
    PunctiformProduct one;
    one.data.push_back({"t", {}, {{0, 0, 0}}, {10}});
    image::Image single = generate_fillmap_product_image(&one, "t", 360, 180, 0, 10, nullptr);
    EXPECT_EQ(single.get(0, 180 + 2, 90 + 4), 255); // distance √20
    EXPECT_EQ(single.get(0, 180 + 3, 90 + 4), 0);   // distance 5
    PunctiformProduct none;
    none.data.push_back({"t", {}, {}, {}});
    image::Image black = generate_fillmap_product_image(&none, "t", 20, 10, 0, 1, nullptr);
    EXPECT_TRUE(image::has_metadata_proj_cfg(black));

    EXPECT_EQ(without_position(error_of([&] { generate_fillmap_product_image(&p, "t", 401, 100, 0, 1, nullptr); })),
              "Can't use with/height over 400. This is NOT optimized!");
    EXPECT_EQ(without_position(error_of([&] { generate_dotmap_product_image(&p, "x", 10, 10, 0, false, false, 0, 1, nullptr); })),
              "Invalid channel for punctiform product : x");
}

namespace
{
    // The fill map as first drawn: every pixel against every point, the nearest (the earliest
    // of equally near ones, distances in single precision) taken when closer than 5 pixels.
    image::Image fillmapByEveryPair(PunctiformProduct &p, int width, int height, double min, double max)
    {
        struct Dot
        {
            int x, y;
            double grey;
        };
        std::vector<Dot> dots;
        for (size_t k = 0; k < p.data[0].data.size(); k++)
        {
            Dot d;
            equirectangularPixel(p.data[0].positions[k].lat, p.data[0].positions[k].lon, width, height, d.x, d.y);
            d.grey = std::clamp((p.data[0].data[k] - min) / (max - min), 0.0, 1.0);
            dots.push_back(d);
        }
        image::Image img(8, width, height, 3);
        for (int x = 0; x < width; x++)
            for (int y = 0; y < height; y++)
            {
                float best = 1000000;
                const Dot *nearest = nullptr;
                for (const Dot &d : dots)
                {
                    const float dx = (float)(d.x - x), dy = (float)(d.y - y), distance = std::sqrt(dx * dx + dy * dy);
                    if (distance < best)
                        best = distance, nearest = &d;
                }
                if (nearest != nullptr && best < 5)
                    img.draw_pixel(x, y, {nearest->grey, nearest->grey, nearest->grey, 1});
            }
        return img;
    }
} // namespace

// The fill map, drawn by placing the points once, is the picture of comparing every pixel with
// every point, sample for sample: places on pixel borders, off the map on every side, across
// the antimeridian, on one another with other values, equally near a pixel, not numbers; and a
// random cloud, on maps of even, odd and extreme sizes.
TEST(Punctiform, FillMapIsThePictureOfEveryPixelAgainstEveryPoint)
{
    const double nan = std::nan(""), inf = INFINITY;
    struct Place
    {
        double lat, lon, value;
    };
    struct Case
    {
        const char *name;
        std::vector<Place> places;
    };
    std::vector<Place> cloud;
    uint32_t state = 7;
    auto uniform = [&state](double low, double high) {
        state = state * 1664525u + 1013904223u;
        return low + (high - low) * (double)(state >> 8) / (double)(1u << 24);
    };
    for (int i = 0; i < 1200; i++)
        cloud.push_back({uniform(-100, 100), uniform(-200, 200), uniform(-1, 11)});
    const Case cases[] = {
        {"pixel borders", {{0, 0, 1}, {1.8, 1.8, 2}, {-1.8, 3.6, 3}, {88.2, -178.2, 4}, {-88.2, 178.2, 5}, {3.6, -3.6, 6}}},
        {"off the map", {{95, 0, 1}, {-95, 10, 2}, {91.5, 30, 3}, {0, -185, 4}, {0, 185, 5}, {45, 540, 6}, {-45, -181, 7}, {90, 0, 8}, {-90, 0, 9}}},
        {"antimeridian", {{10, 180, 1}, {10, -180, 9}, {20, 179.9, 3}, {20, -179.9, 7}, {-30, 179.5, 5}}},
        {"on one another", {{0, 0, 1}, {0, 0, 9}, {0, 0.5, 5}, {10, 10, 2}, {10.1, 10.1, 8}}},
        {"equally near", {{0, 0, 1}, {0, 7.2, 9}, {3.6, 3.6, 5}, {-3.6, 3.6, 3}, {0, -7.2, 2}, {7.2, 0, 8}}},
        {"not numbers", {{nan, 0, 1}, {0, nan, 2}, {nan, nan, 3}, {inf, 0, 4}, {0, -inf, 5}, {1e300, 1e300, 6}, {0, 0, 7}}},
        {"cloud", cloud},
    };
    const std::pair<int, int> sizes[] = {{200, 100}, {37, 23}, {400, 400}, {1, 1}, {400, 3}};
    for (const Case &c : cases)
        for (auto [width, height] : sizes)
        {
            PunctiformProduct p;
            PunctiformProduct::DataHolder series;
            series.channel_name = "t";
            for (const Place &place : c.places)
            {
                series.positions.push_back({place.lat, place.lon, 0});
                series.data.push_back(place.value);
            }
            p.data.push_back(series);
            const image::Image drawn = generate_fillmap_product_image(&p, "t", width, height, 0, 10, nullptr);
            const image::Image expected = fillmapByEveryPair(p, width, height, 0, 10);
            ASSERT_EQ(drawn.size(), expected.size());
            size_t differing = 0;
            for (size_t i = 0; i < drawn.size(); i++)
                differing += drawn.get(i) != expected.get(i);
            EXPECT_EQ(differing, 0u) << c.name << " at " << width << "x" << height;
        }
}

// Two hundred thousand samples fill the map the explorer shows (200 x 100) in a moment of
// this thread's processor time; comparing every pixel with every sample took some 16 s.
TEST(Punctiform, FillMapOfManySamplesTakesAMoment)
{
    PunctiformProduct p;
    PunctiformProduct::DataHolder series;
    series.channel_name = "t";
    for (int k = 0; k < 200000; k++)
    {
        series.positions.push_back({(double)(k % 1789) / 1789 * 170 - 85, (double)(k % 2003) / 2003 * 360 - 180, 0});
        series.data.push_back(k % 11);
    }
    p.data.push_back(series);
    test_support::ThreadCpuTimer timer;
    const image::Image fill = generate_fillmap_product_image(&p, "t", 200, 100, 0, 10, nullptr);
    EXPECT_LT(timer.seconds(), 2.0);
    size_t lit = 0;
    for (size_t i = 0; i < fill.size(); i++)
        lit += fill.get(i) != 0;
    EXPECT_GT(lit, fill.size() / 2);
}
