#pragma once

#include "dsp/dsp_buffer.h"

namespace corvane::ndsp
{
    // The start of a one-in, one-out work(): waits for the next buffer of in_stream. False at
    // the end of the stream, once the terminator is passed on to out_stream (when it
    // propagates) and given back to in_stream.
    inline bool takeInput(DSPStream &in_stream, DSPStream &out_stream, DSPBuffer &in)
    {
        in_stream.filled_queue.wait_dequeue(in);
        if (!in.is_terminator())
            return true;
        if (in.type == TERMINATOR_PROPAGATE)
            out_stream.send_terminator();
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    // Waits for the next buffer of in_stream, then takes those already queued behind it, up
    // to `most` in all and up to a terminator (which is then the last). Returns how many
    // there are in `batch`. A block that works through them and gives them back together
    // wakes a waiting producer once instead of once per buffer.
    inline int takeWaiting(DSPStream &in_stream, DSPBuffer *batch, int most)
    {
        int taken = 0;
        in_stream.filled_queue.wait_dequeue(batch[taken++]);
        while (taken < most && !batch[taken - 1].is_terminator() && in_stream.filled_queue.try_dequeue(batch[taken]))
            taken++;
        return taken;
    }

    // The same for a block without outputs: false at the end of the stream, once the
    // terminator is given back.
    inline bool takeInput(DSPStream &in_stream, DSPBuffer &in)
    {
        in_stream.filled_queue.wait_dequeue(in);
        if (!in.is_terminator())
            return true;
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }
} // namespace corvane::ndsp
