/*
 * Keeps named periodic tasks in a map and fires their events from one thread. Each pass of loop()
 * picks a task that is due, or else the one due soonest, sleeps until its time, then checks that
 * the choice still holds before firing. The mutex guards the map and both flags; store_task() and
 * stop() set a flag under it and signal the condition variable to cut the sleep short.
 */
#include "core/task_scheduler.h"
#include "core/event_bus.h"
#include "core/logger.h"

#include <chrono>
#include <ctime>

namespace corvane
{
    namespace
    {
        int64_t unix_now() { return (int64_t)std::time(nullptr); }
        constexpr int64_t MAX_WAIT_SECONDS = 3600;
    } // namespace

    void TaskScheduler::store_task(std::string name, ScheduledTask task)
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            tasks[name] = std::move(task);
            tasks_changed = true;
        }
        cv.notify_one();
    }

    void TaskScheduler::start_thread()
    {
        // Replacing a running thread object would end the process.
        if (thread.joinable())
        {
            logger->error("The task scheduler is already running!");
            return;
        }
        thread = std::thread(&TaskScheduler::loop, this);
    }

    TaskScheduler::~TaskScheduler() { stop(); }

    // running is never set back to true, so a thread started after this leaves loop() at once.
    void TaskScheduler::stop()
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            running = false;
        }
        cv.notify_all();
        if (thread.joinable())
            thread.join();
    }

    void TaskScheduler::loop()
    {
        std::unique_lock<std::mutex> lock(mtx);
        while (running)
        {
            int64_t now = unix_now();
            const ScheduledTask *candidate = nullptr;
            std::string candidate_name;
            int64_t remaining = MAX_WAIT_SECONDS;
            bool due = false;
            for (auto &entry : tasks)
            {
                // A task without a payload never runs; choosing it would only spin.
                if (entry.second.payload == nullptr)
                    continue;
                // With last_run 1000 and interval 60 a task is due at 1060: at 1045 remaining is
                // 15, from 1060 on it is taken without a wait.
                int64_t due_at = entry.second.last_run + entry.second.interval;
                if (due_at <= now)
                {
                    candidate = &entry.second, candidate_name = entry.first, remaining = 0, due = true;
                    break;
                }
                if (candidate == nullptr || due_at < candidate->last_run + candidate->interval)
                    candidate = &entry.second, candidate_name = entry.first, remaining = due_at - now;
            }
            // Copied because the lock is released below, after which store_task() may replace the
            // entry candidate points to.
            std::shared_ptr<void> payload;
            std::string type_name;
            if (candidate != nullptr)
                payload = candidate->payload, type_name = candidate->type_name;
            tasks_changed = false;

            if (!due)
            {
                int64_t wait = remaining > MAX_WAIT_SECONDS ? MAX_WAIT_SECONDS : remaining;
                cv.wait_for(lock, std::chrono::seconds(wait), [this] { return !running || tasks_changed; });
            }

            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lock.lock();

            // Starts over when the choice may be stale or its time has not come. A task due in
            // 5000 s gets here after the capped wait of 3600 s, still short of now + remaining.
            if (!running || tasks_changed || payload == nullptr || unix_now() < now + remaining)
                continue;
            if (tasks.find(candidate_name) == tasks.end())
                continue;

            // Fired without the lock, since add_task() called from a handler takes the same mutex.
            lock.unlock();
            try
            {
                eventBus->fire_event_by_name(type_name, payload.get());
            }
            catch (std::exception &e)
            {
                logger->error("Unhandled exception in scheduled task '%s': %s", candidate_name.c_str(), e.what());
            }
            catch (...)
            {
                logger->error("Unhandled unknown exception in scheduled task '%s'", candidate_name.c_str());
            }
            lock.lock();
            // Looked up afresh after the unlocked stretch. The time is read after firing: a task
            // with interval 60 that started at 1060 and took 5 s is next due at 1125.
            auto it = tasks.find(candidate_name);
            if (it != tasks.end())
                it->second.last_run = unix_now();
        }
    }
} // namespace corvane
