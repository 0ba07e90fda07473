// Logic of the symbol viewers, the spectrum plot, the image view and its zoom step, the JSON
// editors and the log view, in a bare Dear ImGui context.

#include "bare_input.h"

#include <imgui_internal.h>
#include "fake_textures.h"

#include "image/image.h"
#include "libs/implot/implot.h"
#include "support/log_capture.h"
#include "widgets/constellation.h"
#include "widgets/fft_plot.h"
#include "widgets/image_view.h"
#include "widgets/json_editor.h"
#include "widgets/logger_sink_widget.h"
#include "widgets/style.h"
#include "widgets/texture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>

using corvane::widgets::ConstellationViewerDVBS2;
using corvane::widgets::FFTPlot;

TEST(SymbolViewers, StoresKeepTheFirstOfABatchAndTheDvbS2OnesAreSeparate)
{
    corvane::widgets::ConstellationViewer viewer;
    std::vector<complex_t> batch(3000);
    for (int i = 0; i < 3000; i++)
        batch[i] = complex_t((float)i, 0);
    viewer.pushComplex(batch.data(), 3000);
    EXPECT_EQ(viewer.samples[0].real, 0);
    EXPECT_EQ(viewer.samples[2047].real, 2047);
    viewer.pushComplex(batch.data() + 2900, 10);
    EXPECT_EQ(viewer.samples[0].real, 2900);
    EXPECT_EQ(viewer.samples[10].real, 0);
    EXPECT_EQ(viewer.samples[2047].real, 2037);

    ConstellationViewerDVBS2 s2;
    s2.pushComplexPL(batch.data(), 90);
    EXPECT_EQ(s2.pl_samples[89].real, 89);
    EXPECT_EQ(s2.slot_samples[89].real, 0);
    EXPECT_FALSE(s2.pilots_seen);
    s2.pushComplexPL(batch.data() + 1000, 600);
    EXPECT_EQ(s2.pl_samples[0].real, 1000);
    EXPECT_EQ(s2.pl_samples[511].real, 1511);
    s2.pushComplexPilots(batch.data(), 0);
    EXPECT_TRUE(s2.pilots_seen);
    EXPECT_EQ(s2.pilot_samples[0].real, 0);
}

TEST(SymbolViewers, SoftConstellationSmearsEachValueOverOneStep)
{
    test_ui::BareContext bare;
    bare.frame([]() {});
    style::theme.constellation = ImColor(1.0f, 1.0f, 1.0f, 1.0f);
    ImDrawList dl(ImGui::GetDrawListSharedData());
    dl._ResetForNewFrame();
    dl.PushClipRectFullScreen();
    const ImVec2 min(0, 0), max(254, 254);
    const float radius = 1, d = 0.8f * 127 / 127;
    dsp::Random rng(7, 0, 2);

    // Nothing for no values, all-zero values or a bad layout.
    std::vector<signed char> zeros(64, 0);
    corvane::widgets::drawSoftConstellation(&dl, min, max, zeros.data(), 32, 2, &rng, 0.8f, radius);
    corvane::widgets::drawSoftConstellation(&dl, min, max, nullptr, 32, 2, &rng, 0.8f, radius);
    corvane::widgets::drawSoftConstellation(&dl, min, max, zeros.data(), 32, 0, &rng, 0.8f, radius);
    EXPECT_EQ(dl.VtxBuffer.Size, 0);

    // QPSK pairs (±100, ±100): every point lies within one step of its value, in its quadrant.
    std::vector<signed char> qpsk;
    for (int i = 0; i < 400; i++)
    {
        qpsk.push_back(i % 2 ? 100 : -100);
        qpsk.push_back(i % 4 < 2 ? 100 : -100);
    }
    corvane::widgets::drawSoftConstellation(&dl, min, max, qpsk.data(), 400, 2, &rng, 0.8f, radius);
    ASSERT_GT(dl.VtxBuffer.Size, 0);
    for (const ImDrawVert &v : dl.VtxBuffer)
    {
        const float dx = std::fabs(v.pos.x - 127), dy = std::fabs(v.pos.y - 127);
        EXPECT_GE(dx, 99.5f * d - radius - 1.0f); // plus the anti-aliased fringe
        EXPECT_LE(dx, 100.5f * d + radius + 1.0f);
        EXPECT_GE(dy, 99.5f * d - radius - 1.0f); // plus the anti-aliased fringe
        EXPECT_LE(dy, 100.5f * d + radius + 1.0f);
    }

    // BPSK with few strong values: the vertical spread falls back to 6 steps, capped at a
    // fifth of the half height.
    dl._ResetForNewFrame();
    dl.PushClipRectFullScreen();
    std::vector<signed char> bpsk = {100, -100, 100, -100, 0};
    for (int round = 0; round < 50; round++)
        corvane::widgets::drawSoftConstellation(&dl, min, max, bpsk.data(), 5, 1, &rng, 0.8f, radius);
    float spread = 0;
    for (const ImDrawVert &v : dl.VtxBuffer)
        spread = std::max(spread, std::fabs(v.pos.y - 127));
    EXPECT_GT(spread, 0.02f * 127);
    EXPECT_LT(spread, 6 * 6 * d + radius + 1); // a few standard deviations of 6 steps
}

