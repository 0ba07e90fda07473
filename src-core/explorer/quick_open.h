#pragma once

// Quick Open's entry and its Go button. The path typed is opened when the entry's edit ends
// (Enter, Tab, a click elsewhere, the press on Go) or when Go is clicked, and the entry is
// emptied by each open; Escape is a change of mind and opens nothing.
//
// A double-click on Go opens once. Dear ImGui counts the two clicks as one series only when
// their frames lie within the double-click time; on a slow machine a frame drawn after the
// open can take longer than that, and the second click then comes alone to the entry the
// first emptied. It is taken as the first one's when it may have been pressed within the
// double-click time of the emptied entry being on screen (a press is seen a frame after it is
// made, however long that frame took); a Go pressed later is a Go on an empty entry, which
// the opener answers with "No file to open was given!".

#include <optional>
#include <string>

namespace corvane
{
    namespace explorer
    {
        class QuickOpenEntry
        {
        public:
            std::string path;

            // Draws the entry and Go on one line of the current window; the path to open this
            // frame, if one is asked for (empty when Go was clicked on an empty entry).
            std::optional<std::string> draw();

        private:
            // The press held on Go has already opened the entry's path (ending the edit).
            bool go_opened = false;
            // The entry was emptied by the open it asked for, and not entered since.
            bool emptied_by_open = false;
            // The frame of that open, and the time (Dear ImGui's clock) the frame that first
            // drew the emptied entry was on screen: the start of the frame after it. Below 0
            // until then.
            int opened_in_frame = -1;
            double emptied_shown_at = -1;
            // The last frame the entry was drawn in: a menu closed in between ends any series.
            int drawn_in_frame = -1;
            // The earliest moment the last press of the mouse may have been made.
            double pressed_from = -1;
        };
    } // namespace explorer
} // namespace corvane
