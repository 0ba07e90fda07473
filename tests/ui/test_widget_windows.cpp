// The widgets in the real window of the program, through the screenshot harness: each is
// drawn in a window of the test's own and checked by its pixels, its text and clicks.

#include "test_window.h"
#include "ui_harness.h"

#include "image/channel_transform.h"
#include "image/image.h"
#include "widgets/constellation.h"
#include "widgets/datetime.h"
#include "widgets/double_list.h"
#include "widgets/fft_plot.h"
#include "widgets/frequency_input.h"
#include "widgets/image_view.h"
#include "widgets/imgui_utils.h"
#include "widgets/json_editor.h"
#include "widgets/logger_sink_widget.h"
#include "widgets/style.h"
#include "widgets/texture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <random>

namespace
{
    bool near(test_ui::Rgba p, ImVec4 c, int tolerance = 40)
    {
        return std::abs(p.r - (int)(c.x * 255)) <= tolerance && std::abs(p.g - (int)(c.y * 255)) <= tolerance && std::abs(p.b - (int)(c.z * 255)) <= tolerance;
    }

    // The pixels of a rectangle that are close to a colour.
    int countNear(const test_ui::Screenshot &shot, ImVec2 min, ImVec2 max, ImVec4 colour, int tolerance = 40)
    {
        return shot.count((int)min.x, (int)min.y, (int)max.x, (int)max.y, [&](test_ui::Rgba p) { return near(p, colour, tolerance); });
    }
} // namespace

TEST(WidgetWindows, ANumpyToneLandsAtItsBinAndQpskShowsFourClusters)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    // numpy's spectrum of a tone at bin 2300 of 8192, peak at 0 dB (tests/data/ui).
    std::vector<float> spectrum(8192);
    ASSERT_TRUE(std::ifstream(std::string(TESSARY_TEST_DATA_DIR) + "/ui/tone_8192.f32", std::ios::binary).read((char *)spectrum.data(), 8192 * 4));
    corvane::widgets::FFTPlot plot(spectrum.data(), 8192, -150, 150, 10);
    plot.center_frequency = 137.5e6;
    plot.bandwidth = 2.4e6;
    plot.markers = {{"NOAA 19", 137.1e6}};

    corvane::widgets::ConstellationViewer scatter(1, 1, 200);
    std::mt19937 gen(3);
    std::normal_distribution<float> noise(0, 0.04f);
    std::vector<complex_t> symbols(2048);
    for (int i = 0; i < 2048; i++)
        symbols[i] = complex_t((i & 1 ? 0.7f : -0.7f) + noise(gen), (i & 2 ? 0.7f : -0.7f) + noise(gen));
    scatter.pushComplex(symbols.data(), 2048);

    ImVec2 plot_at, scatter_at;
    test_ui::TestWindow window("spectrum", ImVec2(20, 40), ImVec2(960, 340), [&]() {
        plot_at = ImGui::GetCursorScreenPos();
        plot.draw(ImVec2(600, 300));
        ImGui::SameLine();
        scatter_at = ImGui::GetCursorScreenPos();
        scatter.draw();
    });
    ui.frames(2);
    test_ui::Screenshot shot = ui.screenshot("widgets_spectrum_constellation");

    // The trace's ink per column, leaving out the grid rows (same grey, whole width): the
    // tone's column, bin 2300 of 8192 over 600 columns, has by far the most, from
    // about 0 dB (the middle of -150 to 150) down.
    const ImVec4 trace = ImGui::GetStyle().Colors[ImGuiCol_PlotLines];
    const int x0 = (int)plot_at.x, y0 = (int)plot_at.y;
    std::vector<bool> grid_row(300, false);
    for (int y = 0; y < 300; y++)
        grid_row[y] = shot.count(x0, y0 + y, x0 + 600, y0 + y + 1, [&](test_ui::Rgba p) { return near(p, trace, 30); }) > 400;
    int peak_x = -1, peak_ink = 0, peak_top = 0;
    for (int x = x0 + 2; x < x0 + 598; x++)
    {
        int ink = 0, top = -1;
        for (int y = 4; y < 280; y++)
            if (!grid_row[y] && near(shot.pixel(x, y0 + y), trace, 30))
            {
                ink++;
                top = top < 0 ? y : top;
            }
        if (ink > peak_ink)
        {
            peak_ink = ink;
            peak_x = x;
            peak_top = top;
        }
    }
    const float tone_x = plot_at.x + (int)(2300 / (8192.0 / 600)) * 599.0f / 600;
    EXPECT_NEAR(peak_x, tone_x, 2);
    EXPECT_NEAR(peak_top, 150, 12);
    EXPECT_GT(peak_ink, 30);
    auto centre = ui.findText("137.5M");
    ASSERT_TRUE(centre) << "the centre frequency label";
    EXPECT_NEAR(centre->centre().x, plot_at.x + 300, 3);
    // The top label, and the lowest that fits above the frequency labels (the bottom line's
    // would sit on them, so it is left out).
    EXPECT_TRUE(ui.findText("150 dB"));
    EXPECT_TRUE(ui.findText("-90 dB"));

    // Four clusters, one per quadrant, 70 % of the half side out; nothing near the axes.
    const ImVec4 point = style::theme.constellation.Value;
    const float c = 100, r = 70;
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f})
        {
            const ImVec2 at(scatter_at.x + c + sx * r, scatter_at.y + c + sy * r);
            EXPECT_GT(countNear(shot, ImVec2(at.x - 15, at.y - 15), ImVec2(at.x + 15, at.y + 15), point), 300) << sx << "," << sy;
        }
    EXPECT_EQ(countNear(shot, ImVec2(scatter_at.x + c - 25, scatter_at.y), ImVec2(scatter_at.x + c + 25, scatter_at.y + 200), point), 0);
    EXPECT_EQ(countNear(shot, ImVec2(scatter_at.x, scatter_at.y + c - 25), ImVec2(scatter_at.x + 200, scatter_at.y + c + 25), point), 0);
}

