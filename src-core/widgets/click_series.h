#pragma once

// The clicks of one series (a double- or triple-click) on a control that acts on a click: the
// first acts, the rest are the first one's. Dear ImGui counts clicks as one series only when
// the frames that see them lie within the double-click time; on a slow machine the frame drawn
// after an action (a file opened) can take longer than that, and the second click then comes
// alone, seen as a click of its own, and the action is done twice. The user, though, cannot
// have answered what the action did before it was on screen: a press is taken as the rest of
// the series when it may have been made before the action's result was on screen or within
// the double-click time of it (a press is seen at the start of the frame after it was made,
// and may have been made at any moment of the frame before, however long that took). Each
// press of the series moves that bound on to itself, as Dear ImGui's series does.
//
// A control keeps one and, in every frame it is drawn, calls newFrame() before drawing
// itself. A frame in which it is not drawn (a menu closed) ends the series.

namespace corvane
{
    namespace widgets
    {
        class ClickSeries
        {
        public:
            // Before the control is drawn, in each frame it is.
            void newFrame();

            // The last press of the left button, seen in this frame or held since, belongs to
            // the series of the control's last action: its click is not one of its own.
            bool pressIsRestOfSeries() const { return press_in_series; }

            // The control acted in this frame, on a click of its own: a series begins.
            void acted();

            // Something else began (the user pressed on a field to type): neither that press
            // nor any after it is the last action's.
            void end()
            {
                acted_in_frame = -1;
                press_in_series = false;
            }

            // A series kept in the state storage of the window being drawn, under `id` (the
            // control's), for a control that keeps nothing of its own: loaded before
            // newFrame(), stored again once the control is drawn.
            static ClickSeries load(unsigned int id);
            void store(unsigned int id) const;

        private:
            int drawn_in_frame = -1;
            // The frame of the last action, -1 when no series is going on.
            int acted_in_frame = -1;
            // Dear ImGui's time since the action's result, or the series' last press, was on
            // screen, at this frame's start; below 0 until then.
            float on_screen_for = -1;
            bool press_in_series = false;
        };
    } // namespace widgets
} // namespace corvane
