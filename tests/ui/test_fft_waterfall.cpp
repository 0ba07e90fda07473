// The receiver's spectrum and waterfall panel: VFO dragging, the split, waterfall lines and
// colours (texture hooks of the test's own), then a numpy-made tone and a VFO drag in the
// real window, read against the panel's own frequency axis.

#include "fake_textures.h"
#include "grey_map.h"
#include "test_window.h"
#include "ui_harness.h"
#include "window_text.h"

#include "utils/units.h"
#include "widgets/fft_waterfall.h"
#include "widgets/style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>

using test_ui::greyMap;
using corvane::widgets::FFTWaterfallWidget;

namespace
{
    // The panel alone in a bare context, drawn at `size`; the mouse is the test's. Dear ImGui
    // floors mouse positions, so the span is 10 kHz a pixel on the 800-pixel plot.
    struct Panel
    {
        test_ui::BareContext ctx;
        FFTWaterfallWidget w;
        ImVec2 size;
        bool show_waterfall;
        ImVec2 origin;
        std::vector<FFTWaterfallWidget::VFO> freq_calls, band_calls;

        Panel(ImVec2 size = ImVec2(800, 400), bool show_waterfall = false) : size(size), show_waterfall(show_waterfall)
        {
            w.freq_callback = [this](FFTWaterfallWidget::VFO v) { freq_calls.push_back(v); };
            w.band_callback = [this](FFTWaterfallWidget::VFO v) { band_calls.push_back(v); };
            w.frequency_span = 8e6;
            frame();
        }
        void frame()
        {
            ctx.frame([&]() {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1000, 600));
                ImGui::Begin("bare", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
                origin = ImGui::GetCursorScreenPos();
                w.draw(size, show_waterfall);
                ImGui::End();
            });
        }
        float xOf(double f) { return (float)w.frequencyToX(f, origin.x, size.x); }
        float yMid() { return origin.y + 100; }
        void mouse(float x, float y, bool down)
        {
            ImGui::GetIO().MousePos = ImVec2(x, y);
            ImGui::GetIO().MouseDown[0] = down;
            frame();
        }
        ImGuiMouseCursor cursorAt(float x)
        {
            mouse(x, yMid(), false);
            return ImGui::GetMouseCursor();
        }
    };
} // namespace

TEST(FFTWaterfall, DraggingAVfoRetunesItAndReportsEveryStep)
{
    Panel p;
    p.w.vfos = {{"n", 98e6, -1, true, true}, {"a", 100e6, 100e3, true, true}};
    const double hz_per_px = 8e6 / 800;

    // Press on the red line, move 80 pixels right over three frames, let go.
    p.mouse(p.xOf(98e6), p.yMid(), false);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    p.mouse(p.xOf(98e6), p.yMid(), true);
    for (int dx : {20, 50, 80})
        p.mouse(p.xOf(98e6) + dx, p.yMid(), true);
    p.mouse(p.xOf(98e6) + 80, p.yMid(), false);
    EXPECT_NEAR(p.w.vfos[0].freq, 98e6 + 80 * hz_per_px, 1);
    ASSERT_EQ(p.freq_calls.size(), 4u) << "one call per frame with the button held";
    EXPECT_EQ(p.freq_calls[0].id, "n");
    EXPECT_NEAR(p.freq_calls[1].freq, 98e6 + 20 * hz_per_px, 1);
    EXPECT_FALSE(p.w.freq_drag_active);
    EXPECT_FALSE(p.w.vfos[0].freq_dragging);
    EXPECT_TRUE(p.band_calls.empty());
    p.mouse(p.xOf(98e6) + 200, p.yMid(), false);
    EXPECT_NEAR(p.w.vfos[0].freq, 98e6 + 80 * hz_per_px, 1) << "moving without the button does nothing";

    // The upper edge of the 100 kHz band (50 kHz above the centre) dragged to 100 kHz above
    // the centre gives 200 kHz.
    p.freq_calls.clear();
    p.mouse(p.xOf(100.05e6), p.yMid(), false);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeEW);
    p.mouse(p.xOf(100.05e6), p.yMid(), true);
    p.mouse(p.xOf(100.08e6), p.yMid(), true);
    p.mouse(p.xOf(100.1e6), p.yMid(), true);
    p.mouse(p.xOf(100.1e6), p.yMid(), false);
    EXPECT_NEAR(p.w.vfos[1].bandwidth, 200e3, 1);
    EXPECT_EQ(p.w.vfos[1].freq, 100e6);
    ASSERT_EQ(p.band_calls.size(), 3u);
    EXPECT_NEAR(p.band_calls[1].bandwidth, 160e3, 1);
    EXPECT_NEAR(p.band_calls[2].bandwidth, 200e3, 1);
    EXPECT_TRUE(p.freq_calls.empty());
    EXPECT_FALSE(p.w.band_drag_active);
}

