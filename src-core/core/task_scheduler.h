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
    };

    class TaskScheduler
    {
    private:
        bool running = true;
        bool tasks_changed = false;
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
        // Ends the scheduler thread and waits for it; later calls do nothing. A task running
        // meanwhile may still add tasks (they never run).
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
