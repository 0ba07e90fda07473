// The waterfall plot: decimation, bins to pixels, colours, resizing (texture hooks of the
// test's own), and a numpy-made tone in the real window.

#include "fake_textures.h"
#include "grey_map.h"
#include "test_window.h"
#include "ui_harness.h"

#include "common/dsp/fft/fft_pan_block.h"
#include "core/config.h"
#include "core/resources.h"
#include "pipeline/modules/demod/module_gfsk_demod.h"
#include "widgets/imgui_compat.h"
#include "widgets/waterfall_plot.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <array>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>

using test_ui::greyMap;
using corvane::widgets::WaterfallPlot;

namespace
{
    // A plot in its own bare context, with a copy of the palette so tests can name the exact
    // colour a value should get. Members are destroyed in reverse order, so the plot goes while
    // its context still exists. The tests declare their FakeTextures before a Plot, so the hooks
    // outlive it too.
    struct Plot
    {
        test_ui::BareContext ctx;
        WaterfallPlot plot;
        std::vector<uint32_t> palette = colormaps::generatePalette(greyMap(), 2000);

        // A rate of 1 over 1 turns each pushed spectrum into a line unless the test sets another
        // rate. With the default range of 0 to 100 a bin's value reads as a percentage of the
        // palette.
        Plot(int fft_size, int lines, float lo = 0, float hi = 100) : plot(fft_size, lines)
        {
            plot.set_rate(1, 1);
            plot.set_palette(greyMap());
            plot.scale_min = lo;
            plot.scale_max = hi;
        }
        // Runs one whole frame with the plot in window "w", the name shownColumn() looks up. The
        // first call gives the image its size, so it has to come before the pushes a test wants to
        // see.
        void draw(ImVec2 size, bool resize = false)
        {
            ctx.frame([&]() {
                ImGui::Begin("w");
                plot.draw(size, resize);
                ImGui::End();
            });
        }
        // push_fft() gets a bare pointer with no length, so the vector must hold as many values as
        // the plot has bins, whatever the width in pixels.
        void push(std::vector<float> spectrum) { plot.push_fft(spectrum.data()); }
        uint32_t at(int x, int line) { return plot.getRaster()[(size_t)line * plot.getWidth() + x]; }
        // The palette entry for a value on the default 0 to 100 range: 50 gives entry 1000, and
        // 100 would give 2000, which is clamped to 1999. With another range, compare with the
        // palette directly.
        uint32_t colour(float value) { return palette[std::min(1999, std::max(0, (int)(value / 100 * 2000)))]; }
    };
} // namespace

TEST(Waterfall, KeepsEveryNthSpectrumAsALine)
{
    test_ui::FakeTextures textures;
    struct Case
    {
        int fft_rate, waterfall_rate;
        std::vector<int> lines; // the spectra (numbered from 1) that became lines, newest first
        // The number of lines made, which is also the index of the first row still empty. It can
        // exceed the size of the list above, which may name just the newest few.
        int made;
    };
    const Case cases[] = {
        {120, 10, {13, 1}, 2},         // decimation 12: the 1st and the 13th
        {5, 10, {24, 23, 22, 21}, 24}, // below 1: every spectrum
        {30, 0, {1}, 1},               // a rate of 0 counts as 1
        {30, -4, {1}, 1},
    };
    for (const Case &c : cases)
    {
        // 30 rows for at most 24 lines, so there is an untouched row below them even when no
        // spectrum is skipped.
        Plot p(4, 30);
        p.plot.set_rate(c.fft_rate, c.waterfall_rate);
        p.draw(ImVec2(4, 30));
        // Spectrum i has the value i in its four bins, so a line's colour tells which spectrum it
        // came from.
        for (int i = 1; i <= 24; i++)
            p.push(std::vector<float>(4, (float)i));
        for (size_t line = 0; line < c.lines.size(); line++)
            EXPECT_EQ(p.at(0, (int)line), p.colour((float)c.lines[line])) << c.fft_rate << "/" << c.waterfall_rate << " line " << line;
        EXPECT_EQ(p.at(0, c.made), 0u) << "below the lines made, the image is still empty";
    }
}

