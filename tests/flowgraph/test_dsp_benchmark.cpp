#include "dsp/bench/bench.h"
#include "dsp/bench/plot_results.h"
#include "core/resources.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

using namespace corvane::ndsp;

namespace
{
    // Short cases: the measurement loop is the same at 10 s.
    constexpr double CASE_SECONDS = 0.15;

    std::vector<std::string> names(const std::vector<DSPBenchResult> &results)
    {
        std::vector<std::string> out;
        for (const auto &r : results)
            out.push_back(r.label.substr(0, r.label.find(" - ")));
        return out;
    }
} // namespace

TEST(DspBenchmark, CategoriesAndRequests)
{
    const std::vector<std::string> expected = {"fft_ddc", "simple_gardner", "simple_zero_crossing", "agc",      "costas",
                                               "rrc",     "mm_recovery",    "splitter",             "freq_shift", "resamplers"};
    EXPECT_EQ(getBenchCategories(), expected);

    const struct
    {
        std::vector<std::string> requested;
        const char *category;
        bool asked;
    } cases[] = {
        {{}, "rrc", true},                 // nothing named: everything runs
        {{"rrc"}, "rrc", true},
        {{"agc", "rrc"}, "rrc", true},
        {{"AGC"}, "agc", false},           // case counts
        {{"rr"}, "rrc", false},            // whole names only
        {{"rrc "}, "rrc", false},
        {{"mm_recovery"}, "rrc", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(catReq(c.requested, c.category), c.asked) << c.category;
}

TEST(DspBenchmark, RunsTheRequestedLegacyCasesInOrder)
{
    EXPECT_TRUE(runBenchmarks({"AGC", "nothing"}, CASE_SECONDS).empty());

    auto start = std::chrono::steady_clock::now();
    auto results = runBenchmarks({"mm_recovery", "rrc", "rrc", "unknown"}, CASE_SECONDS);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::vector<std::string> expected = {
        "FIR RRC, 31 taps, omega 2.0 (Legacy)", "FIR RRC, 361 taps, omega 2.0 (Legacy)", "FFT RRC, 31 taps, omega 2.0 (Legacy)",
        "FFT RRC, 361 taps, omega 2.0 (Legacy)", "MM Recovery, omega 1.2 (Legacy)",      "MM Recovery, omega 2.0 (Legacy)",
        "MM Recovery, omega 3.0 (Legacy)",
    };
    EXPECT_EQ(names(results), expected);
    for (const auto &r : results)
    {
        EXPECT_GT(r.rate, 1e4) << r.label; // every block got samples through
        EXPECT_EQ(r.label.substr(r.label.find(" - ") + 3), formatBenchRate(r.rate)) << r.label;
        EXPECT_EQ(r.label.substr(r.label.size() - 3), "S/s");
    }
    // Each case stops soon after its time is up (one buffer late at most).
    EXPECT_GT(took, expected.size() * CASE_SECONDS);
    EXPECT_LT(took, expected.size() * (CASE_SECONDS + 2.0));
}

TEST(DspBenchmark, ChartIsAnOpaqueRgbaPicture)
{
    std::vector<DSPBenchResult> results;
    for (int i = 0; i < 12; i++)
        results.push_back({"Case " + std::to_string(i) + " - " + formatBenchRate(1e6 * (i + 1)), 1e6 * (i + 1)});
    results.push_back({"Nothing out - 0 S/s", 0});

    // The chart's words come from the shipped font.
    const std::string saved_resources = corvane::RESPATH;
    corvane::RESPATH = std::string(TESSARY_SOURCE_DIR) + "/";
    auto img = renderResults(results);
    corvane::RESPATH = saved_resources;
    ASSERT_EQ(img.width(), 1024u);
    ASSERT_EQ(img.height(), 1024u);
    ASSERT_EQ(img.channels(), 4);
    ASSERT_EQ(img.depth(), 8);
    size_t coloured = 0;
    for (size_t i = 0; i < 1024 * 1024; i++)
    {
        ASSERT_EQ(img.get(3, i), 255);
        coloured += img.get(0, i) != img.get(2, i);
    }
    EXPECT_GT(coloured, 10000u); // the bars
    size_t legend_text = 0;
    for (size_t y = 40; y < 280; y++)
        for (size_t x = 100; x < 500; x++)
            legend_text += img.get(0, x, y) > 200 && img.get(1, x, y) > 200 && img.get(2, x, y) > 200;
    EXPECT_GT(legend_text, 300u) << "legend labels";
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(img.get(c, 1023, 0), 0) << "background stays black";

    // The tallest bar (x = 12 of 0..14, the 12th palette colour: 221, 132, 82) reaches near the
    // top; the first one (x = 1) is a twelfth of its height.
    auto column = [](double x) { return (size_t)(80 + x / 14 * (1006 - 80)) + 5; };
    EXPECT_EQ(img.get(0, column(12), 140), 221);
    EXPECT_EQ(img.get(1, column(12), 140), 132);
    EXPECT_EQ(img.get(2, column(12), 140), 82);
    EXPECT_EQ(img.get(0, column(12), 100), 0);
    EXPECT_EQ(img.get(0, column(1), 950), 75); // 0.298 of full scale, truncated
    EXPECT_EQ(img.get(0, column(1), 880), 0);
    auto empty = renderResults({});
    EXPECT_EQ(empty.width(), 1024u);
    for (size_t i = 0; i < 1024 * 1024; i += 4099)
        EXPECT_EQ(empty.get(3, i), 255);

    test_support::TempDir dir;
    std::string path = dir.file("dsp_benchmark.png");
    saveBenchmarkChart(img, path);

    // PNG signature and IHDR: width, height, 8 bits, colour type 6 (RGBA).
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
    auto be32 = [&](size_t at) { return (uint32_t)bytes[at] << 24 | (uint32_t)bytes[at + 1] << 16 | (uint32_t)bytes[at + 2] << 8 | bytes[at + 3]; };
    EXPECT_EQ(be32(16), 1024u);
    EXPECT_EQ(be32(20), 1024u);
    EXPECT_EQ(bytes[24], 8);
    EXPECT_EQ(bytes[25], 6);

    // ImageMagick, where present, reads it as a 1024 × 1024 RGBA picture.
    int status = -1;
    std::string which = test_support::runCommand("command -v identify", &status);
    if (status == 0 && !which.empty())
    {
        std::string out = test_support::runCommand("identify -format '%w %h %[channels]' " + test_support::shellQuote(path), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, "1024 1024 srgba");
    }

    EXPECT_THROW(saveBenchmarkChart(img, dir.file("no/such/dir/chart.png")), std::runtime_error);
    corvane::image::Image grey(8, 4, 4, 1);
    EXPECT_THROW(saveBenchmarkChart(grey, dir.file("grey.png")), std::runtime_error);
}
