#pragma once

// The most memory a piece of work makes a process hold at once, measured in a child process
// (fork) whose peak resident size the kernel keeps for its parent (wait4). A forked child
// begins holding what this process holds at that moment, not this process's past peak: the
// growth beyond that is the work's.

#include <functional>
#include <new>
#include <type_traits>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support
{
    template <typename Report>
    struct ChildPeak
    {
        long grew_kib = -1; // -1: the child did not end normally
        Report report{};    // what the work wrote
    };

    // Runs `work` in a child, which hands back what it writes into `report` (plain data).
    template <typename Report>
    ChildPeak<Report> peakOfChild(const std::function<void(Report &)> &work)
    {
        static_assert(std::is_trivially_copyable_v<Report>, "the report crosses processes as bytes");
        struct Shared
        {
            long start_kib;
            Report report;
        };
        ChildPeak<Report> result;
        void *page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return result;
        Shared *shared = new (page) Shared{-1, Report{}};
        const pid_t child = fork();
        if (child == 0)
        {
            rusage start{};
            getrusage(RUSAGE_SELF, &start);
            shared->start_kib = start.ru_maxrss;
            work(shared->report);
            _exit(0);
        }
        rusage usage{};
        int status = 0;
        if (child > 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && shared->start_kib >= 0)
        {
            result.grew_kib = usage.ru_maxrss - shared->start_kib;
            result.report = shared->report;
        }
        munmap(page, sizeof(Shared));
        return result;
    }
} // namespace test_support