TEST(FFTWaterfall, OnlyOneDragAtATimeAndNoEdgesWithoutABand)
{
    const float s = 5 * ui_scale;
    Panel p;
    // Two VFOs on the same frequency: a press over both drags the first only.
    p.w.vfos = {{"x", 99e6, -1, true, true}, {"y", 99e6, -1, true, true}};
    p.mouse(p.xOf(99e6), p.yMid(), false);
    p.mouse(p.xOf(99e6), p.yMid(), true);
    p.mouse(p.xOf(99e6) + 40, p.yMid(), true);
    p.mouse(p.xOf(99e6) + 40, p.yMid(), false);
    EXPECT_NE(p.w.vfos[0].freq, 99e6);
    EXPECT_EQ(p.w.vfos[1].freq, 99e6);
    for (auto &c : p.freq_calls)
        EXPECT_EQ(c.id, "x");

    // Without a band: the halo (2.5 % of the width either side) less s at each end is the
    // frequency zone, and its edges offer no resize handle.
    p.w.vfos = {{"h", 100e6, -1, true, true}};
    const float xf = p.xOf(100e6), halo = 0.025f * 800;
    EXPECT_EQ(p.cursorAt(xf + halo - s - 1), ImGuiMouseCursor_Hand);
    EXPECT_NE(p.cursorAt(xf + halo - s + 1), ImGuiMouseCursor_Hand);
    EXPECT_NE(p.cursorAt(xf + halo), ImGuiMouseCursor_ResizeEW);
    EXPECT_EQ(p.cursorAt(xf - halo + s + 1), ImGuiMouseCursor_Hand);

    // Near a narrow band the edge handles come first: a press there widens it.
    p.w.vfos = {{"b", 100e6, 1e3, true, true}};
    p.band_calls.clear();
    p.mouse(p.xOf(100e6) + 1, p.yMid(), false);
    p.mouse(p.xOf(100e6) + 1, p.yMid(), true);
    p.mouse(p.xOf(100e6) + 10, p.yMid(), true);
    p.mouse(p.xOf(100e6) + 10, p.yMid(), false);
    EXPECT_EQ(p.w.vfos[0].freq, 100e6);
    EXPECT_NEAR(p.w.vfos[0].bandwidth, 2 * 10 * 10e3, 1);
    EXPECT_EQ(p.band_calls.size(), 2u) << "the press frame and the move";
    p.w.vfos = {{"b", 100e6, 200e3, false, true}}; // upper side only: no lower handle
    EXPECT_NE(p.cursorAt(p.xOf(100e6 - 100e3)), ImGuiMouseCursor_ResizeEW);
    EXPECT_EQ(p.cursorAt(p.xOf(100e6 + 100e3)), ImGuiMouseCursor_ResizeEW);

    // Not interactive: nothing reacts.
    p.w.interactive = false;
    p.w.vfos = {{"h", 100e6, -1, true, true}};
    p.mouse(p.xOf(100e6), p.yMid(), false);
    p.mouse(p.xOf(100e6), p.yMid(), true);
    p.mouse(p.xOf(100e6) + 30, p.yMid(), true);
    EXPECT_EQ(p.w.vfos[0].freq, 100e6);
}

