// Display sinks: what each keeps and shows, how it draws, and that it never holds back the
// other branch of a splitter.

#include "blocks_fixture.h"
#include "dsp/displays/const_disp.h"
#include "dsp/displays/hist_disp.h"
#include "dsp/displays/level_helper.h"
#include "dsp/displays/time_disp.h"
#include "dsp/path/splitter.h"
#include "imgui_harness.h"
#include "libs/implot/implot.h"
#include "support/error_text.h"
#include "widgets/style.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvane::ndsp;

namespace
{
    // One buffer of samples, then a terminator; the display has ended when this returns.
    template <typename T>
    void feed(Block &display, const std::vector<T> &samples)
    {
        auto stream = std::make_shared<DSPStream>(2);
        display.set_input({"in", std::is_same_v<T, float> ? FLOAT : COMPLEX, stream, nullptr}, 0);
        display.start();
        if (!samples.empty())
        {
            DSPBuffer b = stream->alloc(samples.size() * sizeof(T) + 8);
            std::copy(samples.begin(), samples.end(), b.samples<T>());
            b.type = SAMPLES;
            b.max_size = b.size = (uint32_t)samples.size();
            stream->filled_queue.wait_enqueue(b);
        }
        stream->send_terminator();
        display.stop();
    }

    // A frame with an ImGui window and a plot context, anti-aliasing off so a filled circle
    // is eight vertices and a rectangle four.
    struct PlotUi
    {
        flowgraph_test::ImGuiHarness ui;
        ImPlotContext *ctx = ImPlot::CreateContext();
        PlotUi()
        {
            ImPlot::SetCurrentContext(ctx);
            ImGui::GetStyle().AntiAliasedFill = false;
        }
        ~PlotUi() { ImPlot::DestroyContext(ctx); }

        // Vertices of the colour drawn by the last frame.
        static int count(ImU32 colour)
        {
            int n = 0;
            ImDrawData *data = ImGui::GetDrawData();
            for (int l = 0; l < data->CmdListsCount; l++)
                for (const ImDrawVert &v : data->CmdLists[l]->VtxBuffer)
                    n += v.col == colour;
            return n;
        }
    };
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
    feed<complex_t>(display, {complex_t(1, 0), complex_t(0, 0), complex_t(0, 0), complex_t(0, 0)});
    EXPECT_NEAR(display.peak_fraction(), 1.0f, 1e-6);
    feed<complex_t>(display, {complex_t(0, 0)});
    EXPECT_EQ(display.peak_fraction(), 0.0f);

