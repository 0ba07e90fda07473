#pragma once

// A wait bounded on the steady clock: for something another thread or program does in a
// moment (a lock it holds briefly, a clock reaching a time), or for a watchdog's deadline.
// Counting pauses would bound nothing on a loaded machine: each pause lasts as long as the
// scheduler makes it.

#include <chrono>
#include <thread>

namespace corvane
{
    // Asks `done` until it holds (true), pausing `pause` between asks, or until `bound` has
    // passed on the steady clock since the call (false). `done` is asked at least once.
    // The deadline alone ends it: a signal does not cut a pause short (sleep_for sleeps the
    // rest), and the pause is measured on the same monotonic clock as the deadline, so a
    // clock that stood still would hold the pause rather than spin, and no count of asks
    // could come before the deadline does.
    template <typename Done>
    bool waitBriefly(Done &&done, std::chrono::steady_clock::duration bound, std::chrono::steady_clock::duration pause)
    {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!done())
        {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(pause);
        }
        return true;
    }
} // namespace corvane
