// Blocks that change how a stream is cut into buffers or paced, or watch its pace: repeat,
// reshape buffer, zero fill and the sample-rate meter.

#include "dsp/block_settings.h"
#include "dsp/utils/repeat.h"
#include "dsp/utils/reshape_buffer.h"
#include "dsp/utils/samplerate_meter.h"
#include "dsp/utils/zero_fill.h"

#include "dsp/take_input.h"
#include "dsp/utils/sample_type.h"
#include "utils/time.h"

#include <cstring>
#include <limits>

namespace corvane::ndsp
{
    namespace
    {
        // The letter stands twice in the id, once for the input and once for the output, since
        // these blocks keep the sample type.
        template <typename T>
        std::string sameTypeId(std::string name)
        {
            return name + "_" + sampleTypeLetter<T>() + sampleTypeLetter<T>();
        }

        template <typename T>
        std::vector<BlockIO> onePort(std::string name)
        {
            return {{name, sampleIOType<T>(), nullptr, nullptr}};
        }

        // A sample count setting within [lo, hi]; other values are refused before anything
        // changes (they would size buffers of gigabytes or of negative length). what names
        // the setting in the refusal.
        BlockSetting countSetting(std::string key, std::atomic<int> &member, int lo, int hi, std::string what)
        {
            // The bounds and the name are copied into the check because it runs long after this
            // call has returned. Both bounds are themselves accepted.
            return boundSetting(std::move(key), "int", member,
                                [lo, hi, what](const nlohmann::json &value)
                                {
                                    int n = readIntSetting(value);
                                    if (n < lo || n > hi)
                                        throw TESSARY_ERROR(what + " must be from " + std::to_string(lo) + " to " + std::to_string(hi) +
                                                            ", not " + jsonText(value));
                                    return n;
                                });
        }
    } // namespace

    // ---------------------------------------------------------------- repeat

    template <typename T>
    RepeatBlock<T>::RepeatBlock() : Block(sameTypeId<T>("repeat"), onePort<T>("in"), onePort<T>("out"))
    {
        setting_table = {countSetting("interpolation", interpolation, 0, max_interpolation, "Repeat interpolation")};
    }

    template <typename T>
    RepeatBlock<T>::~RepeatBlock() = default;

    template <typename T>
    void RepeatBlock<T>::init()
    {
    }

    // One input buffer gives one output buffer, u times as long. With u = 2 the samples a, b, c
    // leave as a, a, b, b, c, c: sample i fills places i·u to i·u + u − 1. With u = 0 an empty
    // buffer goes out.
    template <typename T>
    bool RepeatBlock<T>::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPStream &out_stream = *outputs[0].stream;
        DSPBuffer in;
        if (!takeInput(in_stream, out_stream, in))
            return true;

        const uint64_t n = std::min(in.size, in.max_size);
        // Read once per buffer, so that the output size and the loop that fills it agree even if
        // the setting changes meanwhile.
        const uint64_t u = (uint64_t)interpolation.load();
        const uint64_t m = n * u;
        // The product is formed in 64 bits, where it cannot wrap, and must then fit the 32-bit
        // size fields below.
        if (m > std::numeric_limits<uint32_t>::max())
        {
            // The input goes back before the throw, or its buffer would be missing from the
            // producer's free queue.
            in_stream.free_queue.wait_enqueue(in);
            throw TESSARY_ERROR("Repeating " + std::to_string(n) + " samples " + std::to_string(u) + " times gives a buffer too large");
        }
        DSPBuffer out = out_stream.alloc(m * sizeof(T));
        const T *x = in.samples<T>();
        T *y = out.samples<T>();
        for (uint64_t i = 0; i < n; i++)
            std::fill(y + i * u, y + i * u + u, x[i]);
        out.type = SAMPLES;
        out.max_size = (uint32_t)m;
        out.size = (uint32_t)m;
        out_stream.filled_queue.wait_enqueue(out);
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    // ---------------------------------------------------------------- reshape buffer

