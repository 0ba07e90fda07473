/*
 * Copies each flowgraph buffer into a legacy stream's write buffer, in pieces where needed, then
 * returns it to the input's free queue, even when the legacy writer has been stopped.
 */
#include "dsp/legacy/new2old.h"

#include "dsp/io/sample_type.h"
#include "dsp/take_input.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace corvane::ndsp
{
    template <typename T>
    New2OldBlock<T>::New2OldBlock()
        : Block(std::string("new2old_") + SampleTypeTraits<T>::letter, {{"in", SampleTypeTraits<T>::io, nullptr, nullptr}}, {})
    {
    }

    template <typename T>
    New2OldBlock<T>::~New2OldBlock() = default;

    template <typename T>
    bool New2OldBlock<T>::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        if (!takeInput(in_stream, in))
            return true;

        dsp::stream<T> &legacy = *legacy_stream;
        const T *samples = in.samples<T>();
        uint32_t done = 0;
        // Testing at the end lets an empty buffer through as one commit of 0 samples.
        do
        {
            {
                // Checked again before each piece, so a stop between pieces drops the rest of the
                // buffer.
                std::lock_guard<std::mutex> lock(legacy.mutex);
                if (legacy.writerStopped)
                    break;
            }
            // With a bufferSize of 4096, 10000 samples go out as 4096, 4096 and 1808.
            uint32_t n = std::min<uint32_t>(in.size - done, (uint32_t)legacy.bufferSize);
            std::memcpy((void *)legacy.writeBuffer, samples + done, (size_t)n * sizeof(T));
            legacy.commit((int)n);
            done += n;
        } while (done < in.size);

        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    template class New2OldBlock<complex_t>;
    template class New2OldBlock<float>;
    template class New2OldBlock<short>;
    template class New2OldBlock<signed char>;
    template class New2OldBlock<unsigned char>;
} // namespace corvane::ndsp