TEST(Waterfall, APixelShowsTheStrongestOfItsBins)
{
    test_ui::FakeTextures textures;
    // 8192 bins on 1000 pixels: pixel x covers the 9 bins from floor(x * 8.192).
    struct Case
    {
        int bin;
        std::vector<int> bright; // pixels showing the peak
    };
    // Neighbouring pixels can share a bin: pixel 0 covers bins 0 to 8 and pixel 1 bins 8 to 16, so
    // a peak in bin 8 lights both and one in bin 9 lights pixel 1 alone. At the far end pixels 998
    // and 999 share bin 8183.
    const Case cases[] = {{0, {0}}, {8, {0, 1}}, {9, {1}}, {8191, {999}}, {8183, {998, 999}}, {4096, {500}}, {4095, {499}}};
    for (const Case &c : cases)
    {
        Plot p(8192, 10);
        p.draw(ImVec2(1000, 10));
        ASSERT_EQ(p.plot.getWidth(), 1000);
        std::vector<float> s(8192, 10.0f);
        s[(size_t)c.bin] = 90;
        p.push(s);
        // Checking that a lit pixel is expected and then that the count matches proves the two
        // sets equal: no stray pixel and none missing.
        int lit = 0;
        for (int x = 0; x < 1000; x++)
            if (p.at(x, 0) == p.colour(90))
            {
                lit++;
                EXPECT_NE(std::find(c.bright.begin(), c.bright.end(), x), c.bright.end()) << "bin " << c.bin << " lit pixel " << x;
            }
        EXPECT_EQ(lit, (int)c.bright.size()) << c.bin;
    }

    // Fewer bins than pixels: one bin a pixel, the image stretched when drawn.
    Plot narrow(512, 10);
    narrow.draw(ImVec2(1000, 10));
    EXPECT_EQ(narrow.plot.getWidth(), 512);
    std::vector<float> s(512, 0.0f);
    s[300] = 50;
    narrow.push(s);
    EXPECT_EQ(narrow.at(300, 0), narrow.colour(50));
    EXPECT_EQ(narrow.at(299, 0), narrow.colour(0));
    // The texture keeps the plot's 512 columns although the window asked for 1000. The entry with
    // the highest key is taken as the narrow plot's, the last one made.
    EXPECT_EQ(textures.uploads.rbegin()->second.width, 512);
}

TEST(Waterfall, MapsTheDbRangeOntoThePalette)
{
    test_ui::FakeTextures textures;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float lo, hi;
        std::vector<float> bins; // one pixel's bins
        int entry;               // palette entry expected
    };
    // The entry is (value - lo) / (hi - lo) * 2000, clamped to 0 to 1999: -50 on -100 to 0 gives
    // 1000, and 0 gives 2000, so 1999. A reversed range or a NaN limit gives entry 0. In an empty
    // range a value at the limit takes the last entry and one below it the first.
    const Case cases[] = {
        {-100, 0, {0}, 1999},      {-100, 0, {-100}, 0},    {-100, 0, {-150}, 0},   {-100, 0, {50}, 1999},
        {-100, 0, {-50}, 1000},    {0, -100, {-50}, 0},  {-100, 0, {nan, -50}, 1000}, // NaN never wins
        {-100, 0, {-inf, -inf}, 0}, {-100, 0, {nan, nan}, 0}, {-20, -20, {-20}, 1999},   // an empty range
        {-20, -20, {-21}, 0},       {nan, 0, {-50}, 0},
    };
    for (const Case &c : cases)
    {
        // The plot has as many bins as the case lists, so the single pixel drawn below must choose
        // among them, which is how a NaN beside -50 is tested.
        Plot p((int)c.bins.size(), 4, c.lo, c.hi);
        p.draw(ImVec2(1, 4)); // one pixel over all the bins
        p.push(c.bins);
        EXPECT_EQ(p.at(0, 0), p.palette[(size_t)c.entry]) << c.lo << ".." << c.hi << " bins " << c.bins[0] << " " << c.bins.back() << " want " << c.entry;
    }
}

