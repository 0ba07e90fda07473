// The `process` command as a user runs it (the tessary program with the fixture's instrument
// presets installed), and the products processor step of pipelines: each rendered image
// equals numpy's rendering of the same channels within one grey level.

#include "image/io/image_io.h"
#include "pipeline/modules/products/products_processor.h"
#include "products/image_product.h"
#include "products/product.h"
#include "products/processing.h"
#include "products_fixture.h"
#include "support/child_peak.h"
#include "support/error_text.h"
#include "support/large_image_files.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/large_image_files.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <cmath>
#include <functional>

#include <omp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using test_support::TempDir;

namespace
{
    // The program with the shipped resources beside it, the fixture's instrument presets in
    // place of the shipped ones, and a home folder of its own.
    class Installation
    {
    public:
        TempDir home, install, work;
        std::string bin = install.path + "/bin";

        Installation()
        {
            fs::create_directories(bin + "/resources");
            fs::copy_file(TESSARY_CLI_BINARY, bin + "/tessary");
            for (auto &entry : fs::directory_iterator(fs::path(TESSARY_SOURCE_DIR) / "resources"))
                if (entry.path().filename() != "instrument_cfgs")
                    fs::create_directory_symlink(entry.path(), fs::path(bin) / "resources" / entry.path().filename());
            fs::create_directory_symlink(products_test::fixture("resources/instrument_cfgs"), bin + "/resources/instrument_cfgs");
        }

        test_support::ProgramResult run(const std::vector<std::string> &args) const
        {
            std::vector<std::string> argv = {bin + "/tessary"};
            argv.insert(argv.end(), args.begin(), args.end());
            return test_support::runProgram(argv, {{"HOME", home.path}}, {}, work.path);
        }

        // Run on a disk that holds no more than `kib` KiB of a file (see support/full_disk.h).
        test_support::ProgramResult runOnAFullDisk(size_t kib, const std::vector<std::string> &args) const
        {
            std::string line = "\"$T\"";
            for (const std::string &a : args)
                line += " " + test_support::shellQuote(a);
            return test_support::runProgram({"/bin/bash", "-c", test_support::underFileSizeLimit(kib, line)},
                                            {{"HOME", home.path}, {"T", bin + "/tessary"}}, {}, work.path);
        }

        // Images and products in `format`.
        void imageFormat(const std::string &format) const
        {
            test_support::writeFile(home.path + "/.config/tessary/settings.json", R"({"corvane_general": {"image_format": {"value": ")" + format +
                                                                                       R"("}, "product_format": {"value": ")" + format + R"("}}})");
        }
    };

    int worstAgainst(const std::string &path, const std::string &preset)
    {
        corvane::image::Image img;
        corvane::image::load_img(img, path);
        return products_test::worstDifference(img, products_test::expectedPlanes(preset));
    }

    const char *const STEM = "2023-11-14_221320_testimager_";
} // namespace

TEST(ProcessCommand, DatasetRenderedWithItsPresets)
{
    Installation inst;
    const std::string out = inst.work.file("renders/of/the/pass"); // several missing levels
    auto r = inst.run({"process", products_test::fixture("pass/dataset.json"), out});
    ASSERT_EQ(r.status, 0) << r.output;
    for (std::string preset : {"RGB_123", "Ratio", "Common_Mean"})
        EXPECT_LE(worstAgainst(out + "/" + STEM + preset + ".png", preset), 1) << preset << "\n" << r.output;
    corvane::image::Image fill;
    corvane::image::load_img(fill, out + "/img_0.png"); // the point product's fill map
    EXPECT_EQ(fill.width(), 200u);
    size_t files = std::distance(fs::directory_iterator(out), fs::directory_iterator());
    EXPECT_EQ(files, 4u) << r.output;
    EXPECT_NE(r.output.find("Product Channel Name 9 is not present!"), std::string::npos) << r.output;
}

