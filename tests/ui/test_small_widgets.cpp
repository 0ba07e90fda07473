// The history plots, the timed message, the stepped sliders, the toggle, the percentage bar,
// the spinner and the menu tooltips: logic in a bare context, looks in the window.

#include "bare_input.h"
#include "test_window.h"
#include "ui_harness.h"

#include "widgets/controls.h"
#include "widgets/imgui_utils.h"
#include "widgets/menu_tooltip.h"
#include "widgets/stepped_slider.h"
#include "widgets/style.h"
#include "widgets/timed_message.h"
#include "widgets/value_plots.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <set>

using namespace corvane::widgets;

namespace
{
    // Distinct theme colours for the test, the old theme put back afterwards.
    struct TestTheme
    {
        style::Theme saved = style::theme;
        TestTheme()
        {
            style::theme.red = ImColor(250, 10, 10);
            style::theme.orange = ImColor(250, 160, 10);
            style::theme.green = ImColor(10, 250, 10);
            style::theme.plot_bg = ImColor(30, 30, 60);
        }
        ~TestTheme() { style::theme = saved; }
    };

    // Vertices of the last rendered frame drawn in that colour.
    int verticesIn(ImColor colour)
    {
        const ImU32 want = (ImU32)colour;
        int n = 0;
        ImDrawData *data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; l++)
            for (const ImDrawVert &v : data->CmdLists[l]->VtxBuffer)
                if (v.col == want)
                    n++;
        return n;
    }

    // The text a frame's contents wrote, as Dear ImGui's log records it.
    std::string textOf(test_ui::BareContext &ctx, const std::function<void()> &contents)
    {
        std::string text;
        ctx.frame([&]() {
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("log");
            ImGui::LogToBuffer();
            contents();
            text = GImGui->LogBuffer.c_str();
            // The log parts items on one line by a blank of its own.
            for (size_t at; (at = text.find("  ")) != std::string::npos;)
                text.erase(at, 1);
            ImGui::LogFinish();
            ImGui::End();
        });
        return text;
    }
} // namespace

TEST(SmallWidgets, SnrAndValueColoursFollowTheirThresholds)
{
    TestTheme theme;
    test_ui::BareContext ctx;
    // The peak (100) is green and the average (the new value / 200) red whatever the value,
    // so the value's own colour shows as orange or not.
    struct Case
    {
        float snr;
        bool orange;
    };
    for (const Case c : {Case{2.0f, false}, Case{2.01f, true}, Case{10.0f, true}, Case{10.01f, false}, Case{-3.0f, false}})
    {
        SNRPlotViewer viewer;
        ctx.frame([&]() {
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("snr");
            viewer.draw(c.snr, 100);
            ImGui::End();
        });
        EXPECT_EQ(verticesIn(style::theme.orange) > 0, c.orange) << c.snr;
        EXPECT_GT(verticesIn(style::theme.green), 0) << c.snr;
        EXPECT_GT(verticesIn(style::theme.red), 0) << c.snr;
    }

    struct ValueCase
    {
        float value;
        ImColor colour;
    };
    for (const ValueCase c : {ValueCase{-1, style::theme.red}, ValueCase{-0.5f, style::theme.green}, ValueCase{4.99f, style::theme.green},
                              ValueCase{5, style::theme.orange}})
    {
        ValuePlotViewer viewer;
        ctx.frame([&]() {
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("value");
            viewer.draw(c.value, 10, -10, "Value");
            ImGui::End();
        });
        EXPECT_GT(verticesIn(c.colour), 0) << c.value;
        EXPECT_EQ(viewer.history[199], c.value);
    }
}

TEST(SmallWidgets, TheSnrAverageCountsOnlyValuesUpToThePeak)
{
    test_ui::BareContext ctx;
    SNRPlotViewer viewer;
    std::fill(viewer.history, viewer.history + 200, 12.0f);
    std::string text = textOf(ctx, [&]() { viewer.draw(12, 10); });
    EXPECT_NE(text.find("Avg SNR (dB) : 0.000"), std::string::npos) << text;
    EXPECT_NE(text.find("SNR (dB) : 12.000"), std::string::npos) << text;

    // 50 values of 8 and 150 of -1 (never counted): 400 / 200.
    std::fill(viewer.history, viewer.history + 200, -1.0f);
    std::fill(viewer.history + 151, viewer.history + 200, 8.0f);
    text = textOf(ctx, [&]() { viewer.draw(8, 10); });
    EXPECT_NE(text.find("Avg SNR (dB) : 2.000"), std::string::npos) << text;
}

