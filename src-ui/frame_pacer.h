#pragma once

// How long the render loop rests between frames. Where the swap interval does not pace the
// loop (software OpenGL, some compositors) an unpaced loop keeps a core busy redrawing a
// still picture. Frames come no faster than the display refreshes; once nothing has changed
// on screen for a while and no input came, the loop sleeps until an event or a slow tick, so
// state changed by other threads (a log line, a new panel) still shows within the tick.
// Anything that changes what is drawn (a running spectrum, a progress bar, an animation)
// keeps the loop at the display's rate, because the frames differ.

#include <atomic>
#include <cstdint>

struct ImDrawData;

namespace corvane
{
    namespace ui
    {
        class FramePacer
        {
        public:
            // What to do before the next frame: sleep `seconds` and poll, or wait for an
            // event at most `seconds`.
            struct Rest
            {
                bool until_event = false;
                double seconds = 0;
            };

            // `refresh_hz` the display's rate (60 when out of range); `idle_tick` the longest
            // rest while idle; `linger_changed` / `linger_input` how long the loop stays at
            // the display's rate after the last changed frame / the last input.
            explicit FramePacer(double refresh_hz, double idle_tick = 0.25, double linger_changed = 0.5, double linger_input = 0.25);

            // After a frame that began at `frame_start` (seconds, any steady clock) and ended
            // at `now`; `changed` when it drew something other than the frame before.
            Rest afterFrame(double frame_start, double now, bool changed);
            // An input event ended a rest at `now`.
            void inputAt(double now);

            double framePeriod() const { return period; }
            bool idle(double now) const { return now >= active_until; }

        private:
            double period;
            double idle_tick, linger_changed, linger_input;
            double active_until = 0;
        };

        // A digest of everything a frame draws: vertices, indices, clip rectangles and
        // textures of every command.
        uint64_t drawDataDigest(const ImDrawData *data);

        // Set by texture uploads: a frame may differ in a texture's pixels alone.
        extern std::atomic<bool> texture_uploaded;
        // Whether the frame just ended drew something different from the one before (its
        // digest, or a texture upload during it). Kept by the frame end.
        extern bool last_frame_changed;

        // The refresh rate of the display the window is on, 60 when it cannot be known.
        double displayRefreshRate();
    } // namespace ui
} // namespace corvane
