#include "dsp/bench/bench.h"
#include "dsp/bench/plot_results.h"
#include "core/resources.h"
#include "dsp/block.h"
#include "support/error_text.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>
#include <type_traits>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

using namespace corvane::ndsp;

namespace
{
    // Short cases: the measurement loops are the same at 10 s.
    constexpr double CASE_SECONDS = 0.02;

    // The FFT down-converter's cases run where the block is part of the build.
#if __has_include("dsp/ddc/fft_ddc.h")
    bool fftDdcBuilt() { return true; }
#else
    bool fftDdcBuilt() { return false; }
#endif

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

TEST(DspBenchmark, RunsEveryCaseOfTheRequestedCategoriesInTableOrder)
{
    {
        test_support::LogCapture log;
        EXPECT_TRUE(runBenchmarks({"AGC", "nothing"}, CASE_SECONDS).empty());
        EXPECT_EQ(log.count("Benchmarking"), 0);
        EXPECT_EQ(log.count("Performance ("), 0);
    }

    // The full table, every category asked for by naming none.
    std::vector<std::string> expected;
    if (fftDdcBuilt())
        for (int d : {2, 8, 16, 32, 50, 64, 128, 256})
            expected.push_back("FFT DDC, 1 output, decim " + std::to_string(d));
    for (const char *v : {"1.200000", "2.000000", "3.000000", "40.000000"})
        expected.push_back(std::string("Simple Gardner Recovery, omega ") + v);
    for (const char *v : {"1.200000", "2.000000", "3.000000", "40.000000"})
        expected.push_back(std::string("Simple Zero Crossing Recovery, omega ") + v);
    for (const char *n : {"AGC, Default (Legacy)", "AGC, New", "AGC Fast, New"})
        expected.push_back(n);
    for (const char *kind : {"Costas Loop, Order %d (Legacy)", "Costas Loop New, Order %d", "Costas Loop Fast New, Order %d"})
        for (int order : {2, 4, 8})
        {
            char text[64];
            std::snprintf(text, sizeof(text), kind, order);
            expected.push_back(text);
        }
    for (const char *kind : {"FIR RRC, %d taps, omega 2.0 (Legacy)", "FFT RRC, %d taps, omega 2.0 (Legacy)", "FIR New RRC, %d taps, omega 2.0",
                             "FFT New RRC, %d taps, omega 2.0"})
        for (int taps : {31, 361})
        {
            char text[64];
            std::snprintf(text, sizeof(text), kind, taps);
            expected.push_back(text);
        }
    for (const char *v : {"1.2", "2.0", "3.0"})
        expected.push_back(std::string("MM Recovery, omega ") + v + " (Legacy)");
    for (const char *kind : {"MM NEW Recovery, omega ", "MM NEW Recovery Fast, omega "})
        for (const char *v : {"1.200000", "2.000000", "3.000000"})
            expected.push_back(kind + std::string(v));
    for (const char *n : {"Splitter, New", "Freq Shift, Default (Legacy)", "Freq Shift, New", "Smart Resampler, Dec 10 (Legacy)",
                          "Smart Resampler, Dec 100 (Legacy)", "Polyphase Resampler, Dec 10 (Legacy)", "Polyphase Resampler, Dec 100 (Legacy)"})
        expected.push_back(n);
    ASSERT_EQ(expected.size(), fftDdcBuilt() ? 52u : 44u);

    test_support::LogCapture log;
    auto results = runBenchmarks({}, CASE_SECONDS);
    EXPECT_EQ(names(results), expected);
    for (const auto &r : results)
    {
        EXPECT_GT(r.rate, 0) << r.label; // every block got samples through
        std::string text = formatBenchRate(r.rate);
        EXPECT_EQ(r.label.substr(r.label.find(" - ") + 3), text) << r.label;
        std::string name = r.label.substr(0, r.label.find(" - "));
        if (name.size() > 9 && name.compare(name.size() - 9, 9, " (Legacy)") == 0)
            name.resize(name.size() - 9);
        EXPECT_TRUE(log.hasLine("Performance (" + name + ") " + text, slog::LOG_WARN)) << r.label;
    }
    const char *starts[] = {"Benchmarking FFT DDC...", "Benchmarking Simple Gardner Recovery...", "Benchmarking Simple Zero Crossing Recovery...",
                            "Benchmarking AGC...", "Benchmarking Costas Loop...", "Benchmarking FIR RRC...", "Benchmarking MM Recovery...",
                            "Benchmarking Splitter (1 out)...", "Benchmarking Freq Shift...", "Benchmarking Resamplers..."};
    for (const char *line : starts)
        EXPECT_TRUE(log.hasLine(line, slog::LOG_DEBUG)) << line;

    // Repeats and another order change nothing; only the categories named run.
    auto some = runBenchmarks({"splitter", "agc", "splitter", "unknown"}, CASE_SECONDS);
    EXPECT_EQ(names(some), (std::vector<std::string>{"AGC, Default (Legacy)", "AGC, New", "AGC Fast, New", "Splitter, New"}));
}

namespace
{
    // A stand-in block whose throughput the test controls: every input buffer costs `delay`
    // and yields one sample in `keep` (all of them when keep is 1, none when it is 0).
    template <typename T>
    class PacedBlock : public BlockSimple<T, T>
    {
    public:
        int keep;
        std::chrono::microseconds delay;
        bool fail = false;
        std::vector<T> first_buffer;
        uint32_t largest_buffer = 0;

