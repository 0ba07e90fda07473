/*
 * Copies each non-empty read from a legacy stream into a newly allocated output buffer of exactly
 * that size, looking for a stop request before every read.
 */
#include "dsp/legacy/old2new.h"

#include "dsp/io/sample_type.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <thread>

namespace corvane::ndsp
{
    template <typename T>
    Old2NewBlock<T>::Old2NewBlock()
        : Block(std::string("old2new_") + SampleTypeTraits<T>::letter, {}, {{"out", SampleTypeTraits<T>::io, nullptr, nullptr}})
    {
    }

    template <typename T>
    Old2NewBlock<T>::~Old2NewBlock() = default;

    template <typename T>
    bool Old2NewBlock<T>::work()
    {
        DSPStream &out_stream = *outputs[0].stream;
        if (stop_requested)
        {
            out_stream.send_terminator();
            return true;
        }

        int n = legacy_stream->read();
        // A count of 0 sends nothing downstream but is still flushed; a negative one means the
        // legacy stream has stopped.
        if (n > 0)
        {
            DSPBuffer out = out_stream.alloc((size_t)n * sizeof(T));
            std::memcpy(out.data, (const void *)legacy_stream->readBuffer, (size_t)n * sizeof(T));
            out.type = SAMPLES;
            out.max_size = (uint32_t)n;
            out.size = (uint32_t)n;
            out_stream.filled_queue.wait_enqueue(out);
        }
        // Has to follow the memcpy, since flushing gives readBuffer up for the next legacy buffer.
        legacy_stream->flush();
        if (n < 0)
            // The legacy stream is stopped and empty: wait for the stop without spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    }

    template class Old2NewBlock<complex_t>;
    template class Old2NewBlock<float>;
} // namespace corvane::ndsp
