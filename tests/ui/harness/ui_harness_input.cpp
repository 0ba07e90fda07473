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
                for (bool &down : io.KeysDown)
                    down = false;
                if (st.key_down >= 0 && st.key_down < 512)
                    io.KeysDown[st.key_down] = true;
                io.KeyShift = st.shift;
                io.KeyCtrl = st.ctrl;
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
        holdModifiers(shift, true);
        pressKey(ui, ImGuiKey_A);
        holdModifiers(shift, false);
    }

    void holdKey(UiHost &ui, int code, bool down)
    {
        install(ui);
        keyboard().key_down = down ? code : -1;
    }

    void holdModifiers(bool shift, bool ctrl)
    {
        keyboard().shift = shift;
        keyboard().ctrl = ctrl;
    }
} // namespace test_ui