TEST(WidgetWindows, TheImageViewShowsEachPixelWhereTheMouseReadsIt)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    // Every pixel its own colour: red from the column, green from the row.
    corvane::image::Image img(8, 64, 48, 3);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++)
        {
            img.set(0, x, y, x * 4);
            img.set(1, x, y, y * 5);
            img.set(2, x, y, 200);
        }

    for (int64_t texture_limit : {maxTextureSize, (int64_t)32})
    {
        const int64_t saved = maxTextureSize;
        maxTextureSize = texture_limit; // 32: twelve tiles of 16 x 16
        ImageViewWidget view;
        view.update(img);
        maxTextureSize = saved;
        int mx = -1, my = -1;
        view.mouseCallback = [&](int x, int y) {
            mx = x;
            my = y;
        };
        test_ui::TestWindow window("image", ImVec2(100, 60), ImVec2(416, 360), [&]() { view.draw(ImVec2(400, 316)); });
        ui.frames(3);
        const std::string name = texture_limit == 32 ? "widgets_image_view_tiled" : "widgets_image_view";

        // The colours say which image pixel each screen pixel shows; where the mouse is, the
        // view must report that same pixel. The mouse reads at a screen pixel's corner, the
        // screen shows what lies under its centre: screen pixels whose neighbours on both
        // sides diagonally show another image pixel are on an edge and left out.
        auto check = [&](const std::string &shot_name) {
            test_ui::Screenshot shot = ui.screenshot(shot_name);
            int checked = 0;
            for (float sx = 131; sx < 500; sx += 97)
                for (float sy = 101; sy < 370; sy += 89)
                {
                    const test_ui::Rgba p = shot.pixel((int)sx, (int)sy);
                    if (!(p == shot.pixel((int)sx + 1, (int)sy + 1)) || !(p == shot.pixel((int)sx - 1, (int)sy - 1)))
                        continue;
                    mx = my = -1;
                    ui.moveMouse(sx, sy);
                    EXPECT_EQ(p.r, mx * 4) << shot_name << " at " << sx << "," << sy << " pixel " << mx << "," << my;
                    EXPECT_EQ(p.g, my * 5) << shot_name << " at " << sx << "," << sy << " pixel " << mx << "," << my;
                    EXPECT_EQ(p.b, 200);
                    checked++;
                }
            return checked;
        };
        EXPECT_GE(check(name), 8);
        // A zoom step in: the left edge of the view now shows a column further in.
        mx = -1;
        ui.moveMouse(110, 220);
        const int left_before = mx;
        view.zoomInRequested = true;
        ui.frames(2);
        mx = -1;
        ui.moveMouse(110, 220);
        EXPECT_GT(mx, left_before);
        EXPECT_GE(left_before, 0);
        EXPECT_GE(check(name + "_zoomed"), 8);
        ui.moveMouse(-100, -100);
    }
}