TEST(Waterfall, ResizingKeepsLinesButANewWidthClears)
{
    test_ui::FakeTextures textures;
    Plot p(8, 100);
    p.push(std::vector<float>(8, 50)); // before the first draw: dropped
    p.draw(ImVec2(8, 4));
    // The image is 8 by 4 and wholly transparent, which shows that the spectrum pushed before it
    // had a size left no trace.
    EXPECT_EQ(p.plot.getRaster(), std::vector<uint32_t>(32, 0u));
    p.push(std::vector<float>(8, 50));
    p.push(std::vector<float>(8, 70));

    p.draw(ImVec2(8, 6), true); // taller: old lines stay, the new ones are transparent
    ASSERT_EQ(p.plot.getLines(), 6);
    EXPECT_EQ(p.at(3, 0), p.colour(70));
    EXPECT_EQ(p.at(3, 1), p.colour(50));
    EXPECT_EQ(p.at(3, 5), 0u);
    EXPECT_EQ(textures.uploads.begin()->second.height, 6);

    p.draw(ImVec2(8, 200), true); // at most max_lines
    EXPECT_EQ(p.plot.getLines(), 100);
    EXPECT_EQ(p.at(3, 1), p.colour(50));

    p.draw(ImVec2(4, 100), true); // narrower: the image starts over
    EXPECT_EQ(p.plot.getWidth(), 4);
    EXPECT_EQ(p.plot.getRaster(), std::vector<uint32_t>(400, 0u));

    // A window drawn at no size at all still has a pixel to draw into.
    p.draw(ImVec2(0, 0), true);
    EXPECT_EQ(p.plot.getWidth(), 1);
    EXPECT_EQ(p.plot.getLines(), 1);
    // The spectrum still has 8 bins; they now all fall on the one pixel.
    p.push(std::vector<float>(8, 70));
    EXPECT_EQ(p.at(0, 0), p.colour(70));

    // Without resize the size stays what the first draw chose.
    p.draw(ImVec2(800, 800), false);
    // Counted after a draw, because that draw may still have to send the line pushed just above.
    // The next one has nothing left to send.
    const int uploads = textures.upload_count;
    p.draw(ImVec2(800, 800), false);
    EXPECT_EQ(p.plot.getWidth(), 1);
    EXPECT_EQ(textures.upload_count, uploads) << "nothing new: nothing uploaded";
}

