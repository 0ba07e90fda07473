#pragma once

// Reads of small files whole (what the kernel tells of a process in /proc, the boot's id) and
// of the head of a file: a read a signal interrupts is made again, and one that brings fewer
// bytes than asked for is followed by the next, as a file of /proc comes a page at a time and a
// pipe as its writer writes. Async-signal-safe (no allocation, no lock, no log): a forked child
// of a process with threads reads with them too.

#include <cstddef>

#include <sys/types.h>

namespace corvane
{
    // Reads from `fd` until `size` bytes came, the end came, or a read failed. Returns how many
    // came; -1, with errno, only when the first read failed (what came before a failure is
    // what there is to read).
    ssize_t readUpTo(int fd, void *into, size_t size);

    // Reads the file `path` into `text`, at most `size` - 1 bytes of it, and ends them with a
    // '\0'. Returns how many came; -1, with errno, when it cannot be opened or read (`text`
    // then holds "").
    ssize_t readSmallFile(const char *path, char *text, size_t size);
} // namespace corvane
