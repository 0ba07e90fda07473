#pragma once

// The most memory a piece of work makes a process hold at once, measured in a child process
// (fork) whose peak resident size the kernel keeps for its parent (wait4). A forked child
// begins holding what this process holds at that moment, not this process's past peak: the
// growth beyond that is the work's.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <vector>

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

    // Runs each of `works` in a child of its own, up to `at_once` children at a time; each
    // hands back what it writes into its report (plain data). Each peak is its own child's, so
    // cases that each take seconds (memory to touch, a run to wait for) may share the time.
    // Children are forked and waited for from the calling thread alone; only they are waited
    // for, so a server the caller started stays its own.
    template <typename Report>
    std::vector<ChildPeak<Report>> peaksOfChildren(const std::vector<std::function<void(Report &)>> &works, size_t at_once = 3)
    {
        static_assert(std::is_trivially_copyable_v<Report>, "the report crosses processes as bytes");
        struct Shared
        {
            long start_kib;
            Report report;
        };
        std::vector<ChildPeak<Report>> results(works.size());
        const size_t bytes = std::max<size_t>(1, works.size()) * sizeof(Shared);
        void *pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return results;
        Shared *shared = static_cast<Shared *>(pages);
        for (size_t i = 0; i < works.size(); i++)
            new (&shared[i]) Shared{-1, Report{}};
        std::vector<pid_t> children(works.size(), -1);
        size_t next = 0, running = 0;
        at_once = std::max<size_t>(1, at_once);
        while (next < works.size() || running > 0)
        {
            if (next < works.size() && running < at_once)
            {
                const size_t i = next++;
                const pid_t child = fork();
                if (child == 0)
                {
                    rusage start{};
                    getrusage(RUSAGE_SELF, &start);
                    shared[i].start_kib = start.ru_maxrss;
                    works[i](shared[i].report);
                    _exit(0);
                }
                children[i] = child;
                running += child > 0 ? 1 : 0;
                continue;
            }
            bool reaped = false;
            for (size_t i = 0; i < next; i++)
            {
                rusage usage{};
                int status = 0;
                if (children[i] <= 0 || wait4(children[i], &status, WNOHANG, &usage) != children[i])
                    continue;
                children[i] = -1;
                running--;
                reaped = true;
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && shared[i].start_kib >= 0)
                {
                    results[i].grew_kib = usage.ru_maxrss - shared[i].start_kib;
                    results[i].report = shared[i].report;
                }
            }
            if (!reaped)
                usleep(2000);
        }
        munmap(pages, bytes);
        return results;
    }

    // Runs `work` in a child, which hands back what it writes into `report` (plain data).
    template <typename Report>
    ChildPeak<Report> peakOfChild(const std::function<void(Report &)> &work)
    {
        return peaksOfChildren<Report>({work}, 1)[0];
    }
} // namespace test_support