TEST(SmallWidgets, ATimedMessageFadesDuringItsLastSecond)
{
    test_ui::BareContext ctx;
    TimedMessage msg;
    auto draw = [&]() { return textOf(ctx, [&]() {
                            ImGui::Text("x");
                            msg.draw();
                        }); };
    EXPECT_EQ(draw(), "x");
    msg.set_message(ImColor(1.0f, 0.0f, 0.0f, 0.8f), "Input file is invalid!");
    EXPECT_NE(draw().find("Input file is invalid!"), std::string::npos);
    EXPECT_FLOAT_EQ(msg.color.Value.w, 0.8f);

    *msg.start = std::chrono::steady_clock::now() - std::chrono::milliseconds(4500);
    draw();
    EXPECT_NEAR(msg.color.Value.w, 0.5f, 0.01f) << "halfway through the fade, whatever alpha it was given";

    msg.set_message(ImColor(1.0f, 0.0f, 0.0f, 0.8f), "again");
    EXPECT_FLOAT_EQ(msg.color.Value.w, 0.8f);
    *msg.start = std::chrono::steady_clock::now() - std::chrono::milliseconds(5100);
    EXPECT_EQ(draw(), "x");
    EXPECT_EQ(msg.start, nullptr);
}

TEST(SmallWidgets, ATimedMessageSaysWhatHappenedInTheColourOfTheStyleItIsDrawnWith)
{
    test_ui::BareContext ctx;
    TimedMessage msg;
    // Errors lose the source position the log keeps.
    msg.set_message(ImColor(1.0f, 0.0f, 0.0f, 1.0f), "Could not start => src-core/dsp/x.cpp:12");
    EXPECT_EQ(msg.message, "Could not start");

    // A message in the text colour follows the style: set under one theme, drawn under another.
    auto colours = [&]() {
        std::set<ImU32> seen;
        for (int k = 0; k < 2; k++) // a new window shows from its second frame
            ctx.frame([&]() {
                ImGui::GetStyle().WindowBorderSize = 0;
                ImGui::Begin("line", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
                msg.draw(); // nothing else is drawn: every vertex is one of its glyphs
                ImGui::End();
            });
        ImDrawData *data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; l++)
            for (const ImDrawVert &v : data->CmdLists[l]->VtxBuffer)
                seen.insert(v.col);
        return seen;
    };
    ImGui::StyleColorsDark();
    msg.set_text_message("Settings saved");
    ImGui::StyleColorsLight();
    EXPECT_EQ(colours(), std::set<ImU32>{ImGui::GetColorU32(ImGuiCol_Text)});
    EXPECT_EQ(msg.message, "Settings saved");
}

TEST(SmallWidgets, SteppedSlidersStepWithinTheirBounds)
{
    test_ui::BareContext ctx;
    int i = 0;
    float f = 5;
    bool int_changed = false, float_changed = false;
    ImVec2 int_group, float_group;
    test_ui::BareInput input(ctx, [&]() {
        ImGui::SetNextItemWidth(300);
        ImGui::PushItemWidth(300);
        int_changed = SteppedSliderInt("Gain", &i, 0, 10, 2) || int_changed;
        int_group = ImGui::GetItemRectMin();
        float_changed = SteppedSliderFloat("Level", &f, 0, 10, 1) || float_changed;
        float_group = ImGui::GetItemRectMin();
        ImGui::PopItemWidth();
    });
    input.frame();
    const ImGuiStyle &st = ImGui::GetStyle();
    const float h = ImGui::GetFrameHeight();
    const float slider = 300 - 2 * (st.ItemInnerSpacing.x + h);
    auto minus = [&](ImVec2 g) { return ImVec2(g.x + slider + st.ItemInnerSpacing.x + h / 2, g.y + h / 2); };
    auto plus = [&](ImVec2 g) { return ImVec2(g.x + slider + 2 * st.ItemInnerSpacing.x + 1.5f * h, g.y + h / 2); };

    input.click(minus(int_group));
    EXPECT_TRUE(int_changed) << "a press counts even at the bound";
    EXPECT_EQ(i, 0);
    input.click(plus(int_group));
    EXPECT_EQ(i, 2);

    struct Case
    {
        bool shift, ctrl;
        float step;
    };
    for (const Case c : {Case{false, false, 1}, Case{true, false, 0.1f}, Case{false, true, 0.01f}, Case{true, true, 0.1f}})
    {
        f = 5;
        float_changed = false;
        ImGuiIO &io = ImGui::GetIO();
        io.KeyShift = c.shift;
        io.KeyCtrl = c.ctrl;
        input.click(plus(float_group));
        io.KeyShift = io.KeyCtrl = false;
        EXPECT_TRUE(float_changed);
        EXPECT_NEAR(f, 5 + c.step, 1e-5) << c.shift << c.ctrl;
    }
    f = 10;
    input.click(plus(float_group));
    EXPECT_EQ(f, 10);
}