namespace
{
    // What the last frame of window "w" shows of the texture, from the top: at the middle of
    // each of `lines` equal rows, the texel of column x its image quads put there.
    std::vector<uint32_t> shownColumn(test_ui::FakeTextures &textures, unsigned int texture, int lines, int x)
    {
        // The draw list keeps the last frame's content until the window begins again, so call this
        // between frames and after at least one draw.
        const ImDrawList *list = ImGui::FindWindowByName("w")->DrawList;
        std::vector<std::array<ImDrawVert, 4>> quads;
        for (const ImDrawCmd &cmd : list->CmdBuffer)
        {
            // Skips the window's own background and text, which use other textures.
            if (cmd.TextureId != corvane::imgui_compat::toTextureID(texture))
                continue;
            // Dear ImGui draws an image as two triangles, six indices over four vertices. Dropping
            // repeats and sorting gives the vertices back in the order they were added: top left,
            // top right, bottom right, bottom left. So q[0] and q[2] below are opposite corners,
            // and two quads give eight vertices.
            std::vector<unsigned> used;
            for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; i++)
                if (std::find(used.begin(), used.end(), cmd.VtxOffset + list->IdxBuffer[i]) == used.end())
                    used.push_back(cmd.VtxOffset + list->IdxBuffer[i]);
            std::sort(used.begin(), used.end());
            for (size_t q = 0; q + 4 <= used.size(); q += 4)
                quads.push_back({list->VtxBuffer[used[q]], list->VtxBuffer[used[q + 1]], list->VtxBuffer[used[q + 2]], list->VtxBuffer[used[q + 3]]});
        }
        const test_ui::FakeTextures::Upload &pixels = textures.uploads.at(texture);
        // The extent is taken over all the quads, since a picture whose lines wrap round the ring
        // can be drawn in more than one piece.
        float top = FLT_MAX, bottom = -FLT_MAX;
        for (auto &q : quads)
            top = std::min(top, q[0].pos.y), bottom = std::max(bottom, q[2].pos.y);
        std::vector<uint32_t> shown;
        for (int l = 0; l < lines; l++)
        {
            // Sampling at the middle of a row keeps clear of its edges, where rounding could pick
            // the neighbour.
            const float y = top + (l + 0.5f) * (bottom - top) / lines;
            // There is no break on purpose of the count: a gap between quads gives too few entries
            // and an overlap too many, and either fails the caller's comparison.
            for (auto &q : quads)
                if (y >= q[0].pos.y && y < q[2].pos.y)
                {
                    // Interpolates the texture coordinate down the quad; its whole part after
                    // scaling is the texel row. With 5 rows, v = 0.3 gives 1.5, so row 1.
                    const float v = q[0].uv.y + (y - q[0].pos.y) / (q[2].pos.y - q[0].pos.y) * (q[2].uv.y - q[0].uv.y);
                    shown.push_back(pixels.pixels[(size_t)(int)(v * pixels.height) * pixels.width + x]);
                }
        }
        return shown;
    }
} // namespace

// A new line costs the texture one line, not the whole picture, however the lines wrap round
// the ring; the picture drawn is the plot's, newest line at the top.
TEST(Waterfall, ANewLineSendsOneLineToTheTextureAndTheNewestIsOnTop)
{
    test_ui::FakeTextures textures;
    const int width = 8, lines = 5;
    Plot p(width, lines);
    p.draw(ImVec2(width, lines));
    ASSERT_EQ(textures.uploads.size(), 1u);
    const unsigned int texture = textures.uploads.begin()->first;
    struct Case
    {
        int pushed, rows_sent;
    };
    // The cases run on one plot, so the write position carries over and the lines wrap at
    // different places. Seven new lines on a five-line image cost five rows, since the two oldest
    // are already overwritten.
    const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {7, lines}, {2, 2}};
    int level = 0;
    for (const Case &c : cases)
    {
        const size_t before = textures.uploaded_bytes;
        // Values run 5, 15 up to 85 and then repeat. Nine levels for five visible lines mean that
        // no two lines on show are equal, so a wrong order cannot pass.
        for (int k = 0; k < c.pushed; k++)
            p.push(std::vector<float>(width, (float)(5 + 10 * (level++ % 9))));
        p.draw(ImVec2(width, lines));
        // Four bytes a pixel: three new lines of 8 pixels are 96 bytes.
        EXPECT_EQ(textures.uploaded_bytes - before, (size_t)c.rows_sent * width * 4) << c.pushed << " lines pushed";
        std::vector<uint32_t> raster = p.plot.getRaster(), newest_first;
        for (int l = 0; l < lines; l++)
            newest_first.push_back(raster[(size_t)l * width + 3]);
        EXPECT_EQ(shownColumn(textures, texture, lines, 3), newest_first) << "after " << c.pushed << " lines pushed";
    }
    // After the 17 pushes above, level - 1 is 16, and 16 % 9 is 7, so the top line must have the
    // value 75.
    EXPECT_EQ(p.at(3, 0), p.colour((float)(5 + 10 * ((level - 1) % 9)))) << "the newest on top";
}

