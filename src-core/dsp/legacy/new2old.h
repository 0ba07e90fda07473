#pragma once

#include "common/dsp/stream.h"
#include "dsp/block.h"

#include <memory>

namespace corvane::ndsp
{
    // Writes a flowgraph stream into a legacy dsp::stream, whose only writer it is: each
    // buffer becomes one legacy buffer with the same count (a buffer larger than the legacy
    // buffer length is split, never overrun). Ends at a terminator without touching the
    // legacy stream's stop flags: ending the legacy side is its owner's business. Once the
    // legacy writer side is stopped, input is consumed and dropped.
    template <typename T>
    class New2OldBlock : public Block
    {
    public:
        std::shared_ptr<dsp::stream<T>> legacy_stream; // set before start()

        New2OldBlock();
        ~New2OldBlock() override;

        bool work() override;
    };

    extern template class New2OldBlock<complex_t>;
    extern template class New2OldBlock<float>;
    extern template class New2OldBlock<short>;
    extern template class New2OldBlock<signed char>;
    extern template class New2OldBlock<unsigned char>;
} // namespace corvane::ndsp