// A full disk, for one preset: its image does not fit in what is left, the others do. They are
// still written, and the run ends in failure naming the product, the preset and why.
TEST(ProcessCommand, DatasetWithAFailedPresetEndsInFailure)
{
    Installation inst;
    // The user database is made first: the disk fills after it.
    ASSERT_EQ(inst.run({"process", products_test::fixture("pass/dataset.json"), inst.work.file("first")}).status, 0);
    const std::string out = inst.work.file("full");
    const std::string rgb = out + "/" + STEM + "RGB_123.png";
    // 12 KiB: the three channels of RGB_123 take more, every other image less.
    auto r = inst.runOnAFullDisk(12, {"process", products_test::fixture("pass/dataset.json"), out});
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("1 preset(s) of dataset " + products_test::fixture("pass/dataset.json") + " could not be generated:"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(products_test::fixture("pass/imager") + ", preset RGB 123: Could not save image " + STEM + "RGB_123 into " + out),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("cannot write " + rgb + ".part: File too large"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(rgb));
    EXPECT_FALSE(fs::exists(rgb + ".part"));
    EXPECT_LE(worstAgainst(out + "/" + STEM + "Ratio.png", "Ratio"), 1) << r.output;
    EXPECT_TRUE(fs::exists(out + "/img_0.png")) << r.output;
}

// A disk with no room left, in a format of lossless files (JPEG 2000, whose encoder buffers
// the whole file) and in the default one: every preset fails, the run ends in failure, and no
// image is left under a final name.
TEST(ProcessCommand, AFullDiskLeavesNoImageUnderItsName)
{
    Installation inst;
    ASSERT_EQ(inst.run({"process", products_test::fixture("pass/dataset.json"), inst.work.file("first")}).status, 0);
    for (const std::string format : {"j2k", "png"})
    {
        SCOPED_TRACE(format);
        inst.imageFormat(format);
        const std::string out = inst.work.file("full_" + format);
        auto r = inst.runOnAFullDisk(0, {"process", products_test::fixture("pass/dataset.json"), out});
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("4 preset(s) of dataset " + products_test::fixture("pass/dataset.json") + " could not be generated:"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("cannot write " + out + "/" + STEM + "RGB_123." + format + ".part: File too large"), std::string::npos) << r.output;
        ASSERT_TRUE(fs::is_directory(out));
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// A link planted where an image's partial file goes is not followed: the file it leads to stays
// as it was, and the image's name holds the image, not the link.
TEST(ProcessCommand, ALinkPlantedAtAPartialNameIsNotFollowed)
{
    Installation inst;
    const std::string out = inst.work.file("out"), victim = inst.work.file("victim");
    const std::string rgb = out + "/" + STEM + "RGB_123.png";
    fs::create_directories(out);
    test_support::writeFile(victim, "the user's own bytes");
    fs::create_symlink(victim, rgb + ".part");
    auto r = inst.run({"process", products_test::fixture("pass/dataset.json"), out});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(test_support::readFile(victim), "the user's own bytes");
    EXPECT_TRUE(fs::is_symlink(rgb + ".part"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(rgb)));
    EXPECT_LE(worstAgainst(rgb, "RGB_123"), 1) << r.output;
}

TEST(ProcessCommand, OneProductAndItsErrors)
{
    Installation inst;
    const std::string out = inst.work.file("one");
    auto r = inst.run({"process", products_test::fixture("pass/imager"), out});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_LE(worstAgainst(out + "/" + STEM + "Ratio.png", "Ratio"), 1);

    auto missing = inst.run({"process", inst.work.file("nowhere/dataset.json"), inst.work.file("x")});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.output.find("Dataset " + inst.work.file("nowhere/dataset.json") + " does not exist!"), std::string::npos) << missing.output;
    EXPECT_TRUE(fs::is_directory(inst.work.file("x"))); // made before loading

    auto no_product = inst.run({"process", inst.work.file("nothing"), inst.work.file("y")});
    EXPECT_NE(no_product.status, 0);
    EXPECT_NE(no_product.output.find("Bad file : " + inst.work.file("nothing")), std::string::npos) << no_product.output;

    auto no_preset = inst.run({"process", products_test::fixture("pass/sounder"), inst.work.file("z")});
    EXPECT_NE(no_preset.status, 0);
    EXPECT_NE(no_preset.output.find("No automatic preset rendered for instrument testsounder!"), std::string::npos) << no_preset.output;

    auto usage = inst.run({"process", products_test::fixture("pass/imager")});
    EXPECT_NE(usage.status, 0);
    EXPECT_NE(usage.output.find("directory"), std::string::npos) << usage.output;
}

// A dataset naming one product two hundred times, under several spellings of its folder, a
// link to it and a folder of other names of its files (hard links), renders that product's
// presets once, as the dataset naming it once does, in moments; a list longer than any pass's
// is refused before any product is read, naming the dataset and the bound.
TEST(ProcessCommand, ADatasetNamingAProductOftenProcessesItOnce)
{
    Installation inst;
    auto passListing = [&](const std::string &name, const std::vector<std::string> &entries) {
        const std::string pass = inst.work.file(name);
        fs::create_directories(pass);
        fs::copy(products_test::fixture("pass"), pass, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        test_support::writeFile(pass + "/dataset.json", nlohmann::json{{"satellite", "TEST-SAT"}, {"timestamp", 1700000000}, {"products", entries}}.dump());
        return pass + "/dataset.json";
    };
    std::vector<std::string> entries;
    for (int i = 0; i < 50; i++)
        for (const char *entry : {"imager", "./imager/", "imager/product.cbor", "again"})
            entries.push_back(entry);
    entries.push_back("points");
    entries.push_back("sounder");
    entries.push_back("hard");
    const std::string often = passListing("often", entries);
    fs::create_directory_symlink(inst.work.file("often/imager"), inst.work.file("often/again"));
    fs::create_directories(inst.work.file("often/hard"));
    for (const char *file : {"product.cbor", "ch1.png", "ch2.png", "ch3.png", "ch4.png"})
        fs::create_hard_link(inst.work.file("often/imager/") + file, inst.work.file("often/hard/") + file);
    const std::string overlong = passListing("overlong", std::vector<std::string>(1001, "sounder"));

    auto processed = [](const std::string &output) {
        size_t count = 0;
        for (size_t at = 0; (at = output.find("Processing product at ", at)) != std::string::npos; at++)
            count++;
        return count;
    };
    // The processor's own time, not the wall clock's: a loaded machine stretches the latter.
    auto childrenCpuSeconds = [] {
        rusage used{};
        getrusage(RUSAGE_CHILDREN, &used);
        return (double)(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + (double)(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    };
    const double cpu_before = childrenCpuSeconds();
    const std::string out = inst.work.file("out");
    auto r = inst.run({"process", often, out});
    EXPECT_LT(childrenCpuSeconds() - cpu_before, 20.0);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Dataset " + often + " names 3 products in 203 entries: each product is processed once"), std::string::npos) << r.output;
    EXPECT_EQ(processed(r.output), 3u) << r.output;
    for (std::string preset : {"RGB_123", "Ratio", "Common_Mean"})
        EXPECT_LE(worstAgainst(out + "/" + STEM + preset + ".png", preset), 1) << preset;
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 4) << r.output;

    auto refused = inst.run({"process", overlong, inst.work.file("refused")});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("Dataset " + overlong + " lists 1001 products, more than the 1000 a dataset may list"), std::string::npos) << refused.output;
    EXPECT_EQ(processed(refused.output), 0u);
}

// `process` holds a dataset's products one at a time: products of 4, 3.98 and 4 images at the
// decode limit (each channel a link to one PNG of zeros), more than a dataset's products may
// take together, are each loaded and rendered once, another name of the last's files (hard
// links) being that product, while the run holds less than the products together would (in
// a child, whose peak memory is measured; the decode limit lowered there as the panel's tests
// lower it).
TEST(ProcessCommand, ADatasetsProductsAreRenderedOneAtATime)
{
    TempDir dir;
    constexpr size_t image = size_t(16) << 20; // the decode limit here
    test_support::writeFile(dir.file("cfgs/wide.json"), R"({"name": "Wide", "presets": [{"name": "First", "expression": "ch1", "autogen": true}]})");
    fs::create_directories(dir.file("cfgs/common"));
    test_support::writeFile(dir.file("pass/full.png"), test_support::pngOfZeros(4096, 4096));
    test_support::writeFile(dir.file("pass/most.png"), test_support::pngOfZeros(4096, 4014));
    auto productOf = [&](const std::string &name, const std::vector<std::string> &pictures) {
        products_test::ScopedSettings settings;
        const std::string folder = dir.file("pass/" + name);
        fs::create_directories(folder);
        corvane::products::ImageProduct product;
        product.instrument_name = "wide";
        product.d_no_not_save_images = true;
        for (size_t i = 0; i < pictures.size(); i++)
        {
            corvane::products::ImageProduct::ImageHolder holder;
            holder.abs_index = (int)i + 1;
            holder.channel_name = std::to_string(i + 1);
            holder.filename = "ch" + std::to_string(i + 1) + ".png";
            holder.bit_depth = 8;
            product.images.push_back(std::move(holder));
            fs::create_symlink(dir.file("pass/" + pictures[i]), folder + "/" + product.images.back().filename);
        }
        product.save(folder);
    };
    productOf("four", {"full.png", "full.png", "full.png", "full.png"});
    productOf("almost", {"full.png", "full.png", "full.png", "most.png"});
    productOf("four_again", {"full.png", "full.png", "full.png", "full.png"});
    fs::create_directories(dir.file("pass/hard"));
    for (const char *file : {"product.cbor", "ch1.png", "ch2.png", "ch3.png", "ch4.png"})
        fs::create_hard_link(dir.file("pass/four_again/") + file, dir.file("pass/hard/") + file);
    test_support::writeFile(dir.file("pass/dataset.json"), R"({"products": ["four", "almost", "four_again", "hard"], "satellite": "x", "timestamp": 0})");

    products_test::RegisteredTypes types;
    products_test::ScopedResources resources(dir.file("cfgs"));
    products_test::ScopedSettings settings(dir.file("out"));
    const size_t saved_limit = corvane::image::max_decoded_bytes();
    corvane::image::set_max_decoded_bytes(image);
    struct Report
    {
        char error[600];
        size_t processed, rendered;
    };
    const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
        // The threads OpenMP started for earlier tests are not in this copy of the process: a
        // parallel loop would wait for them for ever. Should anything else wait, the child ends.
        omp_set_num_threads(1);
        ::alarm(25);
        test_support::LogCapture log;
        fs::create_directories(dir.file("out"));
        std::snprintf(report.error, sizeof report.error, "%s",
                      test_support::error_of([&] { corvane::products::process_dataset_with_handlers(dir.file("pass/dataset.json"), dir.file("out")); })
                          .c_str());
        const std::string lines = log.all();
        report.processed = 0;
        for (size_t at = 0; (at = lines.find("Processing product at ", at)) != std::string::npos; at++)
            report.processed++;
        report.rendered = std::distance(fs::directory_iterator(dir.file("out")), fs::directory_iterator());
    });
    corvane::image::set_max_decoded_bytes(saved_limit);
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_STREQ(peak.report.error, "");
    EXPECT_EQ(peak.report.processed, 3u);
    EXPECT_EQ(peak.report.rendered, 3u);
    // One product and its rendering; the three together take 12 images.
    EXPECT_LT((size_t)peak.grew_kib << 10, 8 * image) << peak.grew_kib << " KiB";
}

// A product whose instrument is no plain name renders no preset of a configuration it leads
// to, elsewhere on the machine or inside the resources, alone or listed in a dataset: it is one
// of an instrument without a configuration, said in that case's warning, and processing the
// product alone ends in failure. A real instrument's name with a "/" reads the same. A name's
// line feeds and terminal sequences are shown as blanks in every line that names it.
TEST(ProcessCommand, AnInstrumentThatIsNoPlainNameReadsNoConfiguration)
{
    Installation inst;
    const std::string elsewhere = inst.work.file("elsewhere");
    test_support::writeFile(elsewhere + "/evil.json", R"({"name": "Evil", "presets": [{"name": "Evil", "expression": "ch1", "autogen": true}]})");
    std::string up;
    for (int i = 0; i < 32; i++)
        up += "../";
    corvane::products::Product fixture;
    fixture.load(products_test::fixture("pass/imager/product.cbor"));
    const std::pair<std::string, std::string> names[] = {
        {up + elsewhere.substr(1) + "/evil", up + elsewhere.substr(1) + "/evil"},
        {elsewhere + "/evil", elsewhere + "/evil"},
        {"AVHRR/3", "AVHRR/3"},
        {"AVHRR/3\n(E) forged\x1b[2J", "AVHRR/3 (E) forged [2J"},
    };
    for (const auto &[instrument, shown] : names)
    {
        SCOPED_TRACE(shown);
        const std::string pass = inst.work.file("pass_" + std::to_string(instrument.size()));
        fs::create_directories(pass + "/imager");
        fs::copy(products_test::fixture("pass/imager"), pass + "/imager", fs::copy_options::recursive);
        fixture.instrument_name = instrument;
        fixture.save(pass + "/imager");
        test_support::writeFile(pass + "/dataset.json", R"({"products": ["imager"], "satellite": "x", "timestamp": 0})");
        for (const char *what : {"/imager", "/dataset.json"})
        {
            SCOPED_TRACE(what);
            const std::string out = pass + "/out" + std::string(what).substr(0, 4);
            auto r = inst.run({"process", pass + what, out});
            EXPECT_EQ(r.output.find("Invalid instrument name"), std::string::npos) << r.output;
            // A dataset makes no handler for an instrument without automatic presets.
            if (std::string(what) == "/imager")
            {
                EXPECT_NE(r.output.find("(W) Couldn't open instrument configuration at instrument_cfgs/" + shown + ".json. Expect degraded experience."),
                          std::string::npos)
                    << r.output;
                EXPECT_NE(r.status, 0);
                EXPECT_NE(r.output.find("No automatic preset rendered for instrument " + shown + "!"), std::string::npos) << r.output;
                EXPECT_EQ(r.output.find("\n(E) forged"), std::string::npos) << r.output;
                EXPECT_EQ(r.output.find("\x1b[2J"), std::string::npos) << r.output;
            }
            EXPECT_TRUE(fs::is_empty(out)) << r.output;
        }
    }
}

// A product whose channel 3 cannot be rendered, in each way it may be missing from what was
// saved: the two presets that need it fail, `process` names each with why and ends in failure,
// and the preset without it is still saved. Listed in a dataset, the same. Before, the run
// ended with status 0 and those presets simply absent.
TEST(ProcessCommand, APresetThatCannotBeRenderedIsAFailedPreset)
{
    Installation inst;
    struct Case
    {
        std::string name;
        std::function<void(const std::string &)> spoil; // given channel 3's file
        std::string why;                                 // after "has no image: " (ch3 stands for its path)
        std::string logged;                              // said by the decoder, or ""
    };
    const Case cases[] = {
        {"missing", [](const std::string &ch3) { fs::remove(ch3); }, "there is no file ch3", ""},
        {"cut_short", [](const std::string &ch3) { fs::resize_file(ch3, fs::file_size(ch3) / 2); },
         "ch3 could not be decoded (an error line above says why)", "(E) PNG: "},
        {"a_pipe",
         [](const std::string &ch3) {
             fs::remove(ch3);
             ASSERT_EQ(mkfifo(ch3.c_str(), 0600), 0);
         },
         "ch3 is a named pipe, not a file", ""},
        // 1 GiB and one row of samples.
        {"past_the_limit", [](const std::string &ch3) { test_support::writeFile(ch3, test_support::pngOfZeros(32768, 32769)); },
         "ch3 could not be decoded (an error line above says why)", "past the decode limit"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string pass = inst.work.file(c.name), ch3 = pass + "/imager/ch3.png", out = pass + "/out";
        fs::create_directories(pass);
        fs::copy(products_test::fixture("pass"), pass, fs::copy_options::recursive);
        c.spoil(ch3);
        std::string why = c.why;
        why.replace(why.find("ch3"), 3, ch3);

        auto r = inst.run({"process", pass + "/imager", out});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("2 preset(s) of testimager could not be generated:"), std::string::npos) << r.output;
        for (const std::string preset : {"Common Mean", "RGB 123"})
            EXPECT_NE(r.output.find("\n  " + preset + ": its render failed: Channel 3 (ch3.png) has no image: " + why + " => "), std::string::npos)
                << r.output;
        EXPECT_NE(r.output.find(c.logged), std::string::npos) << r.output;
        EXPECT_LE(worstAgainst(out + "/" + STEM + "Ratio.png", "Ratio"), 1) << r.output;
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1) << r.output;

        if (c.name != "missing")
            continue;
        auto listed = inst.run({"process", pass + "/dataset.json", pass + "/listed"});
        EXPECT_EQ(listed.status, 1) << listed.output;
        EXPECT_NE(listed.output.find("2 preset(s) of dataset " + pass + "/dataset.json could not be generated:\n  " + pass +
                                     "/imager, preset Common Mean: its render failed: Channel 3 (ch3.png) has no image: " + why),
                  std::string::npos)
            << listed.output;
        EXPECT_TRUE(fs::exists(pass + "/listed/img_0.png")) << listed.output; // the point product's map
    }
}

