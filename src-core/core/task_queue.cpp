/*
 * Runs queued jobs one at a time on a worker thread that is started on demand. push() appends
 * under the mutex and starts a worker if the last one went idle; work() drains the deque and ends
 * once it finds it empty. The idle flag, guarded by that same mutex, links the two.
 */
#include "core/task_queue.h"
#include "core/logger.h"

#include <exception>
#include <future>
#include <memory>

namespace corvane
{
    void TaskQueue::push(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(mtx);
        jobs.push_back(std::move(job));
        if (idle)
        {
            // The previous worker set idle and never takes the lock again: joining it
            // here cannot deadlock.
            if (worker.joinable())
                worker.join();
            idle = false;
            worker = std::thread(&TaskQueue::work, this);
        }
    }

    void TaskQueue::work()
    {
        while (true)
        {
            std::function<void()> job;
            {
                std::lock_guard<std::mutex> lock(mtx);
                if (jobs.empty())
                {
                    // Set under the same lock that found the queue empty, so a concurrent push()
                    // either adds its job before this check or sees idle and starts a new worker.
                    idle = true;
                    return;
                }
                // Taken out under the lock but run after its release, so a running job can itself
                // call push().
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // A failed job must neither vanish unnoticed nor take the process down.
            try
            {
                job();
            }
            catch (std::exception &e)
            {
                if (logger)
                    logger->error("Unhandled exception in queued task: %s", e.what());
            }
            catch (...)
            {
                if (logger)
                    logger->error("Unhandled unknown exception in queued task");
            }
        }
    }

    void TaskQueue::wait()
    {
        auto reached = std::make_shared<std::promise<void>>();
        std::future<void> done = reached->get_future();
        // Order does the work: this marker job runs after everything queued before it.
        push([reached]() { reached->set_value(); });
        done.wait();
    }

    TaskQueue::~TaskQueue()
    {
        if (worker.joinable())
            worker.join();
    }
} // namespace corvane
