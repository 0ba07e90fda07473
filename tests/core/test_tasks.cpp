#include "core/event_bus.h"
#include "core/task_queue.h"
#include "core/task_scheduler.h"
#include "core/thread_priority.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace
{
    template <typename F>
    bool waitFor(F condition, std::chrono::milliseconds limit)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    long now() { return (long)std::time(nullptr); }
} // namespace

TEST(TaskQueue, RunsJobsInPushOrderOnOneWorkerAndSurvivesFailures)
{
    test_support::LogCapture log;
    std::mutex mtx;
    std::vector<int> order;
    std::set<std::thread::id> workers;
    {
        corvane::TaskQueue queue;
        auto job = [&](int n) {
            return [&, n] {
                std::this_thread::sleep_for(1ms);
                std::lock_guard<std::mutex> lock(mtx);
                order.push_back(n);
                workers.insert(std::this_thread::get_id());
            };
        };
        for (int i = 0; i < 5; i++)
            queue.push(job(i));
        queue.push([] { throw std::runtime_error("job failed on purpose"); });
        queue.push([] { throw 42; });
        queue.push(job(5));
        ASSERT_TRUE(waitFor([&] { std::lock_guard<std::mutex> l(mtx); return order.size() == 6; }, 20s));

        // After the queue drained, a new push starts a new worker and still runs in order.
        queue.push(job(6));
        queue.push(job(7));
        // The destructor waits for what is queued.
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
    EXPECT_TRUE(log.contains("job failed on purpose")) << log.all();
    EXPECT_TRUE(log.contains("Unhandled unknown exception in queued task")) << log.all();
}

namespace
{
    struct TickEvent
    {
        int tag;
    };
    struct FailEvent
    {
    };
} // namespace

TEST(TaskScheduler, DueTasksFireTheirEventsAndFailuresAreContained)
{
    test_support::LogCapture log;
    std::atomic<int> ticks{0}, fails{0}, tag_seen{0};
    uint64_t h1 = corvane::eventBus->register_handler<TickEvent>([&](TickEvent e) { tag_seen = e.tag; ticks++; });
    uint64_t h2 = corvane::eventBus->register_handler<FailEvent>([&](FailEvent) {
        fails++;
        throw std::runtime_error("handler broke");
    });

    {
        corvane::TaskScheduler scheduler;
        // Added before the thread starts, due at once: runs right after the start.
        scheduler.add_task("a_fail", std::make_shared<FailEvent>(), now() - 60, 60);
        scheduler.start_thread();
        ASSERT_TRUE(waitFor([&] { return fails.load() == 1; }, 20s));

        // Added while the thread waits: wakes it and runs within milliseconds (20 s is a
        // bound no load reaches; unwoken, it would wait an hour).
        auto t0 = std::chrono::steady_clock::now();
        scheduler.add_task("b_tick", std::make_shared<TickEvent>(TickEvent{7}), now() - 3600, 3600);
        ASSERT_TRUE(waitFor([&] { return ticks.load() == 1; }, 20s));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
        EXPECT_EQ(tag_seen.load(), 7);

        // Replacing a task replaces its payload and timing: due now again, new tag.
        scheduler.add_task("b_tick", std::make_shared<TickEvent>(TickEvent{9}), now() - 10, 10);
        ASSERT_TRUE(waitFor([&] { return ticks.load() == 2; }, 20s));
        EXPECT_EQ(tag_seen.load(), 9);

        // Neither task is due again within its interval.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(ticks.load(), 2);
        EXPECT_EQ(fails.load(), 1);
        // Destruction stops and joins a thread that waits for up to an hour.
    }
    EXPECT_TRUE(log.contains("Unhandled exception in scheduled task 'a_fail': handler broke")) << log.all();
    corvane::eventBus->unregister_handler(h1);
    corvane::eventBus->unregister_handler(h2);
}

TEST(TaskScheduler, HandlersMayAddTasksAndTheNearestDueTaskIsWaitedFor)
{
    std::atomic<int> ticks{0};
    corvane::TaskScheduler scheduler;
    uint64_t h = corvane::eventBus->register_handler<TickEvent>([&](TickEvent e) {
        ticks++;
        if (e.tag == 1) // re-schedules itself from inside the handler: must not block
            scheduler.add_task("chained", std::make_shared<TickEvent>(TickEvent{2}), now() - 1, 1);
    });
    // A task due in two days and one due in about a second: the second runs first (20 s is
    // a bound no load reaches; waiting for the other, it would wait two days).
    scheduler.add_task("a_far", std::make_shared<TickEvent>(TickEvent{0}), now(), 2 * 86400);
    scheduler.add_task("b_first", std::make_shared<TickEvent>(TickEvent{1}), now() - 3600 + 1, 3600);
    auto t0 = std::chrono::steady_clock::now();
    scheduler.start_thread();
    ASSERT_TRUE(waitFor([&] { return ticks.load() >= 2; }, 20s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    corvane::eventBus->unregister_handler(h);
}

// A task replaced while its previous firing is still in its handler keeps the replacement's
// schedule: here due at once, not a whole interval after the old firing ended.
TEST(TaskScheduler, AReplacementDuringTheHandlerKeepsItsOwnSchedule)
{
    std::atomic<int> first{0}, second{0};
    corvane::TaskScheduler scheduler;
    uint64_t h = corvane::eventBus->register_handler<TickEvent>([&](TickEvent e) {
        if (e.tag == 1)
        {
            first++;
            scheduler.add_task("same", std::make_shared<TickEvent>(TickEvent{2}), now() - 30, 30);
        }
        else
            second++;
    });
    scheduler.add_task("same", std::make_shared<TickEvent>(TickEvent{1}), now() - 3600, 3600);
    scheduler.start_thread();
    EXPECT_TRUE(waitFor([&] { return second.load() == 1; }, 20s)) << "the replacement did not run at once";
    EXPECT_EQ(first.load(), 1);
    corvane::eventBus->unregister_handler(h);
}

TEST(ThreadPriority, LowestMeansTheIdlePolicy)
{
    std::atomic<bool> go{false};
    std::thread worker([&] {
        while (!go)
            std::this_thread::sleep_for(1ms);
    });
    corvane::setLowestThreadPriority(worker);
    int policy = -1;
    sched_param param;
    ASSERT_EQ(pthread_getschedparam(worker.native_handle(), &policy, &param), 0);
    EXPECT_EQ(policy, SCHED_IDLE);
    go = true;
    worker.join();

    go = false;
    std::thread self_lowering([&] {
        corvane::setLowestThreadPriority();
        int p = -1;
        sched_param sp;
        pthread_getschedparam(pthread_self(), &p, &sp);
        go = p == SCHED_IDLE;
    });
    self_lowering.join();
    EXPECT_TRUE(go.load());
}
