/*
 * Circulates a fixed set of descriptors between a producing and a consuming thread, so memory is
 * allocated only when a buffer must grow. The producer obtains a descriptor through the alloc
 * family, fills it and enqueues it; the consumer returns it through free_queue. End-of-stream
 * markers travel in the same descriptors, so sending one needs a free descriptor as well.
 * HeldOutput sits on the producer side and keeps an unused descriptor until the next buffer or the
 * end of the stream.
 */
#include "dsp/dsp_buffer.h"

#include <volk/volk.h>

#include <algorithm>
#include <new>

namespace corvane::ndsp
{
    uint64_t volk_alignment = volk_get_alignment();

    void DSPBuffer::reserve(uint64_t bytes)
    {
        if (data != nullptr && capacity >= bytes)
            return;
        // Releasing first means a throw below finds null data and zero capacity, not a stale
        // pointer.
        release();
        // A zero-byte request still gets real memory so the descriptor counts as allocated.
        void *mem = volk_malloc(std::max<uint64_t>(bytes, 1), volk_get_alignment());
        if (mem == nullptr)
            throw std::bad_alloc();
        data = mem;
        capacity = bytes;
    }

    void DSPBuffer::release()
    {
        if (data != nullptr)
            volk_free(data);
        data = nullptr;
        capacity = 0;
    }

    // The stream starts with empty descriptors that get memory on first use. A depth of 0 or less
    // counts as 1, since with no descriptor at all alloc() would wait forever.
    DSPStream::DSPStream(int depth)
        : filled_queue(std::max(depth, 1)), free_queue(std::max(depth, 1)), stream_depth(std::max(depth, 1))
    {
        for (int i = 0; i < stream_depth; i++)
            free_queue.try_enqueue(DSPBuffer());
    }

    // Frees what sits in the queues and the spare; a descriptor a block still holds remains that
    // block's to release.
    DSPStream::~DSPStream()
    {
        if (has_spare)
            spare.release();
        DSPBuffer buf;
        while (filled_queue.try_dequeue(buf))
            buf.release();
        while (free_queue.try_dequeue(buf))
            buf.release();
    }

    DSPBuffer DSPStream::alloc(size_t bytes)
    {
        DSPBuffer buf;
        wait_for_free(buf, nullptr);
        return with_room(buf, bytes);
    }

    bool DSPStream::alloc_unless(size_t bytes, DSPBuffer &out, const std::function<bool()> &give_up)
    {
        DSPBuffer buf;
        if (!wait_for_free(buf, &give_up))
            return false;
        out = with_room(buf, bytes);
        return true;
    }

    bool DSPStream::alloc_unless_abandoned(size_t bytes, DSPBuffer &out)
    {
        return alloc_unless(bytes, out, [this] { return is_abandoned(); });
    }

    bool DSPStream::wait_for_free(DSPBuffer &buf, const std::function<bool()> *give_up)
    {
        // The spare is one of the stream's depth descriptors, so it is used up before waiting for
        // another.
        if (has_spare)
        {
            buf = spare;
            has_spare = false;
            return true;
        }
        if (free_queue.try_dequeue(buf))
            return true;
        // The wait wakes now and then to notice a consumer that has gone away, or a producer
        // that no longer wants the buffer; while a consumer runs, buffers come back long
        // before that.
        while (true)
        {
            // The closed flag must be tested first: until it is set, the consumer is the one
            // thread allowed to dequeue from filled_queue.
            if (is_reader_closed() && filled_queue.try_dequeue(buf))
                return true;
            if (give_up && (*give_up)())
                return false;
            // The timeout is in microseconds.
            if (free_queue.wait_dequeue_timed(buf, 10000))
                return true;
        }
    }

    void DSPStream::abandon() { abandoned.store(true, std::memory_order_release); }

    bool DSPStream::try_alloc(size_t bytes, DSPBuffer &out)
    {
        DSPBuffer buf;
        if (has_spare)
        {
            buf = spare;
            has_spare = false;
        }
        else if (!free_queue.try_dequeue(buf) && !(is_reader_closed() && filled_queue.try_dequeue(buf)))
            return false;
        out = with_room(buf, bytes);
        return true;
    }

    DSPBuffer DSPStream::with_room(DSPBuffer buf, size_t bytes)
    {
        try
        {
            buf.reserve(bytes);
        }
        catch (...)
        {
            // Only the consumer may give back into free_queue: the producer keeps the descriptor
            // for its next request so the stream keeps its depth.
            spare = buf;
            has_spare = true;
            throw;
        }
        return buf;
    }

    void DSPStream::send_terminator(DSPBufferType kind)
    {
        DSPBuffer buf = alloc(0);
        buf.type = kind;
        filled_queue.wait_enqueue(buf);
    }

    // Every descriptor fits into free_queue, which has room for the full depth, so try_enqueue
    // loses none here.
    void DSPStream::reader_close()
    {
        DSPBuffer buf;
        while (filled_queue.try_dequeue(buf))
            free_queue.try_enqueue(buf);
        // Set last: the producer only dequeues from filled_queue once the consumer is done.
        reader_closed.store(true, std::memory_order_release);
    }

    void DSPStream::reader_reopen() { reader_closed.store(false, std::memory_order_release); }

    HeldOutput::~HeldOutput()
    {
        if (stream)
            drop();
    }

    // Overwrites without releasing, so an earlier descriptor has to be taken or dropped first.
    void HeldOutput::hold(DSPBuffer out, std::shared_ptr<DSPStream> from)
    {
        buffer = out;
        stream = std::move(from);
    }

    DSPBuffer HeldOutput::take(const std::shared_ptr<DSPStream> &to, uint64_t bytes)
    {
        // Comparing pointers is reliable because the held shared_ptr keeps the old stream alive,
        // so a new stream cannot reuse its address.
        if (stream && stream == to)
        {
            DSPBuffer out = buffer;
            buffer = DSPBuffer();
            stream.reset();
            out.reserve(bytes);
            return out;
        }
        if (stream)
            drop();
        return to->alloc(bytes);
    }

    void HeldOutput::end_stream(const std::shared_ptr<DSPStream> &to)
    {
        // Reusing the held descriptor avoids waiting for a free one. At depth 1 it is the only
        // descriptor, and send_terminator() would wait for a buffer that this block itself holds.
        if (stream && stream == to)
        {
            buffer.type = TERMINATOR_PROPAGATE;
            to->filled_queue.wait_enqueue(buffer);
            buffer = DSPBuffer();
            stream.reset();
            return;
        }
        if (stream)
            drop();
        to->send_terminator();
    }

    bool HeldOutput::next_input(DSPStream &from, const std::shared_ptr<DSPStream> &to, DSPBuffer &in)
    {
        from.filled_queue.wait_dequeue(in);
        if (!in.is_terminator())
            return true;
        // A TERMINATOR_NO_PROPAGATE marker skips this, leaving the output open and any held
        // descriptor in place.
        if (in.type == TERMINATOR_PROPAGATE)
            end_stream(to);
        from.free_queue.wait_enqueue(in);
        return false;
    }

    void HeldOutput::drop()
    {
        buffer.release();
        buffer = DSPBuffer();
        stream.reset();
    }
} // namespace corvane::ndsp