// A channel transform that maps nothing, stored in a product. Values that are no transform
// (a pair that is not a position: the issue's 57 KB product of a correction of 1,000 pairs
// wrote a log line per pixel, 46.5 GB in ten minutes; a scale of 0, or one whose inverse is not
// finite, which rendered zeros) refuse the product as it is read, naming it and the channel, in
// a few lines. Pairs no fit maps through (one column, a repeated thin-plate pair) fail only the
// presets that need the channel, naming the product and the channel, and the others render.
TEST(ProcessCommand, AChannelTransformThatMapsNothingFailsWhatNeedsIt)
{
    Installation inst;
    products_test::ScopedSettings settings;
    nlohmann::json correction = nlohmann::json::array();
    for (int k = 0; k < 1000; k++)
        correction.push_back({k * 32.768, k * 32.768 + 0.5});
    correction[500] = {std::nan(""), 1.0};
    auto correctionOf = [](const nlohmann::json &pairs) {
        return nlohmann::json{{"type", 4}, {"ax", 1}, {"ay", 1}, {"bx", 0}, {"by", 0}, {"interpx_points", pairs}};
    };
    nlohmann::json repeated = nlohmann::json::array();
    for (int k = 0; k < 4; k++)
        repeated.push_back(nlohmann::json::parse("[[10, 20], [11, 22]]"));
    struct Case
    {
        std::string name;
        nlohmann::json transform;
        std::string reason;
        bool refuses_the_product; // else only the presets that need channel 3 fail
    };
    const Case cases[] = {
        {"nan_pair", correctionOf(correction), "Channel transform of type 4 (Affine InterpX): pair 501 is (nan, 1), not a position!", true},
        {"ax_of_0", {{"type", 2}, {"ax", 0}, {"ay", 1}, {"bx", 0}, {"by", 0}}, "Channel transform's ax is 0: no position maps back through it!", true},
        {"ay_of_1e-310", {{"type", 3}, {"ax", 1}, {"ay", 1e-310}, {"bx", 0}, {"by", 0}, {"slantx_center", 0}, {"slantx_ampli", 0}},
         "Channel transform's ay is 1e-310: no position maps back through it!", true},
        {"one_column", correctionOf(nlohmann::json::parse("[[7, 1], [7, 5], [7, 9]]")),
         "Channel transform of type 4 (Affine InterpX) cannot be fitted: its 3 point pairs map no position of the channel into reference coordinates",
         false},
        {"repeated_pairs", {{"type", 5}, {"interp_xy_points", repeated}},
         "Channel transform of type 5 (InterpXY) cannot be fitted: its 4 point pairs map no position of the channel into reference coordinates",
         false},
    };
    corvane::products::Product fixture;
    fixture.load(products_test::fixture("pass/imager/product.cbor"));
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string product = inst.work.file(c.name);
        fs::create_directories(product);
        fs::copy(products_test::fixture("pass/imager"), product, fs::copy_options::recursive);
        corvane::products::Product spoilt = fixture;
        spoilt.contents["images"][2]["transform"] = c.transform;
        spoilt.save(product);

        auto r = inst.run({"process", product, product + "/out"});
        EXPECT_EQ(r.status, 1) << r.output;
        const std::string named = "Product " + product + "/product.cbor, channel 3: " + c.reason;
        EXPECT_NE(r.output.find(named), std::string::npos) << r.output.substr(0, 4000);
        // A line a pixel would be thousands (the channels are 64 x 48).
        EXPECT_LT(std::count(r.output.begin(), r.output.end(), '\n'), 60) << r.output.substr(0, 4000);
        if (c.refuses_the_product)
        {
            EXPECT_TRUE(fs::is_empty(product + "/out")) << r.output.substr(0, 4000);
            continue;
        }
        EXPECT_NE(r.output.find("2 preset(s) of testimager could not be generated:"), std::string::npos) << r.output;
        for (const std::string preset : {"Common Mean", "RGB 123"})
            EXPECT_NE(r.output.find("\n  " + preset + ": its render failed: " + named), std::string::npos) << r.output;
        EXPECT_LE(worstAgainst(product + "/out/" + STEM + "Ratio.png", "Ratio"), 1) << r.output;
        EXPECT_EQ(std::distance(fs::directory_iterator(product + "/out"), fs::directory_iterator()), 1) << r.output;
        // Saved again, the product keeps the transform as it was read.
        corvane::products::ImageProduct read;
        read.load(product + "/product.cbor");
        fs::create_directory(product + "/again");
        read.save(product + "/again");
        corvane::products::Product back;
        back.load(product + "/again/product.cbor");
        EXPECT_EQ(back.contents["images"][2]["transform"], c.transform);
    }
}