TEST(SmallWidgets, TheToggleFlipsAndTheBarFollowsItsPercentage)
{
    test_ui::BareContext ctx;
    ImGui::GetStyle().Colors[ImGuiCol_SliderGrab] = ImVec4(0.2f, 0.9f, 0.3f, 1.0f);
    const ImU32 grab = ImGui::GetColorU32(ImGuiCol_SliderGrab);
    int on = 0;
    float percent = 0;
    ImVec2 toggle_min, bar_min;
    test_ui::BareInput input(ctx, [&]() {
        ToggleButton("##switch", &on);
        toggle_min = ImGui::GetItemRectMin();
        bar_min = ImGui::GetCursorScreenPos();
        FancySlider("##bar", "Volume", &percent, 200);
    });
    input.frame();
    const float h = ImGui::GetFrameHeight();
    input.click(ImVec2(toggle_min.x + 5, toggle_min.y + 5));
    EXPECT_EQ(on, 1);
    input.click(ImVec2(toggle_min.x + 5, toggle_min.y + 5));
    EXPECT_EQ(on, 0);

    // The extent of what was filled in the grab colour, the knob and the bar.
    auto grabSpan = [&](float y0, float y1) {
        float lo = FLT_MAX, hi = -FLT_MAX;
        ImDrawData *data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; l++)
            for (const ImDrawVert &v : data->CmdLists[l]->VtxBuffer)
                if (v.col == grab && v.pos.y >= y0 && v.pos.y <= y1)
                {
                    lo = std::min(lo, v.pos.x);
                    hi = std::max(hi, v.pos.x);
                }
        return std::make_pair(lo, hi);
    };
    for (int i = 0; i < 10; i++) // the knob has slid back
        input.frame();
    auto knob = grabSpan(toggle_min.y, toggle_min.y + 0.75f * h);
    EXPECT_NEAR(knob.first, toggle_min.x + 2, 1.0f);

    percent = 0;
    input.frame();
    auto empty = grabSpan(bar_min.y, bar_min.y + h);
    // Zero length: what is left is the anti-aliasing of its two edges, a pixel each side.
    EXPECT_LE(empty.second - empty.first, 2.01f) << "no bar at 0 %";
    EXPECT_NEAR((empty.first + empty.second) / 2, bar_min.x + 2, 0.01f);
    percent = 100;
    input.frame();
    auto full = grabSpan(bar_min.y, bar_min.y + h);
    EXPECT_NEAR(full.first, bar_min.x + 2, 1.0f);
    EXPECT_NEAR(full.second, bar_min.x + 200 - 2, 1.0f);
}

