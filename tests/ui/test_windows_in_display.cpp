// Windows whose size is given in scaled units stay within the display: at scales 1 and 2, in
// a large, a middling and a small display, each lies whole inside it when it opens, and its
// close button is where a click reaches it. Logic in a bare Dear ImGui context (each window
// at its first use there); the look in the program's window.

#include "bare_input.h"
#include "test_window.h"
#include "ui_harness.h"

#include "backend.h"
#include "main_ui.h"
#include "scoped_setting.h"
#include "tracking_widget.h"

#include "pipeline/modules/demod/module_gfsk_demod.h"
#include "widgets/window_fit.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

namespace windows_in_display
{
    struct Display
    {
        ImVec2 size;
        float scale;
    };
    const Display displays[] = {{{1600, 1000}, 1}, {{1600, 1000}, 2}, {{1000, 600}, 1}, {{1000, 600}, 2}, {{640, 400}, 1}, {{640, 400}, 2}};

    std::string named(const Display &d) { return std::to_string((int)d.size.x) + "x" + std::to_string((int)d.size.y) + " at scale " + std::to_string((int)d.scale); }

    struct ScaleForTest
    {
        float saved = ui_scale;
        explicit ScaleForTest(float s) { ui_scale = s; }
        ~ScaleForTest() { ui_scale = saved; }
    };

    // A demodulator of a file whose "Show FFT" is ticked.
    struct SpectrumDemod : corvane::pipeline::demod::GFSKDemodModule
    {
        SpectrumDemod() : GFSKDemodModule("", "/tmp/x", {{"samplerate", 48000}, {"symbolrate", 9600}, {"fsk_deviation", 2400}, {"baseband_format", "cs16"}})
        {
            input_is_stream = false;
            show_waterfall = true;
        }
        void showSpectrum(bool on) { show_fft = on; }
    };

    // Where Dear ImGui puts a window's close button: the right end of its title bar.
    ImVec2 closeButtonCentre(const ImGuiWindow *window)
    {
        const ImRect bar = window->TitleBarRect();
        const ImGuiStyle &style = ImGui::GetStyle();
        const float font = bar.GetHeight() - 2 * style.FramePadding.y;
        return ImVec2(bar.Max.x - style.FramePadding.x - font / 2, (bar.Min.y + bar.Max.y) / 2);
    }

    void expectInside(const ImGuiWindow *window, ImVec2 display, const std::string &what)
    {
        EXPECT_GE(window->Pos.x, 0) << what;
        EXPECT_GE(window->Pos.y, 0) << what;
        EXPECT_LE(window->Pos.x + window->Size.x, display.x) << what << ": its right edge, and the close button, past the display's";
        EXPECT_LE(window->Pos.y + window->Size.y, display.y) << what << ": its bottom past the display's";
    }

    // A window of the table: drawn every frame while `open` says so.
    struct WindowCase
    {
        const char *title;
        std::function<void()> open;
        std::function<void()> draw;
        // Whether it is still open; nullptr for a window without a close button.
        std::function<bool()> is_open;
        std::function<void()> close;
    };
} // namespace windows_in_display

using namespace windows_in_display;

TEST(WindowsInDisplay, EveryWindowOfAGivenSizeOpensInsideTheDisplayAndClosesFromItsButton)
{
    test_ui::UiHost::get(); // the core the panels read their settings from
    corvane::TrackingWidget tracking([]() { return 1.7e9; });
    SpectrumDemod demod;
    bool spectrum = false, modal = false;
    const WindowCase cases[] = {
        {"Tracking Configuration", [&]() { tracking.showConfigWindow(); }, [&]() { tracking.renderConfig(); },
         [&]() { return ImGui::FindWindowByName("Tracking Configuration")->Active; }, nullptr},
        {"Satellite finder", [&]() { tracking.showSatfinderWindow(); }, [&]() { tracking.renderSatfinder(); },
         [&]() { return ImGui::FindWindowByName("Satellite finder")->Active; }, nullptr},
        {"Baseband FFT", [&]() { demod.showSpectrum(spectrum = true); }, [&]() { demod.drawFFT(); }, nullptr, [&]() { demod.showSpectrum(spectrum = false); }},
        // As Settings and About: 750 wide, as high as what it shows (here more than any display).
        {"Tall modal", [&]() { modal = true; },
         [&]() {
             if (modal)
                 ImGui::OpenPopup("Tall modal");
             const ImVec2 display = ImGui::GetIO().DisplaySize;
             if (corvane::beginModalWindow("Tall modal", modal, ImVec2(display.x / 2, 50 * ui_scale), ImVec2(0.5f, 0.0f), 0))
             {
                 ImGui::Dummy(ImVec2(300 * ui_scale, 1200 * ui_scale));
                 ImGui::EndPopup();
             }
         },
         [&]() { return modal; }, nullptr},
    };

    for (const Display &d : displays)
        for (const WindowCase &c : cases)
        {
            const std::string what = std::string(c.title) + " in " + named(d);
            ScaleForTest scaled(d.scale);
            test_ui::BareContext ctx;
            ImGui::GetIO().DisplaySize = d.size;
            test_ui::BareInput input(ctx, c.draw);
            c.open();
            input.frames(3);
            const ImGuiWindow *window = ImGui::FindWindowByName(c.title);
            ASSERT_NE(window, nullptr) << what;
            ASSERT_TRUE(window->Active) << what;
            expectInside(window, d.size, what);
            if (!c.is_open)
            {
                c.close();
                continue;
            }
            input.click(closeButtonCentre(window));
            input.frames(1);
            EXPECT_FALSE(c.is_open()) << what << ": its close button missed";
        }
    EXPECT_FALSE(spectrum);
}