TEST(WidgetWindows, TheLogViewColoursItsLevels)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    corvane::widgets::LoggerSinkWidget log;
    const char *texts[] = {"trace words", "debug words", "info words", "notice words", "warn words", "error words", "critical words"};
    for (int level = 0; level <= 6; level++)
        log.receive(slog::LogMsg{texts[level], (slog::LogLevel)level});
    test_ui::TestWindow window("log", ImVec2(20, 40), ImVec2(600, 200), [&]() { log.draw(); });
    ui.frames(2);
    test_ui::Screenshot shot = ui.screenshot("widgets_log_view");

    const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    const ImColor expected[] = {ImColor(text), style::theme.cyan, style::theme.green, style::theme.magenta, style::theme.yellow, style::theme.red, style::theme.fuchsia};
    for (int level = 0; level <= 6; level++)
    {
        auto hit = ui.findText(texts[level]);
        ASSERT_TRUE(hit) << texts[level];
        EXPECT_GT(countNear(shot, hit->min, hit->max, expected[level].Value, 60), 15) << texts[level];
        // The time stamp before it is in the normal text colour.
        EXPECT_GT(countNear(shot, ImVec2(25, hit->min.y), ImVec2(120, hit->max.y), text, 60), 15) << texts[level];
        if (level != 0)
            EXPECT_EQ(countNear(shot, hit->min, hit->max, text, 30), 0) << texts[level];
    }
}

TEST(WidgetWindows, DigitsDatesAndTheProgressRing)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    uint64_t frequency = 137100000;
    float azimuth = -12.3456f;
    corvane::widgets::DateTimePicker date("##when", 1709210096.25);
    corvane::widgets::DoubleList rates("Rate");
    rates.set_list({1e6, 2.4e6}, true, "sps");
    rates.set_value(2.4e6);
    test_ui::TestWindow window("inputs", ImVec2(20, 40), ImVec2(900, 420), [&]() {
        rates.render();
        corvane::widgets::FrequencyInput("Hz##gallery", &frequency, 0, true);
        corvane::widgets::AzElInput("##galleryaz", &azimuth, true);
        date.draw();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        CircularProgressBar("##p0", 0, ImVec2(60, 60), ImVec4(0, 0.8f, 0, 1));
        ImGui::SetCursorScreenPos(ImVec2(at.x + 100, at.y));
        CircularProgressBar("##p50", 0.5f, ImVec2(60, 60), ImVec4(0, 0.8f, 0, 1));
        ImGui::SetCursorScreenPos(ImVec2(at.x + 200, at.y));
        CircularProgressBar("##p100", 0.9996f, ImVec2(60, 60), ImVec4(0, 0.8f, 0, 1));
        ImGui::Dummy(ImVec2(300, 80));
    });
    ui.frames(2);
    test_ui::Screenshot shot = ui.screenshot("widgets_inputs");

    auto digits = ui.findText("000.137.100.000");
    ASSERT_TRUE(digits) << "the frequency digits";
    EXPECT_TRUE(ui.findText("Hz"));
    EXPECT_TRUE(ui.findText("012.345")); // after a narrower "-"
    EXPECT_TRUE(ui.findText("UTC"));
    EXPECT_TRUE(ui.findText("2024"));
    EXPECT_TRUE(ui.findText("29"));
    EXPECT_TRUE(ui.findText("250000"));
    for (const char *percent : {"0%", "50%", "100%"})
        EXPECT_TRUE(ui.findText(percent)) << percent;
    EXPECT_TRUE(ui.findText("2.4 Msps"));

    // The leading zeros are dimmed: the first digit is darker than the "1" of 137.
    const float digit_width = (digits->max.x - digits->min.x) / 15;
    auto ink = [&](float x0) {
        return shot.count((int)x0, (int)digits->min.y, (int)(x0 + digit_width), (int)digits->max.y, [](test_ui::Rgba p) { return p.r > 200 && p.g > 200 && p.b > 200; });
    };
    EXPECT_EQ(ink(digits->min.x), 0);
    EXPECT_GT(ink(digits->min.x + 4 * digit_width), 0);

    // The value list: Manual chosen from the combo brings its entry, holding the value.
    ASSERT_TRUE(ui.click("2.4 Msps"));
    ui.frames(1);
    ASSERT_TRUE(ui.click("Manual"));
    ui.frames(2);
    EXPECT_TRUE(ui.findText("Manual Rate"));
    EXPECT_EQ(rates.get_value(), 2.4e6);
    ui.moveMouse(600, 400);
    ui.screenshot("widgets_inputs_manual");
    digits = ui.findText("000.137.100.000");
    ASSERT_TRUE(digits);

    // A click on the upper half of the millions digit steps it up.
    ui.clickAt(digits->min.x + 6.5f * digit_width, digits->min.y + (digits->max.y - digits->min.y) * 0.25f);
    EXPECT_EQ(frequency, 138100000u);
    // The hovered half is highlighted and the digit still shows through.
    test_ui::Screenshot hovered = ui.screenshot("widgets_inputs_hovered");
    const ImVec4 highlight = style::theme.freq_highlight.Value;
    EXPECT_GT(countNear(hovered, ImVec2(digits->min.x + 6 * digit_width, digits->min.y - 4), ImVec2(digits->min.x + 7 * digit_width, digits->max.y), ImVec4(highlight.x * highlight.w, highlight.y * highlight.w, highlight.z * highlight.w, 1), 60), 10);
    EXPECT_GT(hovered.count((int)(digits->min.x + 6 * digit_width), (int)digits->min.y, (int)(digits->min.x + 7 * digit_width), (int)digits->max.y,
                            [](test_ui::Rgba p) { return p.r > 200 && p.g > 200 && p.b > 200; }),
              5);

    // The half ring runs from the top clockwise to the bottom: ink right of the 50% ring's
    // centre, none left of it.
    auto half = ui.findText("50%");
    const ImVec4 ring(0, 0.8f, 0, 1);
    EXPECT_GT(countNear(shot, ImVec2(half->centre().x + 20, half->centre().y - 30), ImVec2(half->centre().x + 40, half->centre().y + 30), ring), 50);
    EXPECT_EQ(countNear(shot, ImVec2(half->centre().x - 40, half->centre().y - 30), ImVec2(half->centre().x - 20, half->centre().y + 30), ring), 0);
}

