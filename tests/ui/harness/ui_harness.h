#pragma once

// The screenshot harness: window tests of the graphical program.
//
// The harness starts its own X server (Xvfb on a free display, software OpenGL by Mesa) the
// first time a test needs it, and hosts the real program in the test process: the same
// start-up as `tessary-ui` (window, hooks, loading screen, core, main user interface) with a
// fresh user directory, then frames drawn on demand instead of the render loop. Tests drive
// it with scripted steps and look at what it drew:
//
//     test_ui::UiHost &ui = test_ui::UiHost::get();     // started once per test program
//     ui.open("/path/to/image.png");                     // as `tessary-ui open`, waits for it
//     ui.click("File");                                   // finds the text on screen, clicks it
//     ui.click("Settings");
//     ui.frames(3);                                       // lets the user interface settle
//     test_ui::Screenshot shot = ui.screenshot("settings"); // build/tests/ui/screenshots/settings.png
//     EXPECT_TRUE(ui.findText("Settings"));
//     EXPECT_EQ(shot.pixel(10, 10), ...);                 // RGBA at window coordinates
//
// Text is found on screen by reading back the glyphs of the last frame's draw lists, so any
// label drawn with the user interface's fonts can be clicked or located; a label matches
// whole words of one line. Mouse input is the harness's own (the real pointer is ignored).
// Screenshots stay in the build folder for a person to look at.
//
// To test the program as a whole process instead (exit on a signal, command-line errors),
// start `programPath()` with display() in DISPLAY and a user directory of its own.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace test_ui
{
    // A Dear ImGui context of the test's own, current while it lives, 1000 x 600 with the
    // default font: for logic tests of widgets and sinks without a window. The hosted
    // program's context is current again afterwards.
    struct BareContext
    {
        ImGuiContext *previous = ImGui::GetCurrentContext();
        ImGuiContext *ctx = ImGui::CreateContext();
        BareContext()
        {
            ImGui::SetCurrentContext(ctx);
            ImGuiIO &io = ImGui::GetIO();
            io.IniFilename = nullptr;
            io.DisplaySize = ImVec2(1000, 600);
            io.DeltaTime = 1.0f / 60;
            unsigned char *pixels;
            int w, h;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        }
        ~BareContext()
        {
            ImGui::DestroyContext(ctx);
            ImGui::SetCurrentContext(previous);
        }
        BareContext(const BareContext &) = delete;
        BareContext &operator=(const BareContext &) = delete;

        // One frame around `draw`.
        template <typename F>
        void frame(F draw)
        {
            ImGui::NewFrame();
            draw();
            ImGui::Render();
        }
    };

    // The lines of text in a frame's draw data, read back from the glyphs as the harness's
    // findText does (words separated by single spaces): for a BareContext, right after its
    // frame, `drawnTextLines(ImGui::GetDrawData())`.
    std::vector<std::string> drawnTextLines(ImDrawData *data);

    // One frame of `draw` in a window of `size` at the top left of a BareContext; all the text
    // drawn, a line each, each ended by "\n".
    std::string drawnTextOf(BareContext &ctx, ImVec2 size, const std::function<void()> &draw);

    // An X server of the harness's own, started at the first call and ended with the test
    // program; ":N".
    std::string display();

    // An X server of a test's own (Xvfb on a free display, ended with the test program at the
    // latest), for a test that ends it under a program.
    class XServer
    {
    public:
        // Started and ready; name() is empty when it could not start.
        XServer();
        ~XServer();
        XServer(const XServer &) = delete;
        XServer &operator=(const XServer &) = delete;

        // ":N".
        const std::string &name() const { return display_name; }
        // Ends the server with `signal` and waits for its end.
        void end(int signal);

    private:
        pid_t pid = -1;
        std::string display_name;
    };

    // Asks the top-level window of that process to close, as a window manager does when the
    // user closes it; false when the process has no window on the harness's display.
    bool closeWindowOf(pid_t pid);

    // The built `tessary-ui` and the folder the screenshots go to.
    std::string programPath();
    std::string screenshotDir();

    struct Rgba
    {
        uint8_t r, g, b, a;
        bool operator==(const Rgba &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    };

    // One frame read back from the window, rows from the top.
    struct Screenshot
    {
        int width = 0, height = 0;
        std::vector<uint8_t> rgba;
        std::string path; // the PNG written

        Rgba pixel(int x, int y) const;
        // How many pixels of the rectangle [x0, x1) x [y0, y1) satisfy the test.
        int count(int x0, int y0, int x1, int y1, const std::function<bool(Rgba)> &test) const;
    };

    // Text found on screen: where one match of a label was drawn.
    struct TextHit
    {
        ImVec2 min, max;
        ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
    };

    class UiHost
    {
    public:
        // The hosted program, started at the first call with `tessary-ui` and the arguments
        // given then (later calls ignore theirs).
        static UiHost &get(const std::vector<std::string> &args = {});
        // Ends the hosted program (the ordered shutdown); the test program ends afterwards.
        static void shutDownIfStarted();

        // Draws `n` frames of the main user interface.
        void frames(int n = 1);
        // Draws frames until `done` holds; whether it came to hold. Gives up after max_frames
        // frames, or after 20 s when those take less.
        bool waitFor(const std::function<bool()> &done, int max_frames = 600);

        // As `tessary-ui open <path>`; waits until the explorer has ended the open and shows
        // a new panel (false when none came), so what it selected is selected by then.
        bool open(const std::string &path);

        // Where the label was drawn in the last frame, if it was (its first match).
        std::optional<TextHit> findText(const std::string &label);
        // Every match, in drawing order.
        std::vector<TextHit> findAllText(const std::string &label);
        // Every line of text drawn in the last frame (words separated by single spaces).
        std::vector<std::string> textLines();
        // Clicks the middle of the label's first match; false when it is not on screen.
        bool click(const std::string &label);
        void clickAt(float x, float y);
        void moveMouse(float x, float y);
        // Holds the left button down (true) or lets it go, from the next frame on: with
        // moveMouse in between, a drag.
        void holdMouse(bool down);
        // A click of the right button.
        void rightClickAt(float x, float y);
        // Types text into the focused field (one frame), and presses one key (an ImGuiKey_
        // value) for a frame, with Ctrl held when asked.
        void type(const std::string &text);
        void key(int imgui_key, bool ctrl = false);

        // Draws a frame and reads it back; writes screenshotDir()/<name>.png.
        Screenshot screenshot(const std::string &name);
        // The same for a frame drawn by `draw_frame` instead of the main user interface
        // (the loading screen, a frame with hooks of the test's own).
        Screenshot screenshotOf(const std::string &name, const std::function<void()> &draw_frame);

        // The window's size in screen units.
        ImVec2 windowSize();

    private:
        UiHost(const std::vector<std::string> &args);
    };
} // namespace test_ui
