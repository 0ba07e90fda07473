// The spectrum plot's dB scale as the user reads it: every grid line up to the top with its
// label, labels over the trace and clear of the frequency axis at every interface scale; and
// plots covered by another window, which take no hover, no tooltip and no press.

#include "bare_input.h"
#include "scoped_setting.h"
#include "test_window.h"
#include "ui_harness.h"
#include "window_text.h"

#include "core/event_bus.h"
#include "db/db_handler.h"
#include "explorer/tree_events.h"
#include "recorder.h"
#include "widgets/fft_plot.h"
#include "widgets/fft_waterfall.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using corvane::widgets::FFTPlot;

namespace
{
    // numpy's spectrum of a tone at bin 2300 of 8192, peak at 0 dB (tests/data/ui).
    std::vector<float> toneSpectrum()
    {
        std::vector<float> spectrum(8192);
        std::ifstream(std::string(TESSARY_TEST_DATA_DIR) + "/ui/tone_8192.f32", std::ios::binary).read((char *)spectrum.data(), 8192 * 4);
        return spectrum;
    }

    // A plot as the recorder sets it up: -150 to 150 dB in 10 steps, with a frequency axis.
    void asTheRecorderHasIt(FFTPlot &plot)
    {
        plot.center_frequency = 137.5e6;
        plot.bandwidth = 2.4e6;
        plot.secondary_frequency = 1.2e6;
    }

    // The interface scale for the life of the object: as the program sets it, text grows with
    // the scale.
    struct Scaled
    {
        float old_scale = ui_scale;
        Scaled(float s)
        {
            ui_scale = s;
            ImGui::GetIO().FontGlobalScale = s;
        }
        ~Scaled()
        {
            ui_scale = old_scale;
            ImGui::GetIO().FontGlobalScale = 1;
        }
    };
} // namespace

TEST(FFTPlot, EveryGridLineUpToTheTopWhateverTheHeight)
{
    // A running sum of steps lost the top line (and its label) at about a third of all
    // heights, 52, 54, 57 ... among them.
    std::vector<float> spectrum = toneSpectrum();
    FFTPlot plot(spectrum.data(), 8192, -150, 150, 10);
    for (int height : {52, 54, 57, 83, 88, 257, 300, 333, 479})
    {
        corvane::image::Image img = plot.drawImg(200, height);
        std::vector<int> rows;
        for (int y = 0; y < height; y++)
        {
            // Right of the labels a grid row is grey wherever the trace does not cover it;
            // along the noise floor the trace covers most of one.
            int grey = 0, trace = 0;
            for (int x = 80; x < 200; x++)
            {
                grey += img.get(0, x, y) == 102 && img.get(1, x, y) == 102 && img.get(2, x, y) == 102;
                trace += img.get(0, x, y) == 0 && img.get(1, x, y) == 237 && img.get(2, x, y) == 255;
            }
            if (grey > 0 && grey + trace >= 110)
                rows.push_back(y);
        }
        ASSERT_EQ(rows.size(), 10u) << height;
        EXPECT_EQ(rows.front(), 0) << height;
        EXPECT_EQ(rows.back(), (int)(height - height / 10.0f)) << height;
    }
}

