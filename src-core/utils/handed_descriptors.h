#pragma once

// The descriptors this process was handed when it started: its standard three and those its
// parent left open for it (a shell's redirections such as "3>x.wav", a job server's pipes).
// A recording may be written on one (/dev/stdout, /dev/fd/3) and a script's programs get them;
// what the program opened itself (its database, its log, a download's socket) is neither's.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvane
{
    // Whether `fd` was open when the core library loaded, before the program opened anything
    // of its own, and still leads to what it led to then: a number the program closed and
    // then got again for a file of its own is not handed. Async-signal-safe.
    bool handedAtStart(int fd);

    // Calls `visit` with each descriptor this process has open. Async-signal-safe (a forked
    // child of a process with threads may use it): the listing is read with the system call
    // itself, as readdir allocates.
    template <typename Visit>
    void forEachOpenDescriptor(Visit visit)
    {
        // An entry as the getdents64 system call gives it.
        struct Dirent64
        {
            uint64_t d_ino;
            int64_t d_off;
            unsigned short d_reclen;
            unsigned char d_type;
            char d_name[1];
        };
        int listing = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing >= 0)
        {
            alignas(8) char entries[4096];
            long got;
            while ((got = ::syscall(SYS_getdents64, listing, entries, sizeof(entries))) > 0)
            {
                for (long at = 0; at < got;)
                {
                    unsigned short length;
                    std::memcpy(&length, entries + at + offsetof(Dirent64, d_reclen), sizeof(length));
                    const char *name = entries + at + offsetof(Dirent64, d_name);
                    int fd = 0;
                    bool number = *name != 0;
                    for (const char *c = name; *c != 0 && number; c++)
                    {
                        number = *c >= '0' && *c <= '9' && fd < 100000000;
                        fd = number ? fd * 10 + (*c - '0') : fd;
                    }
                    if (number && fd != listing)
                        visit(fd);
                    at += length;
                }
            }
            ::close(listing);
            if (got == 0)
                return;
        }
        // No /proc: every possible descriptor is looked at.
        rlimit files{};
        long highest = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 65536 ? (long)files.rlim_cur : 65536;
        for (long fd = 0; fd < highest; fd++)
            if (::fcntl((int)fd, F_GETFD) >= 0)
                visit((int)fd);
    }
} // namespace corvane