TEST(FFTWaterfall, TheAxisStripMovesTheSplitButTheWaterfallKeepsALine)
{
    test_ui::FakeTextures textures;
    Panel p(ImVec2(800, 400), true);
    const float freq_h = (int)(20 * ui_scale);
    const float strip_y = p.origin.y + 400 * 0.3f + freq_h / 2;
    p.mouse(p.origin.x + 400, strip_y, false);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeNS);
    for (float y = strip_y; y <= p.origin.y + 200 + freq_h / 2; y += 5) // it follows the mouse frame by frame
        p.mouse(p.origin.x + 400, y, true);
    EXPECT_NEAR(p.w.fft_height_ratio, 0.5, 1e-3);
    // Follow the strip down past the bottom: the ratio shrinks until the waterfall keeps a line.
    for (float y = 215; y <= 600; y += 5)
        p.mouse(p.origin.x + 400, p.origin.y + y, true);
    p.mouse(p.origin.x + 400, p.origin.y + 600, false);
    p.frame();
    EXPECT_LT(400 * p.w.fft_height_ratio + freq_h + 1, 400);
    EXPECT_GT(p.w.fft_height_ratio, 0.9);

    // Above the top: the ratio goes to 0.01.
    p.w.fft_height_ratio = 0.3;
    p.frame();
    for (float y = strip_y; y >= p.origin.y - 50; y -= 5)
        p.mouse(p.origin.x + 400, y, true);
    p.mouse(p.origin.x + 400, p.origin.y - 50, false);
    EXPECT_DOUBLE_EQ(p.w.fft_height_ratio, 0.01);

    // A panel no taller than the strip: the smallest ratio, no endless shrinking.
    Panel tiny(ImVec2(300, freq_h), true);
    EXPECT_DOUBLE_EQ(tiny.w.fft_height_ratio, 0.01);
}

namespace
{
    struct Waterfall
    {
        test_ui::FakeTextures textures;
        Panel p;
        std::vector<uint32_t> palette = colormaps::generatePalette(greyMap(), 2000);
        Waterfall(ImVec2 size) : p(size, true)
        {
            p.w.waterfall_min = 0;
            p.w.waterfall_max = 100;
            p.w.set_waterfall_palette(greyMap(), true);
            p.w.set_waterfall_rate(1, 1);
        }
        void push(float level, int count)
        {
            std::vector<float> s((size_t)count, level);
            p.w.push_waterfall_fft(s.data(), count);
        }
        uint32_t at(int x, int line)
        {
            std::lock_guard<std::mutex> lock(p.w.waterfall_mutex);
            return p.w.linePixel(x, line);
        }
        uint32_t colour(float level) { return palette[p.w.paletteIndex(level)]; }
    };
} // namespace