// A window kept inside takes the display's changes with it: the program's window made smaller
// under it, and a window dragged past the edge.
TEST(WindowsInDisplay, AShownWindowFollowsTheDisplayItIsIn)
{
    ScaleForTest scaled(2);
    test_ui::BareContext ctx;
    ImGui::GetIO().DisplaySize = ImVec2(1600, 1000);
    auto draw = []() {
        corvane::widgets::nextWindowWithinDisplay("Kept", ImVec2(700, 500), ImGuiCond_FirstUseEver, ImVec2(600, 300));
        ImGui::Begin("Kept", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::End();
    };
    test_ui::BareInput input(ctx, draw);
    input.frames(2);
    ImGuiWindow *window = ImGui::FindWindowByName("Kept");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Size.x, 700);
    EXPECT_EQ(window->Size.y, 500);

    ImGui::SetWindowPos("Kept", ImVec2(1400, 900));
    input.frames(2);
    expectInside(window, ImVec2(1600, 1000), "dragged past the corner");
    EXPECT_EQ(window->Size.x, 700) << "moved in, not shrunk";

    ImGui::GetIO().DisplaySize = ImVec2(500, 280);
    input.frames(2);
    expectInside(window, ImVec2(500, 280), "in a display smaller than its least size");
}

namespace windows_in_display
{
    class ProgramWindowSize
    {
    public:
        explicit ProgramWindowSize(ImVec2 size)
        {
            test_ui::UiHost &ui = test_ui::UiHost::get();
            before = ui.windowSize();
            set(size);
        }
        ~ProgramWindowSize() { set(before); }

    private:
        ImVec2 before;
        static void set(ImVec2 size)
        {
            test_ui::UiHost &ui = test_ui::UiHost::get();
            glfwSetWindowSize(corvane::ui::window, (int)size.x, (int)size.y);
            ui.waitFor([&]() { return ui.windowSize().x == size.x && ui.windowSize().y == size.y && ImGui::GetIO().DisplaySize.x == size.x; }, 200);
        }
    };
} // namespace windows_in_display

// Tracking ▸ Schedule and Config at scale 2 in a 1600 x 1000 window, as a user opens it: whole,
// and closed again from its button.
TEST(WindowsInDisplayLook, ScheduleAndConfigAtScaleTwo)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    for (const Display &d : {displays[1], displays[3], displays[2]})
    {
        ProgramWindowSize sized(d.size);
        test_ui::ScopedScale scaled(d.scale);
        corvane::TrackingWidget tracking([]() { return 1.7e9; });
        test_ui::TestWindow panel("Recorder tracking", ImVec2(10, 30), ImVec2(420 * d.scale, 300 * d.scale), [&]() {
            tracking.render();
            ImGui::SetScrollY(ImGui::GetScrollMaxY()); // the buttons, under the plot
        });
        ui.frames(3);
        ASSERT_TRUE(ui.click("Schedule and Config")) << named(d);
        ui.frames(4);
        const std::string tag = std::to_string((int)d.size.x) + "x" + std::to_string((int)d.size.y) + "_scale_" + std::to_string((int)d.scale);
        ui.screenshot("schedule_and_config_" + tag);
        ImGuiWindow *window = ImGui::FindWindowByName("Tracking Configuration");
        ASSERT_TRUE(window != nullptr && window->Active) << named(d);
        expectInside(window, d.size, named(d));
        const ImVec2 close = closeButtonCentre(window);
        ui.clickAt(close.x, close.y);
        ui.frames(2);
        EXPECT_FALSE(window->Active) << named(d) << ": its close button missed";
    }
}

// The demonstration windows of the Help menu, first opened in a small window.
TEST(WindowsInDisplayLook, TheDemonstrationsOpenInsideASmallWindow)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    ProgramWindowSize sized(ImVec2(640, 400));
    for (auto [flag, title] : {std::pair{&corvane::show_imgui_demo, "Dear ImGui Demo"}, std::pair{&corvane::show_implot_demo, "ImPlot Demo"},
                               std::pair{&corvane::show_implot3d_demo, "ImPlot3D Demo"}})
    {
        *flag = true;
        ui.frames(4);
        ui.screenshot(std::string("demo_in_small_window_") + (title[1] == 'e' ? "imgui" : title[6] == '3' ? "implot3d" : "implot"));
        *flag = false;
        ImGuiWindow *window = ImGui::FindWindowByName(title);
        ASSERT_NE(window, nullptr) << title;
        expectInside(window, ImVec2(640, 400), title);
        ui.frames(1);
    }
}
