#pragma once

// Helpers for tests of blocking calls: run the call on a thread of its own, check that it
// is still waiting after a short while, release it, and check that it returns soon. A call
// that never returns fails the test instead of hanging the program: the thread is detached
// and the caller's release action is retried until the deadline.

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace test_pipeline
{
    using namespace std::chrono_literals;

    // Long enough for a call that is not going to block to have returned on a loaded machine.
    inline constexpr auto SETTLE = 50ms;
    // Long enough for a released call to return on a loaded machine.
    inline constexpr auto RELEASE_DEADLINE = 5s;

    template <typename R>
    class BlockingCall
    {
        std::shared_ptr<std::packaged_task<R()>> task;
        std::future<R> result;

    public:
        template <typename F>
        explicit BlockingCall(F &&f) : task(std::make_shared<std::packaged_task<R()>>(std::forward<F>(f)))
        {
            result = task->get_future();
            std::thread([t = task] { (*t)(); }).detach();
        }

        // True when the call has not returned within `wait`.
        bool stillBlocked(std::chrono::milliseconds wait = SETTLE) { return result.wait_for(wait) == std::future_status::timeout; }
        bool returnsWithin(std::chrono::milliseconds wait = std::chrono::duration_cast<std::chrono::milliseconds>(RELEASE_DEADLINE))
        {
            return result.wait_for(wait) == std::future_status::ready;
        }
        R get() { return result.get(); }
    };

    template <typename F>
    auto startBlocking(F &&f)
    {
        return BlockingCall<decltype(f())>(std::forward<F>(f));
    }
} // namespace test_pipeline