    template <typename T>
    ReshapeBufferBlock<T>::ReshapeBufferBlock() : Block(sameTypeId<T>("reshape_buffer"), onePort<T>("in"), onePort<T>("out"))
    {
        // The lower bound is 1 because work() relies on it: with a size of 0 no pass of its loop
        // would take a sample, and it would send empty buffers without end.
        setting_table = {countSetting("buffer_size", buffer_size, 1, max_buffer_size, "Reshape buffer size")};
    }

    template <typename T>
    ReshapeBufferBlock<T>::~ReshapeBufferBlock()
    {
        if (pending_stream)
            drop_pending();
    }

    // pending_stream is set exactly while pending holds a buffer of that stream, so the two are
    // always cleared together. The release comes first because the assignment after it forgets the
    // buffer.
    template <typename T>
    void ReshapeBufferBlock<T>::drop_pending()
    {
        pending.release();
        pending = DSPBuffer();
        pending_stream.reset();
        pending_fill = 0;
        pending_size = 0;
    }

    template <typename T>
    void ReshapeBufferBlock<T>::init()
    {
        // Samples left from an earlier run are not sent ahead of this one.
        pending_fill = 0;
        // Size 0 means that no output is begun. A buffer still held in pending stays there, and
        // work() uses it for the next output.
        pending_size = 0;
    }

    // Copies the input into pending and sends that each time it is full, so one input may complete
    // several outputs or none. With a size of 4 and inputs of 6 samples, the first call sends 4
    // and keeps 2; the second adds 2 to those, sends, then fills and sends another 4.
    template <typename T>
    bool ReshapeBufferBlock<T>::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        const std::shared_ptr<DSPStream> &out_stream = outputs[0].stream;
        DSPBuffer in;
        in_stream.filled_queue.wait_dequeue(in);

        // Done before the terminator is handled, since that may send the held buffer, which must
        // not enter the queue of a stream it was not taken from.
        if (pending_stream && pending_stream != out_stream) // left from a stream no longer fed
            drop_pending();

        if (in.is_terminator())
        {
            // The end follows the last whole buffer; the samples of an unfinished one go.
            if (in.type == TERMINATOR_PROPAGATE)
            {
                // A buffer already held goes out as the terminator itself, so none stays behind.
                if (pending_stream)
                {
                    pending.type = TERMINATOR_PROPAGATE;
                    out_stream->filled_queue.wait_enqueue(pending);
                    pending = DSPBuffer();
                    pending_stream.reset();
                }
                else
                    out_stream->send_terminator();
            }
            // After a terminator that does not propagate, pending keeps its buffer but loses its
            // samples; the next run starts filling it from the front.
            pending_fill = 0;
            pending_size = 0;
            in_stream.free_queue.wait_enqueue(in);
            return true;
        }

        const T *x = in.samples<T>();
        const uint32_t n = std::min(in.size, in.max_size);
        uint32_t k = 0;
        while (k < n)
        {
            if (pending_size == 0)
            {
                // The size is fixed when an output is begun, so a change of setting never alters a
                // partly filled buffer.
                uint32_t c = (uint32_t)buffer_size.load();
                if (pending_stream)
                    pending.reserve((uint64_t)c * sizeof(T));
                else
                {
                    pending = out_stream->alloc((uint64_t)c * sizeof(T));
                    pending_stream = out_stream;
                }
                pending_size = c;
                pending_fill = 0;
            }
            // Takes what the output still lacks or what the input still has, whichever is less;
            // both are above 0 here, so every pass advances.
            uint32_t m = std::min(pending_size - pending_fill, n - k);
            std::memcpy(pending.samples<T>() + pending_fill, x + k, (size_t)m * sizeof(T));
            pending_fill += m;
            k += m;
            if (pending_fill == pending_size)
            {
                pending.type = SAMPLES;
                pending.max_size = pending_size;
                pending.size = pending_size;
                out_stream->filled_queue.wait_enqueue(pending);
                // Once queued, the buffer belongs to the consumer. Forgetting it here keeps the
                // destructor from releasing it a second time.
                pending = DSPBuffer();
                pending_stream.reset();
                pending_fill = 0;
                pending_size = 0;
            }
        }
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    // ---------------------------------------------------------------- zero fill

