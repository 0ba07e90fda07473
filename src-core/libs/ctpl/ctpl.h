#pragma once

// A fixed pool of worker threads fed from one FIFO queue of tasks. Every task receives the
// index of the worker that runs it as its first argument; push() returns a future for the
// task's result, which also carries an exception the task threw. The live pipeline keeps
// one worker per module for a whole run, so all workers start at once and stay.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ctpl
{
    class thread_pool
    {
    public:
        thread_pool() = default;
        explicit thread_pool(int n_threads) { resize(n_threads); }

        // Finishes every queued task, then joins the workers.
        ~thread_pool() { stop(true); }

        thread_pool(const thread_pool &) = delete;
        thread_pool &operator=(const thread_pool &) = delete;

        int size()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return (int)workers.size();
        }

        // Tasks waiting for a worker.
        int n_queued()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return (int)tasks.size();
        }

        // Workers not running a task.
        int n_idle() { return idle; }

        // Grows the pool at once; shrinking lets the surplus workers finish their current
        // task and leave. Ignored once the pool is stopped or for a negative count.
        void resize(int n_threads)
        {
            std::vector<std::thread> leaving;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopped || n_threads < 0)
                    return;
                int current = (int)workers.size();
                for (int i = current; i < n_threads; i++)
                {
                    auto flag = std::make_shared<std::atomic<bool>>(false);
                    leave_flags.push_back(flag);
                    workers.emplace_back(&thread_pool::workerLoop, this, i, flag);
                }
                for (int i = current - 1; i >= n_threads; i--)
                {
                    *leave_flags[i] = true;
                    leaving.push_back(std::move(workers[i]));
                    workers.pop_back();
                    leave_flags.pop_back();
                }
            }
            if (!leaving.empty())
            {
                work_available.notify_all();
                for (auto &t : leaving)
                    t.join();
            }
        }

        // Queues f(worker_index, args...) and returns the future of its result.
        template <typename F, typename... Args>
        auto push(F &&f, Args &&...args) -> std::future<std::invoke_result_t<F, int, Args...>>
        {
            using R = std::invoke_result_t<F, int, Args...>;
            auto task = std::make_shared<std::packaged_task<R(int)>>(
                [f = std::forward<F>(f), ... args = std::forward<Args>(args)](int id) mutable -> R { return f(id, args...); });
            std::future<R> result = task->get_future();
            {
                std::lock_guard<std::mutex> lock(mutex);
                tasks.emplace_back([task](int id) { (*task)(id); });
            }
            work_available.notify_one();
            return result;
        }

        // Ends the pool. With `wait` every queued task still runs first; without it the
        // queue is dropped (their futures report a broken promise) and only the tasks already
        // running finish. Joins every worker either way; later pushes are never run.
        void stop(bool wait = false)
        {
            std::vector<std::thread> joining;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!wait)
                    tasks.clear();
                stopped = true;
                joining.swap(workers);
                leave_flags.clear();
            }
            work_available.notify_all();
            for (auto &t : joining)
                if (t.joinable())
                    t.join();
        }

    private:
        void workerLoop(int index, std::shared_ptr<std::atomic<bool>> leave)
        {
            while (true)
            {
                std::function<void(int)> task;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    idle++;
                    work_available.wait(lock, [&] { return !tasks.empty() || stopped || *leave; });
                    idle--;
                    if (*leave || tasks.empty())
                        return; // resized away, or stopped with nothing left to run
                    task = std::move(tasks.front());
                    tasks.pop_front();
                }
                task(index);
            }
        }

        std::mutex mutex;
        std::condition_variable work_available;
        std::deque<std::function<void(int)>> tasks;
        std::vector<std::thread> workers;
        std::vector<std::shared_ptr<std::atomic<bool>>> leave_flags;
        std::atomic<int> idle{0};
        bool stopped = false;
    };
} // namespace ctpl
