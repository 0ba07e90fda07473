#pragma once

// How runners end a byte link between two modules running at once, shared by the offline
// run's concurrent start and the live pipeline.

#include "common/dsp/ring_buffer.h"
#include "pipeline/module.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace corvane
{
    namespace pipeline
    {
        // Ends the byte-stream input of `module` after its producer has finished: the module
        // first drains what is queued (a partial last block included), then its reads end.
        // Returns once the ring is empty or the module has ended by itself.
        inline void closeStreamInput(ProcessingModule &module, const std::shared_ptr<dsp::RingBuffer<uint8_t>> &ring, const std::function<bool()> &module_ended)
        {
            if (ring)
            {
                ring->stopReader(); // no more data will come
                while (ring->readableCount() > 0 && !module_ended())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            module.input_open = false;
            if (ring)
            {
                ring->stopReader();
                ring->stopWriter();
            }
            module.stop();
        }

        // A module's process() on a thread of its own. An exception is kept for rethrow() on
        // the joining thread; `on_end` runs on the module's thread once process() has ended,
        // either way, to release whoever waits on the module, and is given that exception
        // (null when process() returned).
        class ModuleThread
        {
            std::exception_ptr error;
            std::atomic<bool> finished{false};
            std::thread thread;

        public:
            ModuleThread(std::shared_ptr<ProcessingModule> module, std::function<void(const std::exception_ptr &)> on_end)
                : thread([this, module, on_end] {
                      try
                      {
                          module->process();
                      }
                      catch (...)
                      {
                          error = std::current_exception();
                      }
                      finished = true;
                      if (on_end)
                          on_end(error);
                  })
            {
            }
            ModuleThread(std::shared_ptr<ProcessingModule> module, std::function<void()> on_end)
                : ModuleThread(std::move(module), [on_end](const std::exception_ptr &) {
                      if (on_end)
                          on_end();
                  })
            {
            }
            ~ModuleThread() { join(); }
            ModuleThread(const ModuleThread &) = delete;
            ModuleThread &operator=(const ModuleThread &) = delete;

            bool done() const { return finished; }
            void join()
            {
                if (thread.joinable())
                    thread.join();
            }
            void rethrow()
            {
                if (error)
                    std::rethrow_exception(error);
            }
        };
    } // namespace pipeline
} // namespace corvane