TEST(FFTPlot, ScaleLabelsOverTheTraceAndClearOfTheFrequencyAxisAtEveryScale)
{
    test_ui::BareContext bare;
    std::vector<float> spectrum = toneSpectrum();
    FFTPlot plot(spectrum.data(), 8192, -150, 150, 10);
    asTheRecorderHasIt(plot);
    // A colour of the scale's own: without the program no theme is loaded, and the scale of
    // the empty theme is not drawn at all.
    struct OwnColour
    {
        const ImColor saved = style::theme.fft_graduations;
        OwnColour() { style::theme.fft_graduations = ImColor(1, 2, 3, 255); }
        ~OwnColour() { style::theme.fft_graduations = saved; }
    } own_colour;
    const ImU32 graduations = (ImU32)style::theme.fft_graduations;
    const ImU32 trace = ImGui::GetColorU32(ImGuiCol_PlotLines);
    // A glyph's corners are those of its place in the font atlas. Lines are not known by the
    // atlas's white pixel: anti-aliased ones take their texture from the atlas too.
    std::set<std::pair<float, float>> glyph_corners;
    for (const ImFontGlyph &g : ImGui::GetIO().Fonts->Fonts[0]->Glyphs)
        for (float u : {g.U0, g.U1})
            for (float v : {g.V0, g.V1})
                glyph_corners.insert({u, v});

    // Heights the recorder gives its spectrum: a short one leaves less than two text heights
    // between grid lines.
    for (float scale : {1.0f, 1.25f, 1.5f, 2.0f})
        for (float height : {180.0f, 320.0f})
        {
            Scaled scaled(scale);
            ImVec2 P;
            bare.frame([&]() {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1000, 600));
                ImGui::Begin("plot", nullptr, ImGuiWindowFlags_NoDecoration);
                P = ImGui::GetCursorScreenPos();
                plot.draw(ImVec2(900, height));
                ImGui::End();
            });
            const std::string at = "scale " + std::to_string(scale) + ", height " + std::to_string(height);
            const ImDrawList *dl = ImGui::GetDrawData()->CmdLists[0];
            // The labels are glyphs in the scale's colour; the trace is what is drawn in its
            // colour apart from glyphs (the frequency labels share that colour).
            int last_trace = -1, last_glyph = -1, glyphs = 0;
            float glyph_top = FLT_MAX, glyph_bottom = -FLT_MAX;
            for (int i = 0; i < dl->VtxBuffer.Size; i++)
            {
                const ImDrawVert &v = dl->VtxBuffer[i];
                const bool glyph = glyph_corners.count({v.uv.x, v.uv.y}) != 0;
                if (v.col == trace && !glyph)
                    last_trace = i;
                if (v.col == graduations && glyph)
                {
                    last_glyph = i;
                    glyphs++;
                    glyph_top = std::min(glyph_top, v.pos.y);
                    glyph_bottom = std::max(glyph_bottom, v.pos.y);
                }
            }
            ASSERT_GT(glyphs, 0) << at;
            ASSERT_GE(last_trace, 0) << at;
            EXPECT_GT(last_glyph, last_trace) << at << ": the trace is drawn over the labels";
            // The top label ("150 dB") just under the top line.
            EXPECT_LT(glyph_top, P.y + 2 + ImGui::GetFontSize()) << at;
            EXPECT_GE(glyph_top, P.y) << at;
            // Every label ends above the frequency labels (30 units above the axis).
            const float y_axis = P.y + height - ImGui::GetStyle().FramePadding.y - 8 * scale;
            EXPECT_LE(glyph_bottom, y_axis - 30 * scale) << at;
        }
}

TEST(PlotHover, APlotUnderAnotherWindowTakesNoHoverNorPress)
{
    test_ui::BareContext bare;
    corvane::widgets::FFTWaterfallWidget w;
    w.frequency_span = 8e6;
    w.vfos = {{"a", 98e6, -1, true, true}};
    int retuned = 0;
    w.freq_callback = [&](corvane::widgets::FFTWaterfallWidget::VFO) { retuned++; };
    bool hovered = false;
    ImVec2 origin;
    // The plot's window, and another one in front of its left half.
    auto frame = [&](ImVec2 mouse, bool down) {
        ImGui::GetIO().MousePos = mouse;
        ImGui::GetIO().MouseDown[0] = down;
        bare.frame([&]() {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 600));
            ImGui::Begin("plot", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
            origin = ImGui::GetCursorScreenPos();
            w.draw(ImVec2(800, 400), false);
            hovered = ImGuiUtils_IsRectHovered(origin, ImVec2(origin.x + 800, origin.y + 400));
            ImGui::End();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(450, 600));
            ImGui::Begin("cover", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::TextUnformatted("in front");
            ImGui::End();
        });
    };
    frame(ImVec2(0, 0), false);
    const float vfo_x = (float)w.frequencyToX(98e6, origin.x, 800), y = origin.y + 100;
    ASSERT_LT(vfo_x, 450);

    // Under the cover: no hover, no hand, and a press retunes nothing.
    frame(ImVec2(vfo_x, y), false);
    EXPECT_FALSE(hovered);
    EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    frame(ImVec2(vfo_x, y), true);
    frame(ImVec2(vfo_x + 30, y), true);
    frame(ImVec2(vfo_x + 30, y), false);
    EXPECT_EQ(retuned, 0);
    EXPECT_EQ(w.vfos[0].freq, 98e6);

    // In the open the plot is hovered; a drag begun there goes on under the cover.
    w.vfos[0].freq = 100.5e6;
    const float open_x = (float)w.frequencyToX(100.5e6, origin.x, 800);
    frame(ImVec2(open_x, y), false);
    EXPECT_TRUE(hovered);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    frame(ImVec2(open_x, y), true);
    frame(ImVec2(open_x - 200, y), true);
    frame(ImVec2(open_x - 200, y), false);
    EXPECT_GT(retuned, 0);
    EXPECT_NEAR(w.vfos[0].freq, 100.5e6 - 200 * 8e6 / 800, 1e4);
}

