#pragma once

// Keyboard input for the hosted program of the screenshot harness (its mouse is in
// ui_harness.h). Typing goes to the item that holds the keyboard focus, usually a field the
// test clicked first:
//
//     ui.clickAt(field.x, field.y);
//     test_ui::selectAll(ui);                 // Ctrl+A, so typing replaces the text
//     test_ui::typeText(ui, "2.4 Msps");
//     test_ui::pressKey(ui, ImGuiKey_Enter);  // ends the edit
//
// Each call draws the frames it needs. This is a layer over the harness's input hook of its
// own: it chains itself after the harness's mouse input on first use.

#include "ui_harness.h"

#include <string>

namespace test_ui
{
    // One frame receiving `text` (UTF-8) as typed characters.
    void typeText(UiHost &ui, const std::string &text);
    // Presses a key (ImGuiKey_Enter, ImGuiKey_Escape, ...) for one frame, then releases it
    // for another.
    void pressKey(UiHost &ui, ImGuiKey key);
    // Ctrl+A in the focused field.
    void selectAll(UiHost &ui);
    // Holds Shift and/or Ctrl over the frames that follow, until called with false.
    void holdModifiers(UiHost &ui, bool shift, bool ctrl);
    // Holds the key with that platform code ('T' for the T key) over the frames that follow,
    // until called with down false. One held key at a time.
    void holdKey(UiHost &ui, int code, bool down);
} // namespace test_ui
