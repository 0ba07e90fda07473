#pragma once

// Time in tests that must hold on a loaded machine. A wall-clock bound breaks when the
// machine is busy, so "this finishes without a runaway loop" is bounded by the processor
// time of the thread doing the work, which load does not inflate; and a test that needs
// something to have happened waits for it, with a deadline far beyond any load, instead of
// sleeping a fixed while.

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace test_support
{
    // Processor seconds the calling thread has used since construction.
    class ThreadCpuTimer
    {
    public:
        ThreadCpuTimer() : start(now()) {}
        double seconds() const { return now() - start; }

    private:
        static double now()
        {
            timespec ts{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
        }
        double start;
    };

    // Polls `condition` until it holds (true) or `timeout` has passed (false).
    inline bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Runs `f` on a thread of its own; whether it returned within `timeout`. For a call that
    // must not hang: one that does is left running (detached) and fails the test instead of
    // hanging it, so `f` should own what it uses (capture by value).
    inline bool finishesWithin(std::function<void()> f, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        std::thread([f = std::move(f), done] {
            try
            {
                f();
                done->set_value();
            }
            catch (...)
            {
                done->set_exception(std::current_exception()); // returned all the same
            }
        }).detach();
        return finished.wait_for(timeout) == std::future_status::ready;
    }

    // Calls step(0), step(1), ... on a thread of its own, `period` apart, until stop() or
    // destruction: a feeder that keeps going until a peer, however slow to start, has what
    // it needs (a publisher drops what it sends before a subscriber is connected).
    class RepeatingThread
    {
    public:
        RepeatingThread(std::function<void(int)> step, std::chrono::milliseconds period)
            : thread([this, step, period] {
                  for (int i = 0; !stopped; i++)
                  {
                      step(i);
                      std::this_thread::sleep_for(period);
                  }
              })
        {
        }
        ~RepeatingThread() { stop(); }
        RepeatingThread(const RepeatingThread &) = delete;
        RepeatingThread &operator=(const RepeatingThread &) = delete;

        void stop()
        {
            stopped = true;
            if (thread.joinable())
                thread.join();
        }

    private:
        std::atomic<bool> stopped{false};
        std::thread thread;
    };
} // namespace test_support
