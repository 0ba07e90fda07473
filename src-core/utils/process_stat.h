#pragma once

// What the kernel's line for a process (/proc/<pid>/stat) tells of it: its state, who started
// it, and when. Async-signal-safe (no allocation, no lock, no log): a forked child of a
// process with threads reads it too.

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace corvane
{
    struct ProcessStat
    {
        char state = 0; // 'R', 'S', 'Z' (ended, not waited for)...
        pid_t parent = 0;
        // The start, in clock ticks since boot: with the id it names one process for good, as
        // an id is given again to a later process.
        uint64_t start_ticks = 0;
    };

    // Reads `length` bytes of such a line: "<pid> (<name>) <state> <parent> ... <start> ...",
    // its name holding any bytes (spaces and ')' too), so the fields are counted from its last
    // ')'. False when the text does not hold the state, the parent and the whole start (a line
    // cut short before the field after it), or a number is not one or too large.
    bool parseProcessStat(const char *text, size_t length, ProcessStat &stat);

    // The line of process `pid` (0: this process), read and understood; false when it cannot
    // be read (the process is gone) or understood.
    bool readProcessStat(pid_t pid, ProcessStat &stat);
} // namespace corvane
