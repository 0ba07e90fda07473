#pragma once

// Streams and rings made in a test take their sizes from the process-wide settings; tests
// make them small and put the settings back afterwards.

#include "common/dsp/buffer_size.h"

namespace test_pipeline
{
    class ScopedBufferSizes
    {
        int stream, ring;

    public:
        explicit ScopedBufferSizes(int size) : stream(dsp::STREAM_BUFFER_SIZE), ring(dsp::RING_BUF_SZ) { dsp::STREAM_BUFFER_SIZE = dsp::RING_BUF_SZ = size; }
        ScopedBufferSizes(const ScopedBufferSizes &) = delete;
        ScopedBufferSizes &operator=(const ScopedBufferSizes &) = delete;
        ~ScopedBufferSizes()
        {
            dsp::STREAM_BUFFER_SIZE = stream;
            dsp::RING_BUF_SZ = ring;
        }
    };
} // namespace test_pipeline