    // Resizing: growth appends zeros after the newest, shrinking keeps the oldest.
    feed<complex_t>(display, {complex_t(1, 0), complex_t(0.3f, 0.4f)});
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


TEST(SymbolDisplays, KeepTheFirst2048OfABatchNewestFirst)
{
    std::vector<complex_t> batch(3000), more(10);
    for (size_t i = 0; i < batch.size(); i++)
        batch[i] = complex_t((float)i, -(float)i);
    for (size_t i = 0; i < more.size(); i++)
        more[i] = complex_t(10000.0f + i, 0);

    ConstellationDisplayBlock constellation;
    HistogramDisplayBlock histogram;
    for (auto pair : {std::make_pair((Block *)&constellation, (corvane::widgets::SymbolHistory *)&constellation.widget),
                      std::make_pair((Block *)&histogram, (corvane::widgets::SymbolHistory *)&histogram.widget)})
    {
        Block &display = *pair.first;
        corvane::widgets::SymbolHistory &w = *pair.second;
        // A terminator alone ends the block and leaves the zero history.
        feed<complex_t>(display, {});
        EXPECT_EQ(w.samples[0].real, 0.0f);
        feed(display, batch);
        EXPECT_EQ(w.samples[0].real, 0.0f);
        EXPECT_EQ(w.samples[2047].real, 2047.0f);
        // Ten more go in front; the oldest ten fall off.
        feed(display, more);
        EXPECT_EQ(w.samples[0].real, 10000.0f);
        EXPECT_EQ(w.samples[9].real, 10009.0f);
        EXPECT_EQ(w.samples[10].real, 0.0f);
        EXPECT_EQ(w.samples[2047].real, 2037.0f);

        EXPECT_TRUE(display.get_cfg_list().is_null());
        EXPECT_TRUE(display.get_cfg().is_null());
        EXPECT_EQ(test_support::error_of([&] { display.get_cfg("size"); }), "size");
        EXPECT_EQ(test_support::error_of([&] { display.set_cfg("size", 4); }), "size");
        ASSERT_EQ(display.get_inputs().size(), 1u);
        EXPECT_EQ(display.get_inputs()[0].type, COMPLEX);
        EXPECT_TRUE(display.get_outputs().empty());
    }
    EXPECT_EQ(constellation.block_id, "const_disp_c");
    EXPECT_EQ(histogram.block_id, "hist_disp_c");
}

TEST(SymbolDisplays, RealAndSoftPushesDrawGaussianQ)
{
    corvane::widgets::ConstellationViewer w(1, 1, 200);
    std::vector<float> values(2048, 0.5f);
    w.pushFloatAndGaussian(values.data(), 2048);
    double sum = 0, sq = 0;
    for (const complex_t &c : w.samples)
    {
        EXPECT_EQ(c.real, 0.5f);
        sum += c.imag;
        sq += c.imag * c.imag;
    }
    EXPECT_NEAR(sum / 2048, 0, 0.15);
    EXPECT_NEAR(std::sqrt(sq / 2048), 1, 0.1);
    const signed char soft[] = {127, -64};
    w.pushSofttAndGaussian(soft, 127.0f, 2);
    EXPECT_EQ(w.samples[0].real, 1.0f);
    EXPECT_NEAR(w.samples[1].real, -64 / 127.0f, 1e-7);
    const complex_t c[] = {complex_t(0.5f, -0.25f)};
    w.pushComplexScaled(c, 1, 2.0f);
    EXPECT_EQ(w.samples[0].real, 1.0f);
    EXPECT_EQ(w.samples[0].imag, -0.5f);
}

TEST(SymbolDisplays, DrawnAsPointsAndHistograms)
{
    PlotUi ui;
    ConstellationDisplayBlock constellation;
    feed<complex_t>(constellation, {complex_t(1, 0), complex_t(-1, 0)});
    // The points take the theme's constellation colour (transparent until a theme is set).
    style::theme.constellation = ImColor(0.2f, 0.9f, 0.6f, 1.0f);
    ImVec2 origin;
    ui.ui.frame([&] {
        origin = ImGui::GetCursorScreenPos();
        constellation.widget.draw();
        return 0;
    });
    // 2048 dots, the two symbols at the right and left edges of the 200-pixel square.
    const ImU32 point = (ImU32)style::theme.constellation;
    EXPECT_GE(PlotUi::count(point), 2048 * 4);
    EXPECT_NEAR(ui.ui.last_max.x - ui.ui.last_min.x, 203.0f, 0.5f);
    bool right = false, left = false;
    ImDrawData *data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; l++)
        for (const ImDrawVert &v : data->CmdLists[l]->VtxBuffer)
            if (v.col == point && std::fabs(v.pos.y - (origin.y + 100)) < 3)
            {
                right |= std::fabs(v.pos.x - (origin.x + 200)) < 3;
                left |= std::fabs(v.pos.x - origin.x) < 3;
            }
    EXPECT_TRUE(right && left);

    // Histograms: all 2048 values of I at -1 or 1 and of Q at 0 make three bars in all.
    std::vector<complex_t> symbols(2048);
    for (size_t i = 0; i < symbols.size(); i++)
        symbols[i] = complex_t(i % 2 ? 1.0f : -1.0f, 0);
    HistogramDisplayBlock histogram;
    feed(histogram, symbols);
    ui.ui.frame([&] {
        histogram.widget.draw();
        return 0;
    });
    ImVec4 real = ImPlot::GetColormapColor(0), imag = ImPlot::GetColormapColor(1);
    real.w = 0.5f;
    EXPECT_EQ(PlotUi::count(ImGui::ColorConvertFloat4ToU32(real)), 2 * 4);
    EXPECT_EQ(PlotUi::count(ImGui::ColorConvertFloat4ToU32(imag)), 1 * 4);
}