TEST(FFTWaterfall, WaterfallLinesFollowTheRate)
{
    struct Case
    {
        int fft_rate, waterfall_rate;
        std::vector<int> kept; // spectra (numbered from 1) that became lines, oldest first
    };
    const Case cases[] = {
        {60, 20, {1, 4, 7, 10}},
        {10, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {10, 0, {1}},
        {30, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case &c : cases)
    {
        Waterfall wf(ImVec2(64, 400));
        wf.push(90, 64); // before any draw of the waterfall... it was drawn by the constructor
        wf.p.w.set_waterfall_rate(c.fft_rate, c.waterfall_rate);
        for (int i = 1; i <= 10; i++)
            wf.push((float)i * 5, 64);
        for (size_t k = 0; k < c.kept.size(); k++)
            EXPECT_EQ(wf.at(0, (int)(c.kept.size() - 1 - k)), wf.colour(c.kept[k] * 5.0f)) << c.fft_rate << "/" << c.waterfall_rate << " line of spectrum " << c.kept[k];
        EXPECT_EQ(wf.at(0, (int)c.kept.size()), wf.colour(90)) << "the line pushed before the rate change";
    }

    // Spectra pushed before the first draw leave nothing.
    test_ui::FakeTextures textures;
    FFTWaterfallWidget fresh;
    fresh.set_waterfall_rate(1, 1);
    std::vector<float> s(64, 50);
    fresh.push_waterfall_fft(s.data(), 64);
    EXPECT_TRUE(fresh.waterfall_image.empty());
    EXPECT_FALSE(fresh.image_dirty);
}

TEST(FFTWaterfall, WaterfallColoursSizesAndLengths)
{
    Waterfall wf(ImVec2(100, 300));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float lo, hi, level;
        int entry;
    };
    const Case cases[] = {
        {0, 100, 50, 1000}, {0, 100, -5, 0},  {0, 100, 150, 1999}, {0, 100, 99.99f, 1999}, {0, 100, nan, 0}, {0, 100, -inf, 0},
        {0, 100, inf, 0},   {10, 10, 10, 0}, {10, 10, 50, 0},      {100, 0, 25, 0}, // reversed: below the minimum
    };
    for (const Case &c : cases)
    {
        wf.p.w.waterfall_min = c.lo;
        wf.p.w.waterfall_max = c.hi;
        EXPECT_EQ(wf.p.w.paletteIndex(c.level), c.entry) << c.lo << ".." << c.hi << " " << c.level;
    }
    wf.p.w.waterfall_min = 0;
    wf.p.w.waterfall_max = 100;

    // 100 pixels wide, the spectrum panel 30 % and the strip 20 px: the rest is lines.
    const int lines = 300 - (int)(300 * 0.3f) - (int)(20 * ui_scale);
    EXPECT_EQ(wf.p.w.image_width, 100);
    EXPECT_EQ(wf.p.w.image_lines, lines);
    wf.p.frame();
    const size_t sent = wf.textures.uploaded_bytes;
    wf.push(40, 100);
    wf.push(60, 100);
    wf.p.frame();
    EXPECT_EQ(wf.textures.uploaded_bytes - sent, 2u * 100 * 4) << "two new lines send two lines";
    ASSERT_EQ(wf.textures.uploads.count(wf.p.w.waterfall_texture), 1u);
    EXPECT_EQ(wf.textures.uploads[wf.p.w.waterfall_texture].height, lines);

    // A spectrum longer than the largest accepted keeps the length; its first values are read.
    wf.p.w.waterfall_max_fft_size = 100;
    std::vector<float> longer(500, 0);
    longer[99] = 80;
    wf.p.w.push_waterfall_fft(longer.data(), 500);
    EXPECT_EQ(wf.p.w.waterfall_fft_size, 100);
    EXPECT_EQ(wf.at(99, 0), wf.colour(80));

    // A taller panel keeps its lines and adds cleared ones below.
    wf.p.size = ImVec2(100, 400);
    wf.p.frame();
    EXPECT_GT(wf.p.w.image_lines, lines);
    EXPECT_EQ(wf.at(0, 1), wf.colour(60));
    EXPECT_EQ(wf.at(0, 2), wf.colour(40));
    EXPECT_EQ(wf.at(0, wf.p.w.image_lines - 1), 0u);

    // A new width clears everything; fewer bins than pixels: one pixel a bin.
    wf.push(30, 50);
    wf.p.frame();
    EXPECT_EQ(wf.p.w.image_width, 50);
    EXPECT_EQ(wf.at(0, 0), 0u);
    wf.push(30, 50);
    EXPECT_EQ(wf.at(49, 0), wf.colour(30));
    EXPECT_EQ(wf.at(0, 1), 0u);

    // The texture goes to the deletion queue with the panel.
    {
        test_ui::FakeTextures own;
        {
            test_ui::BareContext c;
            FFTWaterfallWidget w;
            c.frame([&]() {
                ImGui::Begin("x");
                w.draw(ImVec2(200, 200), true);
                ImGui::End();
            });
            EXPECT_NE(w.waterfall_texture, 0u);
        }
        drainPendingImageTextureDeletes();
        EXPECT_EQ(own.deleted.size(), 1u);
    }
}

TEST(FFTWaterfallWindow, ANumpyToneShowsAtItsFrequencyAndAVfoFollowsTheAxis)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    std::vector<float> spectrum(8192);
    ASSERT_TRUE(std::ifstream(std::string(TESSARY_TEST_DATA_DIR) + "/ui/tone_8192.f32", std::ios::binary).read((char *)spectrum.data(), 8192 * 4));
    // make_tone_spectrum.py: the tone sits at bin 2300 of 8192, centre in the middle.
    const double centre = 100e6, span = 6e6;
    const double tone_hz = centre - span / 2 + 2300.0 / 8192 * span;

    auto panel = std::make_shared<FFTWaterfallWidget>();
    {
        std::lock_guard<std::mutex> lock(panel->fft_mutex);
        panel->fft_buffer = spectrum.data();
        panel->fft_size = 8192;
    }
    panel->fft_min = panel->waterfall_min = -100;
    panel->fft_max = panel->waterfall_max = 0;
    panel->set_waterfall_rate(30, 20);
    panel->set_waterfall_palette(greyMap(), true);
    panel->vfos = {{"2", 99.8e6, -1, true, true}};
    std::vector<double> reported;
    panel->freq_callback = [&](FFTWaterfallWidget::VFO v) { reported.push_back(v.freq); };

    const ImVec2 size(800, 440);
    ImVec2 origin;
    test_ui::TestWindow window("Receiver", ImVec2(60, 50), ImVec2(840, 490), [&]() {
        origin = ImGui::GetCursorScreenPos();
        panel->draw(size, true);
    });
    test_ui::WindowText texts(ui, ImVec2(60, 50), ImVec2(840, 490));
    ui.frames(2);
    for (int i = 0; i < 150; i++)
        panel->push_waterfall_fft(spectrum.data(), 8192);
    test_ui::Screenshot shot = ui.screenshot("fft_waterfall_tone");

    const float freq_h = (int)(20 * ui_scale);
    const int x0 = (int)origin.x, y0 = (int)origin.y, fft_h = (int)(size.y * 0.3);
    auto isTrace = [](test_ui::Rgba p) { return p.g > 200 && p.r < 80 && p.b < 130; };
    // The trace's highest point: the tone at 0 dB reaches the top of the plot.
    int peak_x = -1, peak_y = 1 << 30;
    for (int x = 2; x < 798; x++)
        for (int y = 0; y < fft_h; y++)
            if (isTrace(shot.pixel(x0 + x, y0 + y)))
            {
                if (y < peak_y)
                    peak_y = y, peak_x = x;
                break;
            }
    ASSERT_GE(peak_x, 0) << "no trace drawn";
    EXPECT_LE(peak_y, 3);
    const double axis_x = panel->frequencyToX(tone_hz, 0, size.x);
    EXPECT_NEAR(peak_x, axis_x, 2) << "the tone at " << tone_hz << " Hz";

    // The axis labels where the panel puts the frequencies.
    const std::string quarter = format_notated<double>(98.5e6, "Hz", -1, true);
    auto label = texts.find(quarter);
    ASSERT_TRUE(label) << quarter;
    EXPECT_NEAR(label->centre().x, x0 + 200, 3);
    EXPECT_NEAR(label->centre().y, y0 + fft_h + freq_h / 2, freq_h / 2);
    for (double f : {97e6, 100e6, 101.5e6, 103e6})
        EXPECT_TRUE(texts.find(format_notated<double>(f, "Hz", -1, true))) << f;

    // The waterfall's brightest column under the tone.
    const int wf_y = y0 + fft_h + (int)freq_h + 40;
    int bright_x = -1, best = -1;
    for (int x = 0; x < 800; x++)
    {
        const test_ui::Rgba p = shot.pixel(x0 + x, wf_y);
        if ((int)p.r + p.g + p.b > best)
            best = (int)p.r + p.g + p.b, bright_x = x;
    }
    EXPECT_NEAR(bright_x, axis_x, 2);
    EXPECT_GT(best, 600);

    // Drag the VFO's red line onto the quarter label: it is then tuned to what the label says.
    const float vfo_x = x0 + (float)panel->frequencyToX(99.8e6, 0, size.x);
    ui.moveMouse(vfo_x, y0 + 60);
    ui.frames(1);
    ui.holdMouse(true);
    ui.frames(1);
    for (float x = vfo_x; x > label->centre().x; x -= 25)
    {
        ui.moveMouse(x, y0 + 60);
        ui.frames(1);
    }
    ui.moveMouse(label->centre().x, y0 + 60);
    ui.frames(1);
    ui.holdMouse(false);
    ui.frames(2);
    EXPECT_NEAR(panel->vfos[0].freq, centre - span / 2 + (label->centre().x - x0) / size.x * span, span / size.x);
    ASSERT_GE(reported.size(), 3u);
    EXPECT_NEAR(reported.back(), panel->vfos[0].freq, 1);
    EXPECT_FALSE(panel->freq_drag_active);

    shot = ui.screenshot("fft_waterfall_vfo_dragged");
    auto isRed = [](test_ui::Rgba p) { return p.r > 200 && p.g < 80 && p.b < 80; };
    EXPECT_GT(shot.count((int)label->centre().x - 2, y0 + 10, (int)label->centre().x + 3, y0 + fft_h - 10, isRed), fft_h / 2) << "the red line sits over the label";
    EXPECT_EQ(shot.count((int)vfo_x - 1, y0 + 10, (int)vfo_x + 2, y0 + fft_h - 10, isRed), 0) << "and no longer where it was";
}

