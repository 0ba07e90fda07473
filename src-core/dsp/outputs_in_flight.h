#pragma once

#include "dsp/dsp_buffer.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane::ndsp
{
    // For a block whose outputs other threads add, remove or change while it runs (a
    // splitter, a down-converter): its lock guards the output list and settings only. The
    // worker waits for an output's free buffers and hands buffers on without it, so a
    // consumer that is behind, or gone, never keeps another thread from changing the outputs.
    //
    // The worker marks the output it is about to write (enter) and clears the mark when done
    // (leave), both under the block's lock. Removing an output takes it out of the list,
    // then let_go abandons its stream, which makes a wait of the worker for one of its free
    // buffers give up, and returns once the worker no longer writes it: from then on the
    // remover is the stream's only producer (for its end marker).
    class OutputsInFlight
    {
    public:
        // Worker, under the block's lock: false when the stream was let go of meanwhile.
        bool enter(DSPStream &stream)
        {
            if (stream.is_abandoned())
                return false;
            writing = &stream;
            return true;
        }

        // Worker, under the block's lock.
        void leave()
        {
            writing = nullptr;
            left.notify_all();
        }

        // Under `lock` on the block's lock, once the output is out of the list.
        void let_go(std::unique_lock<std::mutex> &lock, DSPStream &stream)
        {
            stream.abandon();
            left.wait(lock, [&] { return writing != &stream; });
        }

    private:
        std::condition_variable left;
        const DSPStream *writing = nullptr;
    };

    // One output as the worker takes it from the list under the block's lock: it keeps the
    // stream (and the output's record) alive while it writes without the lock.
    struct OutputInUse
    {
        std::shared_ptr<DSPStream> stream;
        std::shared_ptr<void> record; // the port's port_data
    };

    // Worker: writes one output through `write(stream)` without `mutex`, marked in `flight`
    // (see OutputsInFlight); nothing when the output was let go of before. `write` should
    // wait for free buffers with alloc_unless_abandoned and stop when it gives up.
    template <typename Write>
    void writeOutput(std::mutex &mutex, OutputsInFlight &flight, DSPStream &stream, Write write)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!flight.enter(stream))
                return;
        }
        struct Leave
        {
            std::mutex &mutex;
            OutputsInFlight &flight;
            ~Leave()
            {
                std::lock_guard<std::mutex> lock(mutex);
                flight.leave();
            }
        } leave{mutex, flight};
        write(stream);
    }

    // Worker: passes an end of stream on to `stream` unless it was let go of meanwhile.
    inline void endOutput(std::mutex &mutex, OutputsInFlight &flight, DSPStream &stream)
    {
        writeOutput(mutex, flight, stream,
                    [](DSPStream &s)
                    {
                        DSPBuffer marker;
                        if (!s.alloc_unless_abandoned(0, marker))
                            return;
                        marker.type = TERMINATOR_PROPAGATE;
                        s.filled_queue.wait_enqueue(marker);
                    });
    }
} // namespace corvane::ndsp
