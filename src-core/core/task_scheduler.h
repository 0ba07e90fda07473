#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>

namespace corvane
{
    // A periodic task: an event object and its event-bus key. When the task falls due the
    // scheduler fires that event, so the work is done by the handlers registered for it.
    struct ScheduledTask
    {
        std::shared_ptr<void> payload;
        std::string type_name;
        int64_t last_run;
        int64_t interval;
        // Changes with every store, so a firing that ends after its task was replaced
        // can tell that the entry is no longer the one it ran.
        uint64_t revision = 0;
    };

    class TaskScheduler
    {
    private:
        bool running = true;
        bool tasks_changed = false;
        uint64_t next_revision = 1;
        std::map<std::string, ScheduledTask> tasks;
        std::thread thread;
        std::mutex mtx;
        std::condition_variable cv;

        void loop();
        void store_task(std::string name, ScheduledTask task);

    public:
        TaskScheduler() = default;
        ~TaskScheduler();
        TaskScheduler(const TaskScheduler &) = delete;
        TaskScheduler &operator=(const TaskScheduler &) = delete;

        // Starts the scheduler thread; called once.
        void start_thread();
        // Ends the thread: a task whose handler is running finishes first (shut-down aborts
        // network transfers beforehand so that this is quick), no other task starts. Tasks
        // added afterwards are kept but never run. Safe to call more than once.
        void stop();

        // Stores (or replaces) the task `name`. It is due when the UNIX time in seconds
        // reaches last_run + interval: pass now - interval to run it at once.
        template <typename T>
        void add_task(std::string name, std::shared_ptr<T> payload, long last_run, long interval)
        {
            store_task(std::move(name), ScheduledTask{std::static_pointer_cast<void>(payload), typeid(T).name(), (int64_t)last_run, (int64_t)interval});
        }
    };

    extern std::shared_ptr<TaskScheduler> taskScheduler;
} // namespace corvane