TEST(PlotHover, AMarkersNameShowsOnlyWhileItsPlotIsUnderThePointer)
{
    test_ui::BareContext bare;
    std::vector<float> spectrum = toneSpectrum();
    FFTPlot plot(spectrum.data(), 8192, -150, 150, 10);
    asTheRecorderHasIt(plot);
    plot.markers = {{"NOAA 19", 137.1e6}};
    const ImColor red_before = style::theme.red;
    style::theme.red = ImColor(1.0f, 0.2f, 0.2f, 1.0f); // the marker's colour, unset without a theme
    ImVec2 P;
    bool covered = false;
    auto nameDrawn = [&](ImVec2 mouse) {
        ImGui::GetIO().MousePos = mouse;
        for (int k = 0; k < 2; k++) // what lies under the pointer is known from the frame before
            bare.frame([&]() {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1000, 600));
                ImGui::Begin("plot", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
                P = ImGui::GetCursorScreenPos();
                plot.draw(ImVec2(800, 400));
                ImGui::End();
                if (!covered)
                    return;
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1000, 600));
                ImGui::Begin("cover", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::TextUnformatted("in front");
                ImGui::End();
            });
        for (const std::string &line : test_ui::drawnTextLines(ImGui::GetDrawData()))
            if (line.find("NOAA 19") != std::string::npos)
                return true;
        return false;
    };
    nameDrawn(ImVec2(0, 0));
    // Just above the marker's tip on the frequency axis.
    const ImVec2 near(P.x + 800.0f / 3, P.y + 400 - ImGui::GetStyle().FramePadding.y - 8 - 20);
    EXPECT_FALSE(nameDrawn(ImVec2(P.x + 700, P.y + 100))) << "far from the marker";
    EXPECT_TRUE(nameDrawn(near));
    covered = true;
    EXPECT_FALSE(nameDrawn(near)) << "the pointer is on the window in front";
    style::theme.red = red_before;
}

TEST(SpectrumPlotWindow, ScaleLabelsAtEveryScale)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    std::vector<float> spectrum = toneSpectrum();
    FFTPlot plot(spectrum.data(), 8192, -150, 150, 10);
    asTheRecorderHasIt(plot);
    ImVec2 P;
    const float height = 240;
    const ImVec2 at(20, 40), size(960, 300);
    // Only what the test's window shows: a spectrum an earlier test left in the explorer has
    // the same labels.
    test_ui::WindowText text(ui, at, size);
    test_ui::TestWindow window("Spectrum scale", at, size, [&]() {
        P = ImGui::GetCursorScreenPos();
        plot.draw(ImVec2(900, height));
    });
    for (float scale : {1.0f, 1.25f, 1.5f, 2.0f})
    {
        test_ui::ScopedSetting scaled("user_interface", "manual_dpi_scaling", scale, true);
        ui.frames(3);
        ASSERT_FLOAT_EQ(ui_scale, scale);
        const std::string name = "spectrum_scale_" + std::to_string((int)std::lround(scale * 100));
        ui.screenshot(name);
        auto top = text.find("150 dB");
        ASSERT_TRUE(top) << name;
        EXPECT_NEAR(top->min.y, P.y + 2, 4 * scale) << name;
        const float y_axis = P.y + height - ImGui::GetStyle().FramePadding.y - 8 * scale;
        std::vector<test_ui::TextHit> labels;
        for (auto &hit : text.findAll("dB"))
            if (hit.min.x < P.x + 100 * scale && hit.min.y >= P.y && hit.max.y <= P.y + height)
                labels.push_back(hit);
        // The top one and at least two more: at twice the scale a label is taller than a
        // grid step, so every other line keeps one, and the frequency labels take the lowest.
        EXPECT_GE(labels.size(), 3u) << name;
        for (size_t k = 0; k < labels.size(); k++)
        {
            EXPECT_LE(labels[k].max.y, y_axis - 30 * scale + 1) << name << ": a label in the frequency axis";
            for (size_t j = 0; j < k; j++)
                EXPECT_FALSE(labels[j].max.y > labels[k].min.y && labels[k].max.y > labels[j].min.y) << name << ": labels on each other";
        }

        // The frequency labels each read whole and apart, the centre one among them; all nine
        // where there is room, fewer where large text would run them into each other.
        std::vector<test_ui::TextHit> frequencies;
        for (const char *f : {"136.54M", "136.78M", "137.02M", "137.26M", "137.5M", "137.74M", "137.98M", "138.22M", "138.46M"})
            if (auto hit = text.find(f))
                frequencies.push_back(*hit);
        EXPECT_TRUE(text.find("137.5M")) << name;
        EXPECT_GE(frequencies.size(), scale == 1.0f ? 9u : 3u) << name;
        for (size_t k = 1; k < frequencies.size(); k++)
            EXPECT_GT(frequencies[k].min.x, frequencies[k - 1].max.x) << name << ": frequency labels on each other";
    }
    ui.frames(3);
}

