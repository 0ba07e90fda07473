#pragma once

// Quick Open's entry and its Go button. The path typed is opened when the entry's edit ends
// (Enter, Tab, a click elsewhere, the press on Go) or when Go is clicked, and the entry is
// emptied by each open; Escape is a change of mind and opens nothing.
//
// A double-click on Go opens once, also when slow frames draw its clicks too far apart for
// Dear ImGui to count them as one series (widgets/click_series.h): the second click then
// comes alone to the entry the first emptied, and is taken as the first one's. A Go pressed
// later is a Go on an empty entry, which the opener answers with "No file to open was given!".

#include "widgets/click_series.h"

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
            // The clicks after an open, which emptied the entry: until the entry is entered
            // again, those of the series that opened are not a Go of their own.
            widgets::ClickSeries series;
        };
    } // namespace explorer
} // namespace corvane
