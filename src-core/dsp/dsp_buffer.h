#pragma once

#include <readerwriterqueue/readerwritercircularbuffer.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvane::ndsp
{
    // What a buffer descriptor carries. Receivers only test "below SAMPLES" to spot the end
    // of a stream; every other value counts as samples.
    enum DSPBufferType : uint32_t
    {
        TERMINATOR_PROPAGATE = 0,    // end of stream, passed on by every block that gets it
        TERMINATOR_NO_PROPAGATE = 1, // end of stream for the receiving block only
        SAMPLES = 2,
        NONE = 255, // never carried anything yet
    };

    // One reusable piece of SIMD-aligned sample memory and what it currently holds. A plain
    // value: whoever holds the descriptor (a queue, or a block between taking and handing on)
    // owns the memory.
    struct DSPBuffer
    {
        void *data = nullptr;
        uint64_t capacity = 0; // bytes at data
        DSPBufferType type = NONE;
        uint8_t flag = 0;      // carried along, never interpreted
        uint32_t max_size = 0; // samples the producer sized the buffer for
        uint32_t size = 0;     // valid samples at data

        bool is_terminator() const { return type < SAMPLES; }
        template <typename T>
        T *samples() const { return static_cast<T *>(data); }

        // Makes sure data holds at least bytes; grows (without copying) and never shrinks.
        // Throws std::bad_alloc and leaves the descriptor empty when memory runs out.
        void reserve(uint64_t bytes);
        // Gives the memory back; the descriptor becomes a fresh one.
        void release();
    };

    // The one-way connection from one block's output to another block's input: `depth`
    // descriptors circulate between the producer (filled_queue) and the consumer (free_queue),
    // so a running chain allocates nothing once every descriptor has grown to its largest size.
    //
    // Exactly one thread enqueues into and one dequeues from each queue: the producer fills,
    // the consumer empties filled_queue and gives back into free_queue.
    class DSPStream
    {
    public:
        moodycamel::BlockingReaderWriterCircularBuffer<DSPBuffer> filled_queue;
        moodycamel::BlockingReaderWriterCircularBuffer<DSPBuffer> free_queue;

        explicit DSPStream(int depth);
        ~DSPStream();
        DSPStream(const DSPStream &) = delete;
        DSPStream &operator=(const DSPStream &) = delete;

        // Producer: the next free descriptor, waiting while none is back, with room for bytes.
        // Its other fields are as the consumer gave it back.
        DSPBuffer alloc(size_t bytes);
        // Producer: the same without waiting; false when no descriptor is back yet. Lets a
        // producer fill several buffers before handing them on together.
        bool try_alloc(size_t bytes, DSPBuffer &out);
        // Producer: hands an end-of-stream marker of the given kind to the consumer.
        void send_terminator(DSPBufferType kind = TERMINATOR_PROPAGATE);

        // Producer: alloc() that gives up, returning false, once give_up() holds; it is asked
        // whenever the wait wakes, at least every 10 ms. For a producer that may stop wanting
        // this stream while its consumer is behind, or gone without closing its side.
        bool alloc_unless(size_t bytes, DSPBuffer &out, const std::function<bool()> &give_up);

        // For a block that lets go of an output while its worker may be waiting for one of
        // the output's free buffers: from abandon() on, alloc_unless_abandoned gives up.
        void abandon();
        bool is_abandoned() const { return abandoned.load(std::memory_order_acquire); }
        bool alloc_unless_abandoned(size_t bytes, DSPBuffer &out);

        // Consumer side, called by the consuming block's thread when it ends for good: every
        // buffer waiting for it goes straight back to the producer, and from then on the
        // producer recycles its own filled buffers instead of waiting for a consumer that
        // will never come (a block that ended on one input while another still flows, a
        // block that failed). reader_reopen undoes it before the consumer starts again.
        void reader_close();
        void reader_reopen();
        bool is_reader_closed() const { return reader_closed.load(std::memory_order_acquire); }

        int depth() const { return stream_depth; }

    private:
        DSPBuffer with_room(DSPBuffer buf, size_t bytes);
        // The next free descriptor, waiting as alloc() describes; false only once give_up
        // (when given) holds.
        bool wait_for_free(DSPBuffer &buf, const std::function<bool()> *give_up);

        int stream_depth;
        // A descriptor whose memory could not be grown stays with the producer (it alone
        // touches these) instead of going missing from the stream.
        DSPBuffer spare;
        bool has_spare = false;
        std::atomic<bool> reader_closed{false};
        std::atomic<bool> abandoned{false};
    };

    // An output descriptor a block's work() produced nothing into. It waits here for the next
    // buffer: it may not go back into the output's free_queue, which only the consumer fills.
    class HeldOutput
    {
    public:
        HeldOutput() = default;
        HeldOutput(const HeldOutput &) = delete;
        HeldOutput &operator=(const HeldOutput &) = delete;
        ~HeldOutput();

        // Keeps out, taken from stream `from`.
        void hold(DSPBuffer out, std::shared_ptr<DSPStream> from);
        // The descriptor held for `to`, grown to bytes; otherwise a new one from `to`, the one
        // held for a stream the block no longer feeds being freed.
        DSPBuffer take(const std::shared_ptr<DSPStream> &to, uint64_t bytes);
        // Ends `to` with a passed-on terminator: the held descriptor carries it when it belongs
        // to `to`, and is freed when it belongs to another stream.
        void end_stream(const std::shared_ptr<DSPStream> &to);
        // Frees the held descriptor's memory.
        void drop();
        // Waits for the next buffer of `from` into `in`; true when it holds samples. An end of
        // stream is dealt with here and gives false: a passed-on one ends `to` as end_stream
        // does, and the marker's descriptor goes back to `from` (after a silent end it stays
        // there for a restart on that stream).
        bool next_input(DSPStream &from, const std::shared_ptr<DSPStream> &to, DSPBuffer &in);

    private:
        DSPBuffer buffer;
        std::shared_ptr<DSPStream> stream;
    };

    // Alignment VOLK wants on this machine, looked up once when the library loads.
    extern uint64_t volk_alignment;
} // namespace corvane::ndsp