TEST(SpectrumPlotWindow, TheRecordersSpectrumUnderAnotherWindowShowsNoTooltip)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    auto recorder = std::make_shared<corvane::RecorderApplication>(nullptr);
    corvane::eventBus->fire_event<corvane::explorer::ExplorerAddHandlerEvent>({recorder, true, false});
    struct Removed
    {
        std::shared_ptr<corvane::RecorderApplication> &r;
        ~Removed()
        {
            std::shared_ptr<corvane::handlers::Handler> handler = r, parent;
            corvane::eventBus->fire_event<corvane::explorer::GetParentOfHandlerEvent>({handler, parent});
            if (parent)
                parent->delSubHandler(handler, true);
            corvane::db->set_user_json("recorder_state", nullptr);
            corvane::db->set_user_json("recorder_sdr_settings", nullptr);
        }
    } removed{recorder};
    ui.frames(3);
    auto tooltipShown = []() {
        ImGuiWindow *tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip != nullptr && tip->Active;
    };

    // Two points on the spectrum, beside two of its dB labels (-150 to 150 dB).
    auto high = ui.findText("150 dB"), low = ui.findText("0 dB");
    ASSERT_TRUE(high && low);
    const ImVec2 open(high->max.x + 150, high->centre().y), covered(low->max.x + 150, low->centre().y);
    ASSERT_GT(covered.y - open.y, 60);
    ui.moveMouse(open.x, open.y);
    ui.frames(2);
    EXPECT_TRUE(tooltipShown()) << "the spectrum shows the frequency under the mouse";

    // A window in front of the lower part of the spectrum.
    test_ui::TestWindow window("In front of the spectrum", ImVec2(covered.x - 100, covered.y - 30), ImVec2(300, 120), []() { ImGui::TextUnformatted("over it"); });
    ui.moveMouse(covered.x, covered.y);
    ui.frames(3);
    test_ui::Screenshot shot = ui.screenshot("recorder_spectrum_covered");
    EXPECT_FALSE(tooltipShown()) << shot.path;
    ui.moveMouse(open.x, open.y);
    ui.frames(2);
    EXPECT_TRUE(tooltipShown());
}

// Frames come faster than spectra: a frame without a new spectrum draws the trace it drew before
// without reading the bins again; a new spectrum (the owner raises the version), a new dB range
// or a new width read them anew, and draw what a plot reading them at every frame draws.
TEST(FFTPlot, TheTraceIsReadFromTheBinsOnlyForANewSpectrum)
{
    test_ui::BareContext ctx;
    std::vector<float> bins = toneSpectrum();
    FFTPlot plot(bins.data(), (int)bins.size(), -150, 150, 10);
    FFTPlot every_frame(bins.data(), (int)bins.size(), -150, 150, 10); // version 0: reads at every frame
    plot.spectrum_version = 1;
    // The vertices one plot draws at `width` in a window of its own.
    auto drawn = [&](FFTPlot &p, float width) {
        ctx.frame([&]() {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(800, 400));
            ImGui::Begin("p");
            p.draw(ImVec2(width, 300));
            ImGui::End();
        });
        std::vector<float> ys;
        for (const ImDrawVert &v : ImGui::FindWindowByName("p")->DrawList->VtxBuffer)
            ys.push_back(v.pos.y);
        return ys;
    };
    EXPECT_EQ(drawn(plot, 600), drawn(every_frame, 600));
    std::fill(bins.begin(), bins.end(), 100.0f); // written without a new version
    EXPECT_NE(drawn(plot, 600), drawn(every_frame, 600)) << "the bins were read again without a new spectrum";

    struct Case
    {
        const char *what;
        std::function<void()> change;
        float width;
    };
    const Case cases[] = {
        {"a new spectrum", [&]() { plot.spectrum_version++; }, 600},
        {"a new range", [&]() { std::fill(bins.begin(), bins.end(), -20.0f), plot.scale_min = every_frame.scale_min = -140; }, 600},
        {"a new width", [&]() { std::fill(bins.begin(), bins.end(), 20.0f); }, 500},
    };
    for (const Case &c : cases)
    {
        c.change();
        EXPECT_EQ(drawn(plot, c.width), drawn(every_frame, c.width)) << c.what;
    }
}
