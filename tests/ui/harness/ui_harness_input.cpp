#include "ui_harness_input.h"

#include "backend.h"

namespace test_ui
{
    namespace
    {
        struct KeyboardState
        {
            std::string characters; // delivered at the next frame
            int key_down = -1;      // index into io.KeysDown held during the next frame
            int held = -1;          // what this hook held during the last frame
            bool shift = false, ctrl = false;
            bool installed = false;
        };

        KeyboardState &keyboard()
        {
            static KeyboardState *k = new KeyboardState();
            return *k;
        }

        void install(UiHost &ui)
        {
            KeyboardState &k = keyboard();
            if (k.installed)
                return;
            ui.frames(1); // the harness's own hook is in place from here on
            std::function<void()> previous = corvane::ui::frame_input_hook;
            corvane::ui::frame_input_hook = [previous]() {
                if (previous)
                    previous();
                KeyboardState &st = keyboard();
                ImGuiIO &io = ImGui::GetIO();
                // The host's own hook ran first and set the keys and Ctrl of UiHost::key for
                // this frame: only what this hook holds is released and set here, so the two
                // helpers can be used in one run (all tests of a program share one host).
                if (st.held >= 0 && st.held < 512 && st.held != st.key_down)
                    io.KeysDown[st.held] = false;
                if (st.key_down >= 0 && st.key_down < 512)
                    io.KeysDown[st.key_down] = true;
                st.held = st.key_down;
                io.KeyShift = st.shift;
                io.KeyCtrl = io.KeyCtrl || st.ctrl;
                if (!st.characters.empty())
                    io.AddInputCharactersUTF8(st.characters.c_str());
                st.characters.clear();
            };
            k.installed = true;
        }
    } // namespace

    void typeText(UiHost &ui, const std::string &text)
    {
        install(ui);
        keyboard().characters = text;
        ui.frames(1);
    }

    void pressKey(UiHost &ui, ImGuiKey key)
    {
        install(ui);
        keyboard().key_down = ImGui::GetIO().KeyMap[key];
        ui.frames(1);
        keyboard().key_down = -1;
        ui.frames(1);
    }

    void selectAll(UiHost &ui)
    {
        install(ui);
        const bool shift = keyboard().shift;
        holdModifiers(ui, shift, true);
        pressKey(ui, ImGuiKey_A);
        holdModifiers(ui, shift, false);
    }

    void holdKey(UiHost &ui, int code, bool down)
    {
        install(ui);
        keyboard().key_down = down ? code : -1;
    }

    void holdModifiers(UiHost &ui, bool shift, bool ctrl)
    {
        // Held keys reach the program only through the hook: a Ctrl+click as the first
        // keyboard input of a run was once a plain click.
        install(ui);
        keyboard().shift = shift;
        keyboard().ctrl = ctrl;
    }
} // namespace test_ui
