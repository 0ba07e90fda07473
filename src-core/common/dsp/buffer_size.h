#pragma once

namespace dsp
{
    // Element count of every legacy stream buffer and capacity of the byte ring buffers.
    // Set once at start-up, before any stream exists, then locked.
    extern int STREAM_BUFFER_SIZE;
    extern int RING_BUF_SZ;

    constexpr int MIN_BUFFER_SIZE = 16384;
    constexpr int MAX_BUFFER_SIZE = 125000000;

    // Sets both sizes when `size` lies in [MIN_BUFFER_SIZE, MAX_BUFFER_SIZE] and the size is
    // not locked; logs why otherwise. Returns the size in force.
    int setDefaultBufferSize(int size);
    // From here on setDefaultBufferSize refuses every change.
    void lockDefaultBufferSize();
} // namespace dsp