TEST(TimeDisplay, WindowSizeAndScatter)
{
    TimeDisplayBlock display;
    EXPECT_EQ(display.block_id, "time_disp_f");
    EXPECT_EQ(display.get_inputs()[0].type, FLOAT);
    feed<float>(display, {1, 2, 3});
    std::vector<float> v = display.values();
    ASSERT_EQ(v.size(), 1024u);
    EXPECT_EQ(v[1021], 1.0f);
    EXPECT_EQ(v[1023], 3.0f);
    EXPECT_EQ(v[0], 0.0f);

    // A buffer longer than the window keeps its last `size` samples, across the ring's end.
    display.set_cfg("size", 4);
    std::vector<float> ramp(11);
    for (size_t i = 0; i < ramp.size(); i++)
        ramp[i] = (float)i;
    feed(display, std::vector<float>{100});
    feed(display, ramp);
    EXPECT_EQ(display.values(), (std::vector<float>{7, 8, 9, 10}));
    feed(display, std::vector<float>{11, 12});
    EXPECT_EQ(display.values(), (std::vector<float>{9, 10, 11, 12}));

    // Resizing as the level helper does: growth appends zeros, shrinking keeps the oldest.
    display.set_cfg("size", 6);
    EXPECT_EQ(display.values(), (std::vector<float>{9, 10, 11, 12, 0, 0}));
    display.set_cfg("size", 2.9);
    EXPECT_EQ(display.values(), (std::vector<float>{9, 10}));
    for (nlohmann::json ignored : {nlohmann::json(1), nlohmann::json(0), nlohmann::json(-5), nlohmann::json(true)})
    {
        EXPECT_EQ(display.set_cfg("size", ignored), 0);
        EXPECT_EQ(display.get_cfg("size"), 2);
    }
    EXPECT_THROW(display.set_cfg("size", "10"), nlohmann::json::type_error);
    EXPECT_EQ(test_support::error_of([&] { display.get_cfg("rate"); }), "rate");
    EXPECT_EQ(display.get_cfg(), (nlohmann::json{{"size", 2}}));

    // Drawn: one eight-point marker per kept sample, and the legend's square of "Real".
    display.set_cfg("size", 64);
    PlotUi ui;
    for (int frame = 0; frame < 2; frame++) // the second frame has fitted the data
        ui.ui.frame([&] {
            display.draw(ImVec2(500, 300));
            return 0;
        });
    EXPECT_EQ(PlotUi::count(ImGui::ColorConvertFloat4ToU32(ImPlot::GetColormapColor(0))), 64 * 8 + 4);
    EXPECT_NEAR(ui.ui.last_max.x - ui.ui.last_min.x, 500.0f, 0.5f);
}

namespace
{
    template <typename T>
    struct FastSource : Block
    {
        int buffers;
        FastSource(int buffers) : Block("fast_source", {}, {{"out", std::is_same_v<T, float> ? FLOAT : COMPLEX, nullptr, nullptr}}), buffers(buffers) {}
        bool work() override
        {
            if (buffers-- <= 0)
            {
                outputs[0].stream->send_terminator();
                return true;
            }
            DSPBuffer b = outputs[0].stream->alloc(8192 * sizeof(T));
            b.type = SAMPLES;
            b.max_size = b.size = 8192;
            outputs[0].stream->filled_queue.wait_enqueue(b);
            return false;
        }
        nlohmann::json get_cfg(std::string key) override { throw TESSARY_ERROR(key); }
        int set_cfg(std::string key, nlohmann::json) override { throw TESSARY_ERROR(key); }
    };

    // A splitter feeds the display and a plain sink with `buffers` x 8192 samples while
    // nothing draws the display; the buffers the plain sink got once the chain has ended.
    template <typename T, typename Display>
    size_t buffersBesideDisplay(int buffers)
    {
        FastSource<T> source(buffers);
        SplitterBlock<T> splitter;
        splitter.set_cfg("noutputs", 2);
        Display display;
        flowgraph_test::RecordingSink other(std::is_same_v<T, float> ? FLOAT : COMPLEX, "other");
        splitter.link(&source, 0, 0, 4);
        display.link(&splitter, 0, 0, 4);
        other.link(&splitter, 1, 0, 4);

        for (Block *b : std::initializer_list<Block *>{&display, &other, &splitter, &source})
            b->start();
        for (Block *b : std::initializer_list<Block *>{&display, &other, &splitter, &source})
            b->stop();
        return other.buffers();
    }
} // namespace

// Each display beside a plain sink on a splitter takes every buffer without waiting to be
// drawn, so the other branch gets the whole stream and the chain ends: a display never holds
// back the branch beside it. How fast it takes them is measured by the splitter benchmarks
// of bench/flowgraph/bench_blocks_displays.cpp.
TEST(Displays, NeverHoldBackASplitter)
{
    const int buffers = 610; // x 8192 = 5 M samples
    EXPECT_EQ((buffersBesideDisplay<complex_t, LevelHelperDisplayBlock>(buffers)), (size_t)buffers);
    EXPECT_EQ((buffersBesideDisplay<complex_t, ConstellationDisplayBlock>(buffers)), (size_t)buffers);
    EXPECT_EQ((buffersBesideDisplay<complex_t, HistogramDisplayBlock>(buffers)), (size_t)buffers);
    EXPECT_EQ((buffersBesideDisplay<float, TimeDisplayBlock>(buffers)), (size_t)buffers);
}