TEST(WidgetWindows, JsonAndChannelTransformEditorsFollowClicks)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    nlohmann::json params = {{"list", {1, 2, 3}}, {"name", "pass"}};
    corvane::ChannelTransform transform;
    transform.init_affine(2, 2, 10, -4);
    test_ui::TestWindow json_window("json", ImVec2(20, 40), ImVec2(640, 500), [&]() { corvane::widgets::JSONTableEditor(params, "Parameters"); });
    test_ui::TestWindow transform_window("transform", ImVec2(670, 40), ImVec2(310, 500), [&]() { transform.render(); });
    ui.frames(2);
    ui.screenshot("widgets_editors");

    // Deleting the second element of the list: the cross after "2" in its tree.
    auto crosses = ui.findAllText("\xef\x80\x8d");
    ASSERT_GE(crosses.size(), 5u); // list, its three elements, name
    ui.clickAt(crosses[2].centre().x, crosses[2].centre().y);
    EXPECT_EQ(params["list"], nlohmann::json({1, 3}));

    // Adding an integer member through the dialog.
    ASSERT_TRUE(ui.click("Add..."));
    ui.frames(2); // an auto-sized window shows from its second frame
    ASSERT_TRUE(ui.findText("Add Item"));
    ASSERT_TRUE(ui.click("Object"));
    ui.frames(2);
    ASSERT_TRUE(ui.click("Integer"));
    ui.screenshot("widgets_json_add_dialog");
    // The dialog's "Add" is the one beside "Cancel" (the menu bar and the title have one too).
    auto cancel = ui.findText("Cancel");
    ASSERT_TRUE(cancel);
    for (auto &add : ui.findAllText("Add"))
        if (std::fabs(add.centre().y - cancel->centre().y) < 3)
            ui.clickAt(add.centre().x, add.centre().y);
    ui.frames(1);
    EXPECT_EQ(params["new_item"], 0);
    EXPECT_FALSE(ui.findText("Add Item"));

    // The transform editor: coefficients of the affine kind, then the interpolating kind
    // chosen but not yet solved (it maps nothing), a pair added, solved.
    EXPECT_TRUE(ui.findText("affine_a_x"));
    EXPECT_FALSE(ui.findText("slantx_center"));
    ASSERT_TRUE(ui.click("Affine InterpX"));
    EXPECT_EQ(transform.getType(), corvane::ChannelTransform::TYPE_AFFINE_INTERPX);
    double x = 3, y = 5;
    EXPECT_ANY_THROW(transform.forward(x, y));
    ui.frames(1);
    const float kinds_end = ui.findText("InterpXY")->max.y;
    // The editor's, right below its kinds (not the menu bar's, nor the welcome page's).
    std::optional<test_ui::TextHit> editor_add;
    for (auto &add : ui.findAllText("Add"))
        if (add.min.y > kinds_end && (!editor_add || add.min.y < editor_add->min.y))
            editor_add = add;
    ASSERT_TRUE(editor_add);
    ui.clickAt(editor_add->centre().x, editor_add->centre().y);
    ui.frames(1);
    EXPECT_EQ(transform.interpx_points.size(), 1u);
    EXPECT_TRUE(ui.findText("=>"));
    ASSERT_TRUE(ui.click("Solve"));
    x = 3;
    y = 5;
    transform.forward(x, y);
    EXPECT_EQ(x, 0); // one pair (0, 0): every x maps to its second member
    EXPECT_EQ(y, 5 * 2 - 4);
    ui.screenshot("widgets_transform_solved");
}
