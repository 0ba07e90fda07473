#pragma once

// The readings of a module's panel laid out to stay in view. A panel docked under the
// recorder's plots is a fraction of the program's window wide and 250 scaled units high: at a
// large interface scale its columns at their full width, side by side, would put readings
// past its edges (the demodulator's frequency and SNR right of its constellation, a decoder's
// MER column). So, in a panel whose size its owner sets, the columns keep their full width
// while there is room; short of it the square before them (a constellation) shrinks, the
// columns narrow down to what their texts need, their widest lines fold their readings under
// their labels, then the columns wrap under one another, and the history plots grow lower, so that every line
// of text keeps its place inside the panel. A panel in
// a free window is drawn at full size: the user sizes that window.

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        namespace module_ui
        {
            // A value written after a label: in a colour of its own, greyed (a value that does
            // not exist yet), or in the text colour.
            struct Reading
            {
                enum Look
                {
                    PLAIN,
                    COLOURED,
                    GREYED,
                };
                std::string text;
                Look look = PLAIN;
                ImVec4 colour = ImVec4(0, 0, 0, 0);

                static Reading coloured(std::string text, ImVec4 colour) { return {std::move(text), COLOURED, colour}; }
                static Reading greyed(std::string text) { return {std::move(text), GREYED}; }
            };

            // One column of a panel, top to bottom.
            class PanelColumn
            {
            public:
                // A caption button as wide as the column, 20 scaled units high.
                PanelColumn &heading(std::string label);
                // A label and, on the same line, its readings one after the other.
                PanelColumn &line(std::string label, std::vector<Reading> readings = {});
                // A history plot as wide as the column and `height` high while there is room,
                // lower when the panel is short of it (none below a few pixels).
                PanelColumn &plot(std::string id, const float *values, int count, float lo, float hi, float height);
                // Dear ImGui's spacing.
                PanelColumn &gap();
                // Any other item of `size`, drawn by `draw` (a checkbox).
                PanelColumn &item(ImVec2 size, std::function<void()> draw);

                // The width its texts need, and its height with each plot `plot_share` of its
                // full height; a line wider than `fold` has its readings on the line under
                // its label.
                float neededWidth(float fold = NO_FOLD) const;
                float height(float plot_share, float fold = NO_FOLD) const;
                void draw(float width, float plot_share, float fold = NO_FOLD) const;
                // The widest line that `fold` leaves whole, 0 when none has readings to fold.
                float widestWholeLine(float fold) const;
                static constexpr float NO_FOLD = 1e30f;

            private:
                struct Part
                {
                    enum Kind
                    {
                        HEADING,
                        LINE,
                        PLOT,
                        GAP,
                        ITEM,
                    } kind = GAP;
                    std::string text;
                    std::vector<Reading> readings;
                    const float *values = nullptr;
                    int count = 0;
                    float lo = 0, hi = 0;
                    ImVec2 size = ImVec2(0, 0);
                    std::function<void()> draw;
                };
                std::vector<Part> parts;

                static float plotHeight(const Part &plot, float plot_share);
                static Part made(Part::Kind kind, std::string text = "");
                // A line's width with its readings beside its label, and folded under it.
                static float wholeWidth(const Part &line);
                static float foldedWidth(const Part &line);
            };

            struct PanelShape
            {
                // The width of a column while there is room.
                float column_width = 0;
                // The side of the square before the columns while there is room, drawn by
                // `square` with the side it gets; none without one.
                float square_side = 0;
                std::function<void(float side)> square;
                // The height kept free under the columns (a progress bar, the times).
                float below = 0;
                // Whether the panel's size is set by its owner (a docked panel), to which the
                // layout fits; false draws everything at full size.
                bool fit = true;
            };

            // Lays the square and the columns out in the room the current window has left and
            // draws them; the cursor is then under them.
            void drawPanelColumns(const PanelShape &shape, const std::vector<PanelColumn> &columns);
        } // namespace module_ui
    } // namespace pipeline
} // namespace corvane