TEST(FFTWaterfall, GridLinesLieOneToTwoTextHeightsApart)
{
    // Lines are found in the draw list by a colour of their own: full-width quads.
    const ImColor saved = style::theme.fft_graduations;
    style::theme.fft_graduations = ImColor(1, 2, 3, 255);
    struct Case
    {
        float height, font;
        int lines;
        float step;
        float min, max;
    };
    const Case cases[] = {
        {300, 13, 20, 15, -200, 200}, // 30 px a division is more than two text heights: halved
        {300, 16, 10, 30, -200, 200},
        {100, 13, 10, 10, -100, 0}, // under one text height: the text is scaled down instead
        {0, 13, 0, 0, -100, 0},     // no height: nothing drawn, no endless loop
    };
    for (const Case &c : cases)
    {
        test_ui::BareContext ctx;
        ImGui::GetStyle().AntiAliasedLines = false;
        ImGui::GetIO().Fonts->Clear();
        ImFontConfig config;
        config.SizePixels = c.font;
        ImGui::GetIO().Fonts->AddFontDefault(&config);
        unsigned char *pixels;
        int w, h;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        FFTWaterfallWidget panel;
        panel.fft_min = c.min;
        panel.fft_max = c.max;
        panel.vfos.clear();
        std::vector<float> ys;
        ctx.frame([&]() {
            ImGui::Begin("grid");
            const ImVec2 pos = ImGui::GetCursorScreenPos();
            panel.draw_fft(pos, ImVec2(400, c.height));
            const ImU32 colour = (ImU32)style::theme.fft_graduations;
            ImDrawList *dl = ImGui::GetWindowDrawList();
            for (int i = 0; i + 3 < dl->VtxBuffer.Size; i++)
            {
                const ImDrawVert &a = dl->VtxBuffer[i];
                if (a.col == colour && dl->VtxBuffer[i + 1].col == colour && std::fabs(dl->VtxBuffer[i + 1].pos.x - a.pos.x) >= 399)
                {
                    ys.push_back(a.pos.y - pos.y);
                    i += 3;
                }
            }
            ImGui::End();
        });
        ASSERT_EQ((int)ys.size(), c.lines) << c.height << " px, font " << c.font;
        for (size_t i = 1; i < ys.size(); i++)
            EXPECT_NEAR(ys[i - 1] - ys[i], c.step, 0.01) << c.height;
        if (!ys.empty())
        {
            EXPECT_NEAR(ys[0], c.height - c.step, 1) << "the first line one step above the bottom";
        }
    }
    style::theme.fft_graduations = saved;
}
