// Display sinks: what the level helper keeps and shows, and that it keeps pace with a fast
// branch of a splitter.

#include "blocks_fixture.h"
#include "dsp/displays/level_helper.h"
#include "dsp/path/splitter.h"
#include "imgui_harness.h"
#include "support/error_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace corvane::ndsp;

namespace
{
    void feed(LevelHelperDisplayBlock &display, const std::vector<complex_t> &samples)
    {
        auto stream = std::make_shared<DSPStream>(2);
        display.set_input({"in", COMPLEX, stream, nullptr}, 0);
        display.start();
        DSPBuffer b = stream->alloc(samples.size() * sizeof(complex_t) + 8);
        std::copy(samples.begin(), samples.end(), b.samples<complex_t>());
        b.type = SAMPLES;
        b.max_size = b.size = (uint32_t)samples.size();
        stream->filled_queue.wait_enqueue(b);
        stream->send_terminator();
        display.stop();
    }
} // namespace

TEST(LevelHelperDisplay, LevelsPeakAndWindow)
{
    const float full = 20 * std::log10(2.0f);
    struct Case
    {
        std::vector<complex_t> samples;
        float last, peak;
    } cases[] = {
        {{complex_t(1, 0)}, full, 1.0f},
        {{complex_t(0.3f, 0.4f)}, 20 * std::log10(1.5f), 0.585f},
        {{complex_t(0, 0)}, 0, 0},
    };
    for (const auto &c : cases)
    {
        LevelHelperDisplayBlock display;
        feed(display, c.samples);
        std::vector<float> levels = display.levels();
        ASSERT_EQ(levels.size(), 1024u);
        EXPECT_NEAR(levels.back(), c.last, 1e-5);
        EXPECT_EQ(levels.front(), 0.0f);
        EXPECT_NEAR(display.peak_fraction(), c.peak, 1e-3);
    }

    // A full-scale burst stays on the bar until `size` later samples push it out.
    LevelHelperDisplayBlock display;
    display.set_cfg("size", 4);
    feed(display, {complex_t(1, 0), complex_t(0, 0), complex_t(0, 0), complex_t(0, 0)});
    EXPECT_NEAR(display.peak_fraction(), 1.0f, 1e-6);
    feed(display, {complex_t(0, 0)});
    EXPECT_EQ(display.peak_fraction(), 0.0f);

    // Resizing: growth appends zeros after the newest, shrinking keeps the oldest.
    feed(display, {complex_t(1, 0), complex_t(0.3f, 0.4f)});
    display.set_cfg("size", 6);
    std::vector<float> grown = display.levels();
    ASSERT_EQ(grown.size(), 6u);
    EXPECT_NEAR(grown[3], 20 * std::log10(1.5f), 1e-5);
    EXPECT_EQ(grown[5], 0.0f);
    display.set_cfg("size", 2.9);
    EXPECT_EQ(display.get_cfg("size"), 2);
    for (nlohmann::json ignored : {nlohmann::json(1), nlohmann::json(0), nlohmann::json(-5), nlohmann::json(true)})
    {
        EXPECT_EQ(display.set_cfg("size", ignored), 0);
        EXPECT_EQ(display.get_cfg("size"), 2);
    }
    EXPECT_THROW(display.set_cfg("size", "10"), nlohmann::json::type_error);
    EXPECT_EQ(test_support::error_of([&] { display.get_cfg("colour"); }), "colour");
    EXPECT_EQ(display.block_id, "level_helper_disp_f");

    // Drawn in a bare context: one bar, whatever size is asked.
    flowgraph_test::ImGuiHarness ui;
    ui.frame([&] {
        display.draw(ImVec2(800, 400));
        return 0;
    });
    EXPECT_NEAR(ui.last_max.x - ui.last_min.x, 200.0f, 0.5f);
}

// A splitter feeding the display and a plain sink moves 10 M samples well above 10 MS/s:
// the display does not hold back the other branch.
TEST(LevelHelperDisplay, KeepsPaceWithASplitter)
{
    const int buffers = 1220; // x 8192 = 10 M samples
    struct ComplexSource : Block
    {
        int buffers;
        ComplexSource(int buffers) : Block("source_c", {}, {{"out", COMPLEX, nullptr, nullptr}}), buffers(buffers) {}
        bool work() override
        {
            if (buffers-- <= 0)
            {
                outputs[0].stream->send_terminator();
                return true;
            }
            DSPBuffer b = outputs[0].stream->alloc(8192 * sizeof(complex_t));
            b.type = SAMPLES;
            b.max_size = b.size = 8192;
            outputs[0].stream->filled_queue.wait_enqueue(b);
            return false;
        }
        nlohmann::json get_cfg(std::string key) override { throw TESSARY_ERROR(key); }
        int set_cfg(std::string key, nlohmann::json) override { throw TESSARY_ERROR(key); }
    } source(buffers);
    SplitterBlock<complex_t> splitter;
    splitter.set_cfg("noutputs", 2);
    LevelHelperDisplayBlock display;
    flowgraph_test::RecordingSink other(COMPLEX, "other_c");
    splitter.link(&source, 0, 0, 4);
    display.link(&splitter, 0, 0, 4);
    other.link(&splitter, 1, 0, 4);

    auto t0 = std::chrono::steady_clock::now();
    for (Block *b : std::initializer_list<Block *>{&display, &other, &splitter, &source})
        b->start();
    for (Block *b : std::initializer_list<Block *>{&display, &other, &splitter, &source})
        b->stop();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(other.buffers(), (size_t)buffers);
    EXPECT_GT(buffers * 8192 / seconds, 10e6) << seconds << " s";
}
