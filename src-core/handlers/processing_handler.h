#pragma once

// The second base of handlers that process on a worker thread: a busy flag guarded by a
// mutex, the worker, and asyncProcess to start one run of do_process.

#include <atomic>
#include <mutex>
#include <thread>

namespace corvane
{
    namespace handlers
    {
        class ProcessingHandler
        {
        public:
            std::atomic<bool> is_processing{false};
            std::mutex processing_mutex;
            std::thread processing_thread;

        public:
            virtual ~ProcessingHandler();
            virtual void do_process() = 0;

            // Starts do_process on a new worker unless a run is in progress (then prints
            // "ALREADY PROCESSING!!!!" and does nothing).
            void asyncProcess();
        };
    } // namespace handlers
} // namespace corvane
