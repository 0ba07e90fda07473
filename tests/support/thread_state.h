#pragma once

// Whether threads of the test program are asleep in the kernel. A test that must act on a
// call while the call waits (release it, or show that something does not release it), or
// look at a result once the threads making it have nothing left to do, waits for those
// threads to go to sleep, however late a loaded machine runs them, instead of guessing how
// long they take to get there. Asleep means waiting on a lock, a condition, a queue, a
// timer...: a thread that runs, or is ready to run and waits for a processor, is not.

#include "support/timing.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace test_support
{
    // The state letter /proc gives a thread of this process ('R' running or ready, 'S'
    // asleep...), 0 when there is no such thread (any more).
    inline char threadStateOf(const std::filesystem::path &task)
    {
        std::ifstream stat(task / "stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "<tid> (<name>) <state> ...": the name may hold spaces and parentheses itself.
        const size_t name_end = text.rfind(')');
        return name_end != std::string::npos && name_end + 2 < text.size() ? text[name_end + 2] : 0;
    }

    // The state letter of thread `tid` of this process (0 when there is none).
    inline char threadState(pid_t tid) { return tid > 0 ? threadStateOf("/proc/self/task/" + std::to_string(tid)) : 0; }

    inline bool threadAsleep(pid_t tid) { return threadState(tid) == 'S'; }

    // True when every other thread of the test program sleeps or has ended: what the
    // threads under test had to do is done, or waits on something only the test gives.
    inline bool otherThreadsAsleep()
    {
        const std::string self = std::to_string(gettid());
        std::error_code ec;
        for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec))
        {
            if (task.path().filename() == self)
                continue;
            const char state = threadStateOf(task.path());
            if (state != 'S' && state != 'Z' && state != 'X' && state != 0)
                return false;
        }
        return !ec;
    }

    // Waits until thread `tid` sleeps; false when it did not within `timeout`.
    inline bool waitUntilAsleep(pid_t tid, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return waitUntil([tid] { return threadAsleep(tid); }, timeout);
    }
} // namespace test_support