TEST(Waterfall, UsesTheShippedColourMapAndQueuesItsTexture)
{
    test_ui::FakeTextures textures;
    // Kept outside the block because the plot, and with it the way to its texture, is gone when
    // the deletion is checked.
    unsigned int texture = 0;
    {
        test_ui::BareContext ctx;
        // No palette is set here, so the plot falls back on the shipped map. On -100 to 0 a level
        // of -25 is three quarters up, entry 1500 of 2000.
        WaterfallPlot plot(16, 8);
        plot.set_rate(10, 10);
        plot.scale_min = -100;
        plot.scale_max = 0;
        ctx.frame([&]() {
            ImGui::Begin("w");
            plot.draw(ImVec2(16, 8));
            ImGui::End();
        });
        std::vector<float> s(16, -25.0f);
        plot.push_fft(s.data());
        const auto classic = colormaps::generatePalette(colormaps::loadMap(resources::getResourcePath("waterfall/classic.json")), 2000);
        EXPECT_EQ(plot.getRaster()[5], classic[1500]);
        texture = textures.uploads.begin()->first;
    }
    // Destroying the plot just queues its texture; the hook sees the deletion when the queue is
    // drained.
    drainPendingImageTextureDeletes();
    EXPECT_EQ(textures.deleted, std::vector<unsigned int>{texture}) << "destroyed anywhere: the texture goes through the queue";
}

TEST(WaterfallWindow, ANumpyToneLandsAtItsBin)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    std::vector<float> spectrum(8192);
    std::ifstream(std::string(TESSARY_TEST_DATA_DIR) + "/ui/tone_8192.f32", std::ios::binary).read((char *)spectrum.data(), 8192 * 4);
    // Also catches a missing data file: the vector would stay all zero and its maximum would be at
    // index 0.
    ASSERT_EQ(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin(), 2300);

    auto plot = std::make_shared<WaterfallPlot>(8192, 500);
    plot->set_rate(120, 60);
    plot->set_palette(greyMap()); // brightness follows the level
    plot->scale_min = -100;
    plot->scale_max = 0;
    // Filled in by the window's callback, so it is valid once a frame has run. It turns plot
    // positions into screenshot pixels.
    ImVec2 origin;
    test_ui::TestWindow window("Waterfall test", ImVec2(50, 60), ImVec2(840, 360), [&]() {
        origin = ImGui::GetCursorScreenPos();
        plot->draw(ImVec2(800, 300), true);
    });
    // The plot must have been drawn before the pushes, as spectra that arrive before it has a size
    // are dropped.
    ui.frames(2);
    for (int i = 0; i < 400; i++) // 200 lines
        plot->push_fft(spectrum.data());
    test_ui::Screenshot shot = ui.screenshot("waterfall_tone");

    // 8192 bins on 800 pixels: bin 2300 is pixel 224 (bins 2293 to 2303).
    const int x0 = (int)origin.x, y0 = (int)origin.y;
    auto brightness = [](test_ui::Rgba p) { return (int)p.r + p.g + p.b; };
    int brightest = -1, best = -1;
    for (int x = 0; x < 800; x++)
    {
        // Row 100 lies well inside the 200 lines made. The strict comparison keeps the leftmost of
        // equally bright pixels.
        const int b = brightness(shot.pixel(x0 + x, y0 + 100));
        if (b > best)
        {
            best = b;
            brightest = x;
        }
    }
    EXPECT_EQ(brightest, 224);
    // The rest of that line is background, and the lines below the 200 made are empty.
    EXPECT_GT(best, 3 * brightness(shot.pixel(x0 + 100, y0 + 100)));
    EXPECT_EQ(shot.count(x0 + 400, y0 + 100, x0 + 800, y0 + 101, [&](test_ui::Rgba p) { return brightness(p) * 2 > best; }), 0);
    // The tone's own column, but at row 250, below the 200 lines made: a stretched or repeated
    // image would show the tone here.
    const test_ui::Rgba empty = shot.pixel(x0 + 224, y0 + 250);
    EXPECT_LT(brightness(empty), best / 2);
}