// A button that opens or adds something is pressed once by a double- or triple-click, and
// again by a click after the series ended; Dear ImGui's own button, for comparison, is pressed
// by every click of the series. A series is one also when a slow frame after the first click
// (the button's action taking its time) draws its clicks too far apart for Dear ImGui's own
// count: the second is pressed before the action's result can have been seen. The clock is
// Dear ImGui's, stepped by each frame's DeltaTime, so the machine's speed plays no part.
TEST(SmallWidgets, AButtonPressedOnceIsPressedOncePerSeriesOfClicks)
{
    // Between any two clicks, `n` frames at 60 a second.
    auto frames = [](int n) { return [n](test_ui::BareInput &in, int) { in.frames(n); }; };
    // After the first click only, a frame drawn `seconds` late, then `after` frames.
    auto late = [](float seconds, int after) {
        return [seconds, after](test_ui::BareInput &in, int gap) {
            if (gap > 0)
                return;
            ImGui::GetIO().DeltaTime = seconds;
            in.frame();
            ImGui::GetIO().DeltaTime = 1.0f / 60;
            in.frames(after);
        };
    };
    struct Case
    {
        const char *what;
        int clicks;
        std::function<void(test_ui::BareInput &, int)> between; // a series ends after 0.3 s
        int once, plain;
    };
    const Case cases[] = {
        {"one click", 1, frames(0), 1, 1},
        {"a double-click", 2, frames(0), 1, 2},
        {"a triple-click", 3, frames(0), 1, 3},
        {"two clicks half a second apart", 2, frames(30), 2, 2},
        {"a double-click with a frame drawn 1 s late between its clicks", 2, late(1, 0), 1, 2},
        {"a triple-click with a frame drawn 1 s late after its first click", 3, late(1, 0), 1, 3},
        {"a click, a frame drawn 1 s late, and a click half a second later", 2, late(1, 30), 2, 2},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        test_ui::BareContext ctx;
        int once = 0, plain = 0;
        ImVec2 once_at, plain_at;
        test_ui::BareInput ui(ctx, [&]() {
            once_at = ImGui::GetCursorScreenPos();
            once += ImGuiUtils_ButtonOnce("Go");
            plain_at = ImGui::GetCursorScreenPos();
            plain += ImGui::Button("Plain");
        });
        ui.frame();
        for (auto [at, count] : {std::pair{once_at, &once}, std::pair{plain_at, &plain}})
        {
            for (int k = 0; k < c.clicks; k++)
            {
                if (k > 0)
                    c.between(ui, k - 1);
                ui.click(ImVec2(at.x + 5, at.y + 5));
            }
            ui.frames(30); // the series ends before the other button's
        }
        EXPECT_EQ(once, c.once);
        EXPECT_EQ(plain, c.plain);
    }
}

// A plot's rectangle is hovered only from its own window: not under a window in front, nor
// while a slider of another window is dragged over it; a drag of the plot window's own item,
// and a text field of another window being typed into (the mouse up), leave it hovered.
TEST(SmallWidgets, ARectIsHoveredOnlyFromItsOwnWindow)
{
    test_ui::BareContext ctx;
    bool hovered = false;
    float slider = 0.5f, own = 0.5f;
    ImVec2 slider_at, own_at, field_at;
    char field[32] = "";
    auto frame = [&](ImVec2 mouse, bool down) {
        ImGui::GetIO().MousePos = mouse;
        ImGui::GetIO().MouseDown[0] = down;
        ctx.frame([&]() {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 600));
            ImGui::Begin("plot", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
            own_at = ImGui::GetCursorScreenPos();
            ImGui::SliderFloat("##own", &own, 0, 1);
            hovered = ImGuiUtils_IsRectHovered(ImVec2(0, 100), ImVec2(1000, 600));
            ImGui::End();
            ImGui::SetNextWindowPos(ImVec2(600, 400));
            ImGui::SetNextWindowSize(ImVec2(300, 150));
            ImGui::Begin("in front", nullptr, ImGuiWindowFlags_NoDecoration);
            slider_at = ImGui::GetCursorScreenPos();
            ImGui::SliderFloat("##slider", &slider, 0, 1);
            field_at = ImGui::GetCursorScreenPos();
            ImGui::InputText("##field", field, sizeof(field));
            ImGui::End();
        });
    };
    frame(ImVec2(0, 0), false);
    frame(ImVec2(300, 300), false);
    EXPECT_TRUE(hovered) << "in the open";
    frame(ImVec2(700, 500), false);
    EXPECT_FALSE(hovered) << "under the window in front";

    // The other window's slider pressed, then dragged out over the plot.
    frame(ImVec2(slider_at.x + 20, slider_at.y + 5), false);
    frame(ImVec2(slider_at.x + 20, slider_at.y + 5), true);
    frame(ImVec2(300, 300), true);
    frame(ImVec2(300, 300), true);
    EXPECT_FALSE(hovered) << "while the other window's slider is dragged over it";
    frame(ImVec2(300, 300), false);
    frame(ImVec2(300, 300), false);
    EXPECT_TRUE(hovered) << "the slider let go";

    // The plot window's own slider dragged down into the plot.
    frame(ImVec2(own_at.x + 20, own_at.y + 5), false);
    frame(ImVec2(own_at.x + 20, own_at.y + 5), true);
    frame(ImVec2(300, 300), true);
    EXPECT_TRUE(hovered) << "while its own window's slider is dragged";
    frame(ImVec2(300, 300), false);

    // Typing into the other window's field, the mouse gone back over the plot.
    frame(ImVec2(field_at.x + 20, field_at.y + 5), false);
    frame(ImVec2(field_at.x + 20, field_at.y + 5), true);
    frame(ImVec2(field_at.x + 20, field_at.y + 5), false);
    frame(ImVec2(300, 300), false);
    ASSERT_NE(GImGui->ActiveId, 0u) << "the field is being edited";
    EXPECT_TRUE(hovered) << "while a field of the other window is typed into";
}