// An instrument whose name holds control characters (a line feed, an escape), with a
// configuration of that name: its presets render, and neither the file names made from the
// name nor any log line holds them. Before, the images were saved as "..._test\n(E)_forged_...",
// and the "Saving" line began a forged line of its own.
TEST(ProcessCommand, AnInstrumentNameWithControlCharactersReachesNoFileNameNorLogLine)
{
    Installation inst;
    // Instrument configurations of the fixture, and one under each name.
    const std::string cfgs = inst.install.path + "/instrument_cfgs";
    fs::copy(products_test::fixture("resources/instrument_cfgs"), cfgs, fs::copy_options::recursive);
    fs::remove(inst.bin + "/resources/instrument_cfgs");
    fs::create_directory_symlink(cfgs, inst.bin + "/resources/instrument_cfgs");
    const std::pair<std::string, std::string> names[] = {
        {"test\n(E) forged", "test_(E)_forged"},
        {"test\x1b[2Jx\x7f", "test_[2Jx_"},
    };
    corvane::products::Product fixture;
    fixture.load(products_test::fixture("pass/imager/product.cbor"));
    int n = 0;
    for (const auto &[instrument, in_file_names] : names)
    {
        SCOPED_TRACE(in_file_names);
        fs::copy_file(cfgs + "/testimager.json", cfgs + "/" + instrument + ".json");
        const std::string product = inst.work.file("product_" + std::to_string(n)), out = inst.work.file("out_" + std::to_string(n++));
        fs::create_directories(product);
        fs::copy(products_test::fixture("pass/imager"), product, fs::copy_options::recursive);
        fixture.instrument_name = instrument;
        fixture.save(product);

        auto r = inst.run({"process", product, out});
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string stem = "2023-11-14_221320_" + in_file_names + "_";
        // (The common presets are for the instrument "testimager" only.)
        for (const std::string preset : {"RGB_123", "Ratio"})
            EXPECT_LE(worstAgainst(out + "/" + stem + preset + ".png", preset), 1) << preset << "\n" << r.output;
        for (auto &entry : fs::directory_iterator(out))
        {
            const std::string file = entry.path().filename().string();
            EXPECT_TRUE(std::none_of(file.begin(), file.end(), [](char c) { return (unsigned char)c < 32 || c == 127; })) << file;
        }
        EXPECT_EQ(r.output.find("\n(E) forged"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("\x1b[2J"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find('\x7f'), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Saving " + out + "/" + stem + "Ratio.png"), std::string::npos) << r.output;
    }
}

TEST(ProductsProcessor, RendersTheDatasetIntoItsFolder)
{
    products_test::ScopedResources resources;
    products_test::ScopedSettings settings;
    corvane::products::registerProducts();
    TempDir pass;
    fs::copy(products_test::fixture("pass"), pass.path, fs::copy_options::recursive);
    auto module = corvane::pipeline::products::ProductsProcessorModule::getInstance(pass.file("dataset.json"), "", nullptr);
    auto *processor = dynamic_cast<corvane::pipeline::products::ProductsProcessorModule *>(module.get());
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(module->getIDM(), "products_processor");
    module->process();

    EXPECT_LE(worstAgainst(pass.file(std::string(STEM) + "RGB_123.png"), "RGB_123"), 1);
    EXPECT_TRUE(fs::exists(pass.file("img_0.png")));
    bool processing = false, skipped = false;
    for (auto &line : processor->logger_sink->lines())
    {
        processing |= line.level == slog::LOG_WARN && line.text == "Processing product at " + pass.path + "/sounder";
        skipped |= line.level == slog::LOG_DEBUG && line.text == "No autogen preset for testsounder, skipping image load";
    }
    EXPECT_TRUE(processing);
    EXPECT_TRUE(skipped);
    // The log view is no longer fed once processing ended.
    size_t kept = processor->logger_sink->lines().size();
    logger->info("after the run");
    EXPECT_EQ(processor->logger_sink->lines().size(), kept);

    // Entries that lead outside the dataset's folder, and remote datasets, are refused.
    test_support::writeFile(pass.file("evil/dataset.json"), R"({"products": ["../imager"], "satellite": "x", "timestamp": 0})");
    auto evil = corvane::pipeline::products::ProductsProcessorModule::getInstance(pass.file("evil/dataset.json"), "", nullptr);
    EXPECT_THROW(evil->process(), std::exception);
    EXPECT_THROW(corvane::pipeline::products::ProductsProcessorModule::getInstance("http://127.0.0.1:9/dataset.json", "", nullptr)->process(),
                 std::exception);
    corvane::products::product_loaders.clear();
}
