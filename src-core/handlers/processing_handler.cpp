/*
 * Runs do_process on a worker thread, one run at a time: is_processing is claimed under
 * processing_mutex before the worker starts and released by the worker as its last step.
 */
#include "handlers/processing_handler.h"

#include "core/logger.h"

#include <cstdio>

namespace corvane
{
    namespace handlers
    {
        ProcessingHandler::~ProcessingHandler()
        {
            if (processing_thread.joinable())
                processing_thread.join();
        }

        void ProcessingHandler::asyncProcess()
        {
            {
                std::lock_guard<std::mutex> lock(processing_mutex);
                if (is_processing)
                {
                    std::puts("ALREADY PROCESSING!!!!");
                    return;
                }
                is_processing = true;
            }
            // A finished worker stays joinable, and assigning over a joinable std::thread
            // terminates the program. The flag was free, so the old run is over and this join
            // hardly waits.
            if (processing_thread.joinable())
                processing_thread.join();
            processing_thread = std::thread([this]() {
                {
                    std::lock_guard<std::mutex> lock(processing_mutex);
                    is_processing = true;
                }
                // Nothing above the worker catches: a run's failure is logged, never fatal.
                try
                {
                    do_process();
                }
                catch (std::exception &e)
                {
                    logger->error("Error processing : %s", e.what());
                }
                std::lock_guard<std::mutex> lock(processing_mutex);
                is_processing = false;
            });
        }
    } // namespace handlers
} // namespace corvane
