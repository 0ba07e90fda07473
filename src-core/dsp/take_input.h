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