TEST(SymbolViewers, HistogramAndScattersDrawInABareContext)
{
    test_ui::BareContext bare;
    corvane::widgets::HistoViewer histo;
    corvane::widgets::ConstellationViewer scatter;
    ConstellationViewerDVBS2 s2(1, 1, 201);
    bare.frame([&]() {
        ImGui::Begin("v");
        histo.draw();
        scatter.draw();
        s2.draw();
        ImGui::End();
    });
}

TEST(FFTPlot, ColumnsShowTheLargestOfTheirBins)
{
    std::vector<float> bins(8192);
    for (int i = 0; i < 8192; i++)
        bins[i] = (float)i;
    FFTPlot plot(bins.data(), 8192, -150, 150, 10);
    // 10.24 bins per column: column 1 covers bins 10.24 ... 20.48, the largest is 20.
    EXPECT_EQ(plot.columnMaximum(0, 800), 10);
    EXPECT_EQ(plot.columnMaximum(1, 800), 20);
    EXPECT_EQ(plot.columnMaximum(799, 800), 8191);
    // 100 bins over 800 columns: each bin shows in 8 of them.
    FFTPlot few(bins.data(), 100, -150, 150, 10);
    for (int c = 0; c < 800; c++)
        ASSERT_EQ(few.columnMaximum(c, 800), c / 8) << c;
    EXPECT_EQ(FFTPlot(nullptr, 0, 0, 1, 1).columnMaximum(0, 10), -INFINITY);

    EXPECT_EQ(plot.normalisedHeight(-200), 1);
    EXPECT_EQ(plot.normalisedHeight(200), 0);
    EXPECT_EQ(plot.normalisedHeight(0), 0.5f);
    FFTPlot flat(bins.data(), 10, 5, 5, 10);
    EXPECT_EQ(flat.normalisedHeight(100), 1);
}

TEST(FFTPlot, RendersANumpyToneAtItsBinWithTheGridOfItsScale)
{
    // numpy's spectrum of a tone at bin 2300 of 8192, peak at 0 dB (tests/data/ui).
    std::vector<float> spectrum(8192);
    ASSERT_TRUE(std::ifstream(std::string(TESSARY_TEST_DATA_DIR) + "/ui/tone_8192.f32", std::ios::binary).read((char *)spectrum.data(), 8192 * 4));
    FFTPlot plot(spectrum.data(), 8192, -150, 150, 10);
    const int width = 512, height = 300;
    corvane::image::Image img = plot.drawImg(width, height);
    ASSERT_EQ(img.width(), (size_t)width);
    ASSERT_EQ(img.channels(), 3);

    // The highest trace pixel (colour 0, 237, 255) is in the tone's column.
    int top_x = -1, top_y = height;
    for (int y = 0; y < height && top_x < 0; y++)
        for (int x = 0; x < width; x++)
            if (img.get(0, x, y) == 0 && img.get(1, x, y) == 237 && img.get(2, x, y) == 255)
            {
                top_x = x;
                top_y = y;
                break;
            }
    const int tone_column = (int)(2300 / (8192.0 / width));
    EXPECT_NEAR(top_x, tone_column, 1);
    // About 0 dB: the middle of a scale from -150 to 150.
    EXPECT_NEAR(top_y, height / 2, height / 20);

    // Grey grid rows, the lowest one step above the bottom, one per step up to the top.
    std::vector<int> grid_rows;
    for (int y = 0; y < height; y++)
    {
        int grey = 0;
        for (int x = 100; x < 500; x++)
            grey += img.get(0, x, y) == 102 && img.get(1, x, y) == 102 && img.get(2, x, y) == 102;
        if (grey > 200) // the trace crosses some of them
            grid_rows.push_back(y);
    }
    ASSERT_EQ(grid_rows.size(), 10u);
    EXPECT_EQ(grid_rows.back(), height - height / 10);
    EXPECT_EQ(grid_rows.front(), 0);

    // A scale that leaves no step draws no grid and returns (no endless loop).
    FFTPlot broken(spectrum.data(), 8192, -150, 150, 0);
    EXPECT_EQ(broken.drawImg(64, 64).width(), 64u);
    FFTPlot flat(spectrum.data(), 8192, -150, 150, -3);
    flat.drawImg(64, 0);
    test_ui::BareContext bare;
    bare.frame([&]() {
        ImGui::Begin("p");
        broken.draw(ImVec2(200, 0));
        flat.draw(ImVec2(200, 100));
        ImGui::End();
    });
}