    template <typename T>
    ZeroFillBlock<T>::ZeroFillBlock() : Block(sameTypeId<T>("zero_fill"), onePort<T>("in"), onePort<T>("out"))
    {
        setting_table = {countSetting("zero_buffer_size", zero_buffer_size, 0, max_zero_buffer_size, "Zero fill buffer size")};
    }

    template <typename T>
    ZeroFillBlock<T>::~ZeroFillBlock() = default;

    template <typename T>
    void ZeroFillBlock<T>::init()
    {
    }

    // Waits for input for a limited time only. A buffer that arrives in time is copied through
    // unchanged; otherwise one buffer of zeros goes out, and the next call waits again. The zeros
    // come in addition to the input and replace none of it.
    template <typename T>
    bool ZeroFillBlock<T>::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPStream &out_stream = *outputs[0].stream;
        DSPBuffer in;
        if (in_stream.filled_queue.wait_dequeue_timed(in, idle_wait))
        {
            if (in.is_terminator())
            {
                if (in.type == TERMINATOR_PROPAGATE)
                    out_stream.send_terminator();
                in_stream.free_queue.wait_enqueue(in);
                return true;
            }
            uint32_t n = std::min(in.size, in.max_size);
            DSPBuffer out = out_stream.alloc((uint64_t)n * sizeof(T));
            // An empty input skips the copy, because memcpy must not be given a null pointer even
            // for 0 bytes, but still sends an empty buffer on.
            if (n > 0)
                std::memcpy(out.data, in.data, (size_t)n * sizeof(T));
            out.type = SAMPLES;
            out.max_size = n;
            out.size = n;
            out_stream.filled_queue.wait_enqueue(out);
            in_stream.free_queue.wait_enqueue(in);
            return false;
        }

        // No input was taken on this path, so there is none to give back.
        uint32_t z = (uint32_t)zero_buffer_size.load();
        DSPBuffer out = out_stream.alloc((uint64_t)z * sizeof(T));
        std::memset(out.data, 0, (size_t)z * sizeof(T)); // all-zero bytes are 0, 0.0 and 0 + 0j
        out.type = SAMPLES;
        out.max_size = z;
        out.size = z;
        out_stream.filled_queue.wait_enqueue(out);
        return false;
    }

    // ---------------------------------------------------------------- sample-rate meter

    template <typename T>
    SamplerateMeterBlock<T>::SamplerateMeterBlock()
        : BlockSimple<T, T>(sameTypeId<T>("samplerate_meter"), onePort<T>("in"), onePort<T>("out"))
    {
    }

    template <typename T>
    SamplerateMeterBlock<T>::~SamplerateMeterBlock() = default;

    template <typename T>
    void SamplerateMeterBlock<T>::init()
    {
    }

    // Copies the samples through and counts them over windows that close at the first buffer
    // arriving more than 1.0 after the window opened. Dividing by the true length keeps the rate
    // right: 2500000 samples over 1.25 give 2000000, not 2500000.
    template <typename T>
    uint32_t SamplerateMeterBlock<T>::process(T *input, uint32_t count, T *output)
    {
        double now = getTime();
        std::memcpy((void *)output, input, (size_t)count * sizeof(T));
        window_samples += count;
        if (now - window_start > 1.0)
        {
            // A start of 0 means that no window has been opened yet, so this buffer only opens
            // one. Its own samples are not counted, as they came before the window.
            if (window_start != 0)
                measured_samplerate = window_samples / (now - window_start);
            window_samples = 0;
            window_start = now;
        }
        return count;
    }

    // The templates are defined in this source file, so other sources can link only the types
    // listed here. The meter has no int8_t version.
    template class RepeatBlock<int8_t>;
    template class RepeatBlock<float>;
    template class RepeatBlock<complex_t>;
    template class ReshapeBufferBlock<complex_t>;
    template class ReshapeBufferBlock<float>;
    template class ReshapeBufferBlock<int8_t>;
    template class ZeroFillBlock<complex_t>;
    template class ZeroFillBlock<float>;
    template class ZeroFillBlock<int8_t>;
    template class SamplerateMeterBlock<complex_t>;
    template class SamplerateMeterBlock<float>;
} // namespace corvane::ndsp
