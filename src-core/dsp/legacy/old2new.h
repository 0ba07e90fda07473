#pragma once

#include "common/dsp/stream.h"
#include "dsp/block.h"

#include <memory>

namespace corvane::ndsp
{
    // Emits the buffers of a legacy dsp::stream, whose only reader it is, on a flowgraph
    // output: one legacy buffer, one output buffer, in order. Ends (with one terminator) when
    // stop_requested is set, by its owner or by a proper stop of the flowgraph; a read
    // waiting for legacy data returns once the legacy stream is stopped.
    template <typename T>
    class Old2NewBlock : public Block
    {
    public:
        using Block::stop_requested;
        std::shared_ptr<dsp::stream<T>> legacy_stream; // set before start()

        Old2NewBlock();
        ~Old2NewBlock() override;

        bool work() override;
    };

    extern template class Old2NewBlock<complex_t>;
    extern template class Old2NewBlock<float>;
} // namespace corvane::ndsp
