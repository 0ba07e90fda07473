#include "core/process_end.h"
#include "core/logger.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <poll.h>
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

        struct Said
        {
            std::mutex mtx;
            std::condition_variable cv;
            bool done = false;
        };
    } // namespace

    void endProcessSaying(const std::string &why, int status)
    {
        static std::atomic<bool> ending{false};
        if (ending.exchange(true))
            while (true)
                ::pause();

        auto said = std::make_shared<Said>();
        bool in_log = false;
        try
        {
            std::thread([why, said] {
                if (logger)
                    logger->error("%s", why.c_str());
                else
                    std::fprintf(stderr, "%s\n", why.c_str());
                std::fflush(nullptr);
                std::lock_guard<std::mutex> lock(said->mtx);
                said->done = true;
                said->cv.notify_all();
            }).detach();
            std::unique_lock<std::mutex> lock(said->mtx);
            in_log = said->cv.wait_until(lock, std::chrono::steady_clock::now() + END_SAYING_BOUND, [&] { return said->done; });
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

    struct ExitWatchdog::State
    {
        std::mutex mtx;
        std::condition_variable cv;
        bool released = false;
    };

    ExitWatchdog::ExitWatchdog(std::chrono::steady_clock::duration end_after, std::function<std::string()> why_end, int status,
                               std::function<void()> on_look)
        : state(std::make_shared<State>())
    {
        const auto deadline = std::chrono::steady_clock::now() + end_after;
        watcher = std::thread([state = state, deadline, why_end = std::move(why_end), status, on_look = std::move(on_look)] {
            std::unique_lock<std::mutex> lock(state->mtx);
            while (true)
            {
                const auto now = std::chrono::steady_clock::now();
                const auto next = on_look || now >= deadline ? now + LOOK_EVERY : deadline;
                if (state->cv.wait_until(lock, next, [&] { return state->released; }))
                    return;
                lock.unlock();
                if (on_look)
                    on_look();
                if (std::chrono::steady_clock::now() >= deadline)
                {
                    const std::string why = why_end();
                    if (!why.empty())
                        endProcessSaying(why, status);
                }
                lock.lock();
            }
        });
    }

    ExitWatchdog::~ExitWatchdog() { release(); }

    void ExitWatchdog::release()
    {
        if (!watcher.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(state->mtx);
            state->released = true;
        }
        state->cv.notify_all();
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