TEST(SmallWidgetsWindow, DrawnInTheWindow)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    SNRPlotViewer snr;
    for (int k = 0; k < 200; k++)
        snr.history[k] = 6 + 4 * std::sin(k * 0.1f);
    TimedMessage message;
    message.set_message(style::theme.red, "Something went wrong");
    int on = 1, gain = 4;
    float percent = 60;
    bool menu_open = false;
    ImVec2 spinner_min, toggle_min, bar_min, menu_item;
    test_ui::TestWindow window("Small widgets", ImVec2(280, 40), ImVec2(700, 520), [&]() {
        snr.draw(12.5f, 15.0f);
        ImGui::Button("Start");
        message.draw();
        spinner_min = ImGui::GetCursorScreenPos();
        Spinner("##busy", 12, 4, (ImU32)style::theme.orange);
        toggle_min = ImGui::GetCursorScreenPos();
        ToggleButton("##switch", &on);
        bar_min = ImGui::GetCursorScreenPos();
        FancySlider("##bar", "Volume 60 %", &percent, 300);
        ImGui::SetNextItemWidth(300);
        SteppedSliderInt("Gain", &gain, 0, 10, 1);
        VerySmallButton("tiny");
        if (ImGui::BeginMenu("Tools"))
        {
            menu_open = true;
            MenuItemTooltip("Reset", "Puts every value back", nullptr, false, true);
            menu_item = ImGui::GetItemRectMin();
            ImGui::EndMenu();
        }
    });
    ui.frames(3);
    test_ui::Screenshot shot = ui.screenshot("small_widgets");
    EXPECT_TRUE(ui.findText("Peak SNR (dB) :"));
    EXPECT_TRUE(ui.findText("Something went wrong"));
    EXPECT_TRUE(ui.findText("Volume 60 %"));
    EXPECT_TRUE(ui.findText("Gain"));
    // The toggle is on: its knob on the right half, the grab colour there.
    const float h = ImGui::GetFrameHeight();
    const ImVec4 grab = ImGui::GetStyle().Colors[ImGuiCol_SliderGrab];
    auto isGrab = [&](test_ui::Rgba p) { return std::abs(p.r - grab.x * 255) < 30 && std::abs(p.g - grab.y * 255) < 30 && std::abs(p.b - grab.z * 255) < 30; };
    EXPECT_GT(shot.count((int)(toggle_min.x + 0.75f * h), (int)toggle_min.y, (int)(toggle_min.x + 1.5f * h), (int)(toggle_min.y + 0.75f * h), isGrab), 20);
    EXPECT_EQ(shot.count((int)toggle_min.x, (int)toggle_min.y, (int)(toggle_min.x + 0.7f * h), (int)(toggle_min.y + 0.75f * h), isGrab), 0);
    // The bar reaches 60 % of its width.
    const int bar_y = (int)(bar_min.y + h / 2);
    EXPECT_TRUE(isGrab(shot.pixel((int)bar_min.x + 170, bar_y)) || isGrab(shot.pixel((int)bar_min.x + 160, bar_y)));
    EXPECT_FALSE(isGrab(shot.pixel((int)bar_min.x + 250, bar_y)));
    // The spinner draws in orange.
    const ImVec4 orange = style::theme.orange.Value;
    EXPECT_GT(shot.count((int)spinner_min.x, (int)spinner_min.y, (int)spinner_min.x + 24, (int)spinner_min.y + 40, [&](test_ui::Rgba p) {
        return std::abs(p.r - orange.x * 255) < 40 && std::abs(p.g - orange.y * 255) < 40 && std::abs(p.b - orange.z * 255) < 40;
    }), 5);

    // A menu entry's tooltip shows while it is hovered.
    ASSERT_TRUE(ui.click("Tools"));
    ui.frames(2);
    ASSERT_TRUE(menu_open);
    auto reset = ui.findText("Reset");
    ASSERT_TRUE(reset);
    ui.moveMouse(reset->centre().x, reset->centre().y);
    ui.frames(2);
    ui.screenshot("small_widgets_menu_tooltip");
    EXPECT_TRUE(ui.findText("Puts every value back"));
    ui.clickAt(5, 590);
}
