#pragma once

// Ending the process when an orderly end cannot come: a shut-down that hangs, a thread inside
// a read that never returns. Such a thread cannot be joined, nor the objects it uses released
// under it, so the process ends without static destructors and without waiting for it.
//
// Every wait here is measured on the steady clock. Counting sleeps of a fixed length measures
// nothing on a loaded machine, where each sleep lasts as long as the scheduler makes it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace corvane
{
    // How long a process being ended has to say why through the log. The log itself, or the
    // output it writes to (a pipe that nobody reads), may be what holds the process.
    constexpr std::chrono::seconds END_SAYING_BOUND{2};

    // Ends the process with `status`: now, without static destructors, whatever its other
    // threads are doing. `why` is said at error level through the log first, on a thread of
    // its own. Should the log not take it within END_SAYING_BOUND, `why` goes to the standard
    // error directly (only when that can take it without waiting), and the process ends all
    // the same. A second call while one ends the process waits for that end.
    [[noreturn]] void endProcessSaying(const std::string &why, int status);

    // For a thread that must not return while another ends the process (a second caller of
    // endProcessSaying, a thread parked inside a call of a library that lost its display):
    // waits for that end, and should the process still run `bound` from now (steady clock),
    // writes `why` (when given) to the standard error and ends it with `status` itself. Only
    // calls that are safe in a signal handler.
    [[noreturn]] void awaitProcessEnd(std::chrono::seconds bound, int status, const char *why = nullptr);

    // Watches over an end that must not hang. From `end_after` on (steady clock), unless the
    // watch was released before, `why_end` is asked at every look: a text ends the process
    // with `status`, saying it (endProcessSaying); an empty one holds the end off until the
    // next look. `on_look`, when given, runs at every look from the start. Looks come every
    // LOOK_EVERY, and a release is seen at the next one.
    class ExitWatchdog
    {
    public:
        static constexpr std::chrono::milliseconds LOOK_EVERY{50};

        ExitWatchdog(std::chrono::steady_clock::duration end_after, std::function<std::string()> why_end, int status,
                     std::function<void()> on_look = nullptr);
        // Releases the watch, unless it was left to run.
        ~ExitWatchdog();
        ExitWatchdog(const ExitWatchdog &) = delete;
        ExitWatchdog &operator=(const ExitWatchdog &) = delete;

        // The process is no longer ended by this watch; waits for its thread.
        void release();
        // The watch goes on until the process ends, however this object ends.
        void leaveRunning();

    private:
        std::shared_ptr<std::atomic<bool>> released;
        std::thread watcher;
    };
} // namespace corvane