TEST(ImageView, TilesFollowTheLargestTexture)
{
    test_ui::FakeTextures textures;
    maxTextureSize = 16;
    struct Case
    {
        int w, h, tiles, tile_w, tile_h;
    } cases[] = {{20, 1, 2, 10, 1}, {16, 16, 1, 16, 16}, {39, 39, 16, 9, 9}, {17, 5, 2, 8, 5}};
    for (const Case &c : cases)
    {
        ImageViewWidget view;
        corvane::image::Image img(8, c.w, c.h, 1);
        view.update(img);
        auto tiles = view.tiles();
        ASSERT_EQ((int)tiles.size(), c.tiles) << c.w << "x" << c.h;
        EXPECT_EQ(tiles[0].width, c.tile_w);
        EXPECT_EQ(tiles[0].height, c.tile_h);
        for (auto &t : tiles)
            EXPECT_LE(std::max(t.width, t.height), 16);
    }

    // A tile's offsetY counts from the image's bottom: the top row of tiles sits highest.
    ImageViewWidget view;
    corvane::image::Image big(8, 39, 39, 1);
    view.update(big);
    auto tiles = view.tiles();
    EXPECT_EQ(tiles[0].offsetY, 30);
    EXPECT_EQ(tiles[15].offsetX, 29);
    EXPECT_EQ(tiles[15].offsetY, 0);

    // Drawn once: sixteen textures made and uploaded. Then a small image keeps one tile at
    // the origin and hands the other fifteen textures to the deletion queue.
    test_ui::BareContext bare;
    bare.frame([&]() {
        ImGui::Begin("v");
        view.draw(ImVec2(200, 216));
        ImGui::End();
    });
    EXPECT_EQ(textures.upload_count, 16);
    corvane::image::Image small(8, 4, 3, 3);
    view.update(small);
    tiles = view.tiles();
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].textureId, 100u);
    EXPECT_EQ(tiles[0].offsetX, 0);
    EXPECT_EQ(tiles[0].offsetY, 0);
    EXPECT_TRUE(textures.deleted.empty()); // only at the next drain
    drainPendingImageTextureDeletes();
    for (unsigned int t = 101; t < 116; t++)
        EXPECT_NE(std::find(textures.deleted.begin(), textures.deleted.end(), t), textures.deleted.end()) << t;
    EXPECT_EQ(std::find(textures.deleted.begin(), textures.deleted.end(), 100u), textures.deleted.end());

    // No texture limit known (or one under 2): one texture, no division by zero.
    for (int64_t limit : {0, 1})
    {
        maxTextureSize = limit;
        ImageViewWidget one;
        corvane::image::Image img(8, 50, 30, 1);
        one.update(img);
        EXPECT_EQ(one.tiles().size(), 1u);
    }

    ImageViewWidget a, b;
    EXPECT_EQ(std::stoi(b.id().substr(8)), std::stoi(a.id().substr(8)) + 1);
    EXPECT_EQ(a.id().rfind("imgview_", 0), 0u);
}

namespace
{
    // A 100 x 100 image in a view, and what the view's callbacks reported.
    struct WatchedView
    {
        test_ui::FakeTextures textures;
        test_ui::BareContext ctx;
        ImageViewWidget view;
        std::vector<std::pair<int, int>> seen;
        std::vector<std::array<int, 4>> crops;

        WatchedView()
        {
            maxTextureSize = 4096;
            corvane::image::Image img(8, 100, 100, 1);
            view.update(img);
            view.mouseCallback = [this](int x, int y) { seen.push_back({x, y}); };
            view.cropCallback = [this](int x0, int y0, int x1, int y1) { crops.push_back({x0, y0, x1, y1}); };
        }
    };
} // namespace

