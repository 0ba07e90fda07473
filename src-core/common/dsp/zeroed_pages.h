#pragma once

#include <cstddef>

namespace dsp
{
    // Zero-filled memory aligned for VOLK's kernels, for buffers that are large and mostly
    // written in small pieces (the stream buffers). Large sizes are mapped straight from the
    // kernel: its pages are zero already and are backed only once something is written to
    // them, so a stream of a million-sample buffers whose blocks pass a few thousand samples
    // at a time does not fault in and clear 32 MB at construction. Small sizes come from
    // volk_malloc and are cleared by hand. Throws std::runtime_error with "Could not allocate
    // DSP buffer!" on failure. Release with releaseZeroedBuffer and the same size, nothing
    // else.
    void *allocateZeroedBuffer(size_t bytes);
    void releaseZeroedBuffer(void *buffer, size_t bytes);
} // namespace dsp