        PacedBlock(int keep, std::chrono::microseconds delay)
            : BlockSimple<T, T>("paced", {{"in", std::is_same_v<T, float> ? FLOAT : COMPLEX, nullptr, nullptr}},
                                {{"out", std::is_same_v<T, float> ? FLOAT : COMPLEX, nullptr, nullptr}, {"unused", FLOAT, nullptr, nullptr}}),
              keep(keep), delay(delay)
        {
        }
        nlohmann::json get_cfg(std::string key) override { throw TESSARY_ERROR(key); }
        int set_cfg(std::string key, nlohmann::json) override { throw TESSARY_ERROR(key); }
        uint32_t process(T *in, uint32_t n, T *out) override
        {
            if (fail)
                throw std::runtime_error("paced block broke");
            if (first_buffer.empty())
                first_buffer.assign(in, in + n);
            largest_buffer = std::max(largest_buffer, n);
            std::this_thread::sleep_for(delay);
            if (keep == 0)
                return 0;
            uint32_t m = 0;
            for (uint32_t i = 0; i < n; i += keep)
                out[m++] = in[i];
            return m;
        }
    };
} // namespace

TEST(DspBenchmark, HarnessFeedsTheRampAndMeasuresTheOutputRate)
{
    // 32768 samples every 20 ms: 1.64 MS/s in. Sleeping can only make it slower, but a
    // fifth of the pace would take sleeps overrunning by four times their length, while the
    // decimator below, its rate not brought back by its factor, would read an eighth.
    const double expected_rate = 32768 / 0.020;
    const auto delay = std::chrono::milliseconds(20);

    auto plain = std::make_shared<PacedBlock<complex_t>>(1, delay);
    test_support::LogCapture log;
    DSPBenchResult r = benchmarkNDSPBlock<complex_t>(plain, 0.3, "Paced", 1);
    EXPECT_FALSE(plain->running());
    EXPECT_GT(r.rate, 0.2 * expected_rate);
    EXPECT_LT(r.rate, 1.05 * expected_rate);
    EXPECT_EQ(r.label, "Paced - " + formatBenchRate(r.rate));
    EXPECT_TRUE(log.hasLine("Performance (Paced) " + formatBenchRate(r.rate), slog::LOG_WARN));
    ASSERT_EQ(plain->first_buffer.size(), 32768u);
    EXPECT_EQ(plain->largest_buffer, 32768u);
    for (int i : {0, 1, 12345, 32767})
    {
        EXPECT_EQ(plain->first_buffer[i].real, (float)(i / 100000.0)) << i;
        EXPECT_EQ(plain->first_buffer[i].imag, 0.0f) << i;
    }

    // A decimator is measured at its output; its factor brings the rate back to the input's.
    auto decim = std::make_shared<PacedBlock<float>>(8, delay);
    DSPBenchResult d = benchmarkNDSPBlock<float>(decim, 0.3, "Paced by 8", 8);
    EXPECT_GT(d.rate, 0.2 * expected_rate);
    EXPECT_LT(d.rate, 1.05 * expected_rate);
    EXPECT_EQ(decim->first_buffer[32767], (float)(32767 / 100000.0));

    // No time at all: whatever passed before the terminator, and the block still ends.
    auto quick = std::make_shared<PacedBlock<complex_t>>(1, std::chrono::microseconds(0));
    DSPBenchResult q = benchmarkNDSPBlock<complex_t>(quick, 0, "Quick", 1);
    EXPECT_GE(q.rate, 0);
    EXPECT_FALSE(quick->running());

    // A block that lets nothing out has a rate of 0, not NaN.
    auto silent = std::make_shared<PacedBlock<complex_t>>(0, std::chrono::microseconds(0));
    DSPBenchResult s = benchmarkNDSPBlock<complex_t>(silent, 0.05, "Silent", 1);
    EXPECT_EQ(s.rate, 0.0);
    EXPECT_EQ(s.label, "Silent - " + formatBenchRate(0));
}

TEST(DspBenchmark, HarnessRefusesWhatItCannotMeasure)
{
    // A block that fails has no rate: the failure is the result, after everything stopped.
    auto broken = std::make_shared<PacedBlock<complex_t>>(1, std::chrono::microseconds(0));
    broken->fail = true;
    std::string text = test_support::error_of([&] { benchmarkNDSPBlock<complex_t>(broken, 0.05, "Broken", 1); });
    EXPECT_NE(text.find("Benchmark of Broken failed: paced block broke"), std::string::npos) << text;
    EXPECT_FALSE(broken->running());

    // Wrong input type, no output: refused before anything runs.
    auto real = std::make_shared<PacedBlock<float>>(1, std::chrono::microseconds(0));
    EXPECT_THROW(benchmarkNDSPBlock<complex_t>(real, 0.05, "Wrong type", 1), std::runtime_error);
    struct NoOutput : PacedBlock<complex_t>
    {
        NoOutput() : PacedBlock<complex_t>(1, std::chrono::microseconds(0)) { outputs.clear(); }
    };
    EXPECT_THROW(benchmarkNDSPBlock<complex_t>(std::make_shared<NoOutput>(), 0.05, "No output", 1), std::runtime_error);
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

    // A chart that cannot be written fails the run, saying why.
    const std::string nowhere = dir.file("no/such/dir/chart.png");
    EXPECT_EQ(test_support::error_of([&] { saveBenchmarkChart(img, nowhere); }),
              "Could not write " + nowhere + ": cannot write " + nowhere + ".part: No such file or directory (see the log above)");
    corvane::image::Image grey(8, 4, 4, 1);
    EXPECT_THROW(saveBenchmarkChart(grey, dir.file("grey.png")), std::runtime_error);
}