TEST(ImageView, ReportsThePixelUnderTheMouseAndCropsInDragOrder)
{
    WatchedView watched;
    ImageViewWidget &view = watched.view;
    std::vector<std::pair<int, int>> &seen = watched.seen;
    std::vector<std::array<int, 4>> &crops = watched.crops;
    // The child starts at the window padding (8, 8); a 200 x 200 plot shows the image at 2
    // screen pixels per image pixel once it has been fitted.
    test_ui::BareInput ui(watched.ctx, [&]() { view.draw(ImVec2(200, 216)); });
    ui.frames(3);

    struct Probe
    {
        ImVec2 at;
        int x, y;
    } probes[] = {{{9, 9}, 0, 0}, {{9, 207}, 0, 99}, {{207, 9}, 99, 0}, {{109, 59}, 50, 25}};
    for (const Probe &p : probes)
    {
        seen.clear();
        ui.moveTo(p.at);
        ui.frame();
        ASSERT_FALSE(seen.empty()) << p.at.x << "," << p.at.y;
        EXPECT_EQ(seen.back(), std::make_pair(p.x, p.y)) << p.at.x << "," << p.at.y;
    }
    seen.clear();
    ui.moveTo(ImVec2(400, 100));
    ui.frame();
    EXPECT_TRUE(seen.empty());

    ImGuiIO &io = ImGui::GetIO();
    auto drag = [&](ImVec2 from, ImVec2 to) {
        view.cropRequested = true;
        ui.moveTo(from);
        io.MouseDown[0] = true;
        ui.frame();
        ui.moveTo(to);
        ui.frame();
        io.MouseDown[0] = false;
        ui.frames(2);
    };
    // Right to left: x0 > x1, rows counted from the top.
    drag(ImVec2(109, 59), ImVec2(49, 29));
    ASSERT_EQ(crops.size(), 1u);
    EXPECT_EQ(crops[0], (std::array<int, 4>{50, 25, 20, 10}));
    // The plot did not pan while the selection was dragged.
    seen.clear();
    ui.moveTo(ImVec2(9, 9));
    ui.frame();
    EXPECT_EQ(seen.back(), std::make_pair(0, 0));

    // A click without a drag is refused with an error and no callback.
    test_support::LogCapture log;
    drag(ImVec2(109, 59), ImVec2(109, 59));
    EXPECT_EQ(crops.size(), 1u);
    EXPECT_NE(log.all().find("Crop must be bigger than 0!"), std::string::npos) << log.all();
}

