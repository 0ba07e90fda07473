#pragma once

#include <thread>

namespace corvane
{
    // Used directly as a real-time (round-robin) priority.
    enum thread_priority_t
    {
        THREAD_PRIORITY_LOW = 1,
        THREAD_PRIORITY_NORMAL = 50,
        THREAD_PRIORITY_HIGH = 99,
    };

    // Each logs "Could not set thread priority!" at error level when the system refuses.
    void setThreadPriority(std::thread &thread, thread_priority_t priority);
    void setLowestThreadPriority(std::thread &thread);
    void setLowestThreadPriority();
} // namespace corvane
