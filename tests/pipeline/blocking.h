#pragma once

// Helpers for tests of blocking calls: run the call on a thread of its own, check that it
// waits, release it, and check that it returns. A call that never returns fails the test
// instead of hanging the program: the thread is detached.
//
// "Waits" is seen, not assumed after a pause: the call's thread has gone to sleep inside
// it, however late a loaded machine ran it, and the call has still not returned a while
// later. Neither check can fail because the machine is slow; a call that returns much later
// than it should only passes unseen, which no wait could rule out.

#include "support/thread_state.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace test_pipeline
{
    using namespace std::chrono_literals;

    // How long a call that went to sleep is watched further before it counts as blocked.
    inline constexpr auto SETTLE = 50ms;
    // Bounds waits for something that must happen: a released call returning, a call's
    // thread reaching its wait. Far beyond any load; only a fault runs into it.
    inline constexpr auto RELEASE_DEADLINE = 20s;

    template <typename R>
    class BlockingCall
    {
        struct Call
        {
            std::packaged_task<R()> task;
            std::atomic<pid_t> thread{0};
        };
        std::shared_ptr<Call> call;
        std::future<R> result;

        bool returned() { return result.wait_for(0s) == std::future_status::ready; }

    public:
        template <typename F>
        explicit BlockingCall(F &&f) : call(std::make_shared<Call>())
        {
            call->task = std::packaged_task<R()>(std::forward<F>(f));
            result = call->task.get_future();
            std::thread([c = call] {
                c->thread = gettid();
                c->task();
            }).detach();
        }

        // Success when the call waits: its thread has gone to sleep in it and it has not
        // returned `settle` later; otherwise which of them failed. After an action that should
        // not release it, this also waits for the thread to have slept again (or returned), so
        // a wrong release is not missed because the woken thread was slow to run.
        ::testing::AssertionResult stillBlocked(std::chrono::milliseconds settle = SETTLE)
        {
            char state = 0;
            const bool settled = test_support::waitUntil(
                [this, &state] {
                    if (returned())
                        return true;
                    state = test_support::threadState(call->thread);
                    return state == 'S';
                },
                std::chrono::duration_cast<std::chrono::milliseconds>(RELEASE_DEADLINE));
            if (returned() || (settled && result.wait_for(settle) != std::future_status::timeout))
                return ::testing::AssertionFailure() << "the call returned";
            if (!settled)
                return ::testing::AssertionFailure() << "the call's thread (" << call->thread << ") was not seen asleep within "
                                                     << std::chrono::duration_cast<std::chrono::seconds>(RELEASE_DEADLINE).count()
                                                     << " s: last seen in state '" << (state != 0 ? state : '?') << "'";
            return ::testing::AssertionSuccess();
        }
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