TEST(ImageView, ReadsOutNothingWhereAWindowOrAnOpenPopupIsOverIt)
{
    WatchedView watched;
    ImageViewWidget &view = watched.view;
    std::vector<std::pair<int, int>> &seen = watched.seen;
    std::vector<std::array<int, 4>> &crops = watched.crops;
    bool open_popup = false;
    // The view fills (8, 8) to (208, 208); a window of its own lies over its right half.
    test_ui::BareInput ui(watched.ctx, [&]() {
        view.draw(ImVec2(200, 216));
        if (open_popup)
            ImGui::OpenPopup("list");
        if (ImGui::BeginPopup("list"))
        {
            ImGui::TextUnformatted("an open list");
            ImGui::EndPopup();
        }
        ImGui::End(); // the bare window; the cover is drawn after it, so above it
        ImGui::SetNextWindowPos(ImVec2(120, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 300));
        ImGui::Begin("cover", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::End();
        ImGui::Begin("bare"); // ended again by BareInput
    });
    ui.frames(3);

    struct Probe
    {
        ImVec2 at;
        bool answers;
    } probes[] = {{{59, 109}, true}, {{20, 200}, true}, {{159, 109}, false}, {{200, 200}, false}};
    for (const Probe &p : probes)
    {
        seen.clear();
        ui.moveTo(p.at);
        ui.frame();
        EXPECT_EQ(!seen.empty(), p.answers) << p.at.x << "," << p.at.y;
    }

    // An armed crop is not started by a click on the window above the view.
    view.cropRequested = true;
    ui.click(ImVec2(159, 109));
    ui.frames(2);
    EXPECT_TRUE(crops.empty());
    EXPECT_TRUE(view.cropRequested) << "still armed for the view";
    view.cropRequested = false;

    // While a popup is open the view beside it says nothing either.
    ui.moveTo(ImVec2(600, 400)); // where the popup opens
    open_popup = true;
    ui.frames(2);
    open_popup = false;
    seen.clear();
    ui.moveTo(ImVec2(59, 109));
    ui.frame();
    EXPECT_TRUE(seen.empty());
}

TEST(PlotLayer, AZoomStepOutWidensByTheRateAndAStepInUndoesIt)
{
    test_ui::BareContext bare;
    auto limits = [&](float scroll) {
        ImPlotRect r;
        bare.frame([&]() {
            ImGui::Begin("z");
            if (ImPlot::BeginPlot("##zoom", ImVec2(400, 300), ImPlotFlags_NoInputs))
            {
                ImPlot::SetupAxesLimits(0, 12, 0, 6, ImPlotCond_Once);
                ImPlot::SetupFinish();
                addPlotScroll(*ImPlot::GetCurrentPlot(), scroll);
                r = ImPlot::GetPlotLimits();
                ImPlot::EndPlot();
            }
            ImGui::End();
        });
        return r;
    };
    limits(0);
    ImPlotRect out = limits(-2);
    // The rate is a float: 0.1 to its precision.
    EXPECT_NEAR(out.X.Size(), 12 * 1.1, 1e-6);
    EXPECT_NEAR(out.Y.Size(), 6 * 1.1, 1e-6);
    EXPECT_NEAR(out.X.Min + out.X.Max, 12, 1e-9); // about the centre
    ImPlotRect in = limits(2);
    EXPECT_NEAR(in.X.Size(), 12 * 1.1 * 11 / 12, 1e-6);
    EXPECT_NEAR(limits(0).X.Size(), in.X.Size(), 1e-12);
}

TEST(JsonEditors, IntegersEditAsSixtyFourBitsAndStringsChooseTheirEntry)
{
    test_ui::BareContext ctx;
    nlohmann::json value = {{"a_count", 5u}, {"b_frequency", 137100000000LL}};
    test_ui::BareInput ui(ctx, [&]() { corvane::widgets::JSONTableEditor(value, "Parameters"); });
    ui.frame();
    // Tab reaches the entries in order, each with its text selected.
    ui.key(ImGuiKey_Tab);
    ui.type("7");
    ui.key(ImGuiKey_Tab);
    ui.type("5000000000");
    ui.key(ImGuiKey_Enter);
    EXPECT_EQ(value["a_count"], 7);
    EXPECT_FALSE(value["a_count"].is_number_unsigned()); // stored signed
    EXPECT_EQ(value["b_frequency"].get<int64_t>(), 5000000000LL);

    // A text with a line feed gets the multi-line entry; without, the single-line one.
    nlohmann::ordered_json tree = {{"name", "one\ntwo"}, {"none", nullptr}, {"list", {1, 2, 3}}};
    ImGuiID multi = 0;
    test_ui::BareInput tree_ui(ctx, [&]() {
        corvane::widgets::JSONTreeEditor(tree, "tree", true);
        ImGui::PushID("tree");
        ImGui::PushID("name");
        multi = ImGui::GetID("##name");
        ImGui::PopID();
        ImGui::PopID();
    });
    tree_ui.frame();
    tree_ui.key(ImGuiKey_Tab);
    EXPECT_EQ(GImGui->ActiveId, multi);
    // A multi-line entry is a child frame of its own.
    auto multiline_shown = [&]() {
        for (ImGuiWindow *w : GImGui->Windows)
            if ((w->Flags & ImGuiWindowFlags_ChildWindow) && std::string(w->Name).find("/##name_") != std::string::npos && w->Active)
                return true;
        return false;
    };
    EXPECT_TRUE(multiline_shown());
    tree["name"] = "one line";
    tree_ui.frame();
    EXPECT_FALSE(multiline_shown());
    EXPECT_EQ(tree.begin().key(), "name"); // insertion order kept
}

TEST(LogView, ScrollsToTheEndAfterANewLineAndWhenItsWindowOpens)
{
    test_ui::BareContext bare;
    corvane::widgets::LoggerSinkWidget view;
    auto frame = [&]() {
        float scroll = 0, max = 0;
        bare.frame([&]() {
            ImGui::SetNextWindowSize(ImVec2(400, 100));
            ImGui::Begin("log");
            view.draw();
            scroll = ImGui::GetScrollY();
            max = ImGui::GetScrollMaxY();
            ImGui::End();
        });
        return std::make_pair(scroll, max);
    };
    for (int i = 0; i < 40; i++)
        view.receive(slog::LogMsg{"line " + std::to_string(i), slog::LOG_INFO});
    frame();
    auto [scroll, max] = frame();
    EXPECT_GT(max, 0);
    EXPECT_EQ(scroll, max);

    // A message below the sink's level changes nothing, not even the scroll request.
    view.level = slog::LOG_WARN;
    bare.frame([&]() {
        ImGui::Begin("log");
        ImGui::SetScrollY(0);
        ImGui::End();
    });
    view.receive(slog::LogMsg{"quiet", slog::LOG_INFO});
    frame();
    EXPECT_EQ(frame().first, 0);
    view.receive(slog::LogMsg{"loud", slog::LOG_WARN});
    frame();
    auto after = frame();
    EXPECT_EQ(after.first, after.second);
}