namespace
{
    // Opens what the spectrum window of a demodulator is made of.
    struct FftWindowProbe : corvane::pipeline::demod::GFSKDemodModule
    {
        using GFSKDemodModule::GFSKDemodModule;
        using BaseDemodModule::fft_pan;
        using BaseDemodModule::show_fft;
        using BaseDemodModule::waterfall;
    };
} // namespace

TEST(Waterfall, TheDemodulatorsSpectrumWindowShowsIt)
{
    test_ui::FakeTextures textures;
    // The setting is on while the module is built and initialised, and put back before the first
    // assertion, so a failing one does not leave it changed for later tests.
    nlohmann::ordered_json saved = corvane::corvane_cfg.getSettingValue("user_interface", "show_waterfall_demod_fft");
    auto setFlag = [](nlohmann::ordered_json v) {
        auto lock = corvane::corvane_cfg.lockForEdit();
        corvane::corvane_cfg.main_cfg["user_interface"]["show_waterfall_demod_fft"]["value"] = v;
    };
    setFlag(true);
    auto m = std::make_shared<FftWindowProbe>(std::string(TESSARY_TEST_DATA_DIR) + "/demod/gfsk_9600_48k.cs16", "out",
                                              nlohmann::json{{"samplerate", 48000}, {"symbolrate", 9600}, {"fsk_deviation", 2400}, {"baseband_format", "cs16"}});
    m->setInputType(corvane::pipeline::MODULE_DATA_FILE);
    m->init();
    setFlag(saved);
    ASSERT_TRUE(m->waterfall) << "made with the spectrum, 8192 bins";

    // The spectra the pan hands on (a tone at bin 6000) become lines of the image below the plot.
    m->show_fft = true;
    test_ui::BareContext ctx;
    auto frame = [&]() { ctx.frame([&]() { m->drawUI(true); }); };
    // The first frame gives the waterfall its size; without it the spectra below would be dropped.
    frame();
    std::vector<float> spectrum(8192, -40.0f);
    spectrum[6000] = 30;
    // Calls the pan's handler directly, so no samples need processing. A decimation of 12 keeps
    // the 1st and the 13th spectrum.
    for (int i = 0; i < 24; i++) // 120 spectra a second, 10 lines: 2 lines
        m->fft_pan->on_fft(spectrum.data());
    frame();
    ASSERT_FALSE(textures.uploads.empty());
    const auto &image = textures.uploads.rbegin()->second;
    EXPECT_GT(image.height, 50);
    // The lines newest first, each in a row of the texture.
    const std::vector<uint32_t> lines = m->waterfall->getRaster();
    ASSERT_EQ(lines.size(), image.pixels.size());
    // The column that covers bin 6000: at a width of 800 it would be 585. Half of it, used below,
    // falls near bin 3000, in the flat part of the spectrum.
    const int x = (int)(6000.0 * image.width / 8192);
    EXPECT_NE(lines[(size_t)x], lines[(size_t)x / 2]) << "the tone's column differs from the noise";
    EXPECT_NE(lines[(size_t)image.width + x], 0u) << "a second line";
    EXPECT_EQ(lines[(size_t)2 * image.width + x], 0u) << "and no third";
    // The raster is ordered by age but the texture is a ring, so a line may be in any row; the
    // search looks for the whole row, pixel by pixel.
    for (int l = 0; l < 2; l++)
    {
        bool sent = false;
        for (int row = 0; row < image.height && !sent; row++)
            sent = std::equal(image.pixels.begin() + (size_t)row * image.width, image.pixels.begin() + (size_t)(row + 1) * image.width,
                              lines.begin() + (size_t)l * image.width);
        EXPECT_TRUE(sent) << "line " << l << " is in the texture";
    }
    ImGuiWindow *window = ImGui::FindWindowByName("Baseband FFT");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Size.y, 400) << "taller with the waterfall";
}
