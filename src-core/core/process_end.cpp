#include "core/process_end.h"
#include "core/logger.h"
#include "utils/bounded_wait.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace corvane
{
    namespace
    {
        // Writes `text` to `fd` only when that cannot wait: a full pipe, or a terminal on hold,
        // would keep the process from ending.
        void writeWithoutWaiting(int fd, const std::string &text)
        {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0)
                return;
            // A pipe that takes anything takes at least a page at once.
            const size_t length = std::min<size_t>(text.size(), 4096);
            const ssize_t written = ::write(fd, text.data(), length);
            (void)written;
        }
    } // namespace

    void endProcessSaying(const std::string &why, int status)
    {
        static std::atomic<bool> ending{false};
        // The first caller ends the process within END_SAYING_BOUND, its only wait (below).
        if (ending.exchange(true))
            awaitProcessEnd(END_SAYING_BOUND + std::chrono::seconds(1), status);

        auto said = std::make_shared<std::atomic<bool>>(false);
        bool in_log = false;
        try
        {
            std::thread([why, said] {
                if (logger)
                    logger->error("%s", why.c_str());
                else
                    std::fprintf(stderr, "%s\n", why.c_str());
                std::fflush(nullptr);
                *said = true;
            }).detach();
            in_log = waitBriefly([&] { return said->load(); }, END_SAYING_BOUND, std::chrono::milliseconds(5));
        }
        catch (...)
        {
            // No thread to be had: said without the log.
        }
        if (!in_log)
            writeWithoutWaiting(STDERR_FILENO, why + "\n");
        // Not exit(): static destructors would pull objects away from threads still using them.
        ::_exit(status);
    }

    void awaitProcessEnd(std::chrono::seconds bound, int status, const char *why)
    {
        timespec until;
        ::clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += bound.count();
        // To an absolute deadline: a signal that cuts the sleep short only starts the next one
        // to the same time.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
        {
        }
        pollfd ready{STDERR_FILENO, POLLOUT, 0};
        if (why != nullptr && ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0)
        {
            const ssize_t written = ::write(STDERR_FILENO, why, std::strlen(why));
            (void)written;
        }
        ::_exit(status);
    }

    ExitWatchdog::ExitWatchdog(std::chrono::steady_clock::duration end_after, std::function<std::string()> why_end, int status,
                               std::function<void()> on_look)
        : released(std::make_shared<std::atomic<bool>>(false))
    {
        const auto deadline = std::chrono::steady_clock::now() + end_after;
        watcher = std::thread([released = released, deadline, why_end = std::move(why_end), status, on_look = std::move(on_look)] {
            auto releasedNow = [&] {
                if (on_look)
                    on_look();
                return released->load();
            };
            if (waitBriefly(releasedNow, deadline - std::chrono::steady_clock::now(), LOOK_EVERY))
                return;
            // Looks for as long as the watch holds: until it is released, or for the life of the
            // process when it was left running; each look waits LOOK_EVERY (waitBriefly), none spins.
            std::string why;
            while ((why = why_end()).empty())
                if (waitBriefly(releasedNow, LOOK_EVERY, LOOK_EVERY))
                    return;
            endProcessSaying(why, status);
        });
    }

    ExitWatchdog::~ExitWatchdog() { release(); }

    void ExitWatchdog::release()
    {
        if (!watcher.joinable())
            return;
        *released = true;
        if (watcher.get_id() == std::this_thread::get_id())
            watcher.detach();
        else
            watcher.join();
    }

    void ExitWatchdog::leaveRunning()
    {
        if (watcher.joinable())
            watcher.detach();
    }
} // namespace corvane
