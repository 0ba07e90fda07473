#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane
{
    // Runs jobs one after another, in push order, on a worker thread that exists only
    // while there is work. The destructor waits until every queued job has run.
    class TaskQueue
    {
    private:
        std::thread worker;
        std::mutex mtx;
        std::deque<std::function<void()>> jobs;
        bool idle = true;

        void work();

    public:
        TaskQueue() = default;
        ~TaskQueue();
        TaskQueue(const TaskQueue &) = delete;
        TaskQueue &operator=(const TaskQueue &) = delete;

        // Never waits for the job. A job that throws is logged and the queue goes on.
        void push(std::function<void()> job);
        // Waits until every job pushed before the call has run. Never from one of the jobs.
        void wait();
    };
} // namespace corvane
