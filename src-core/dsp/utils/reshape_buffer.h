#pragma once

#include "dsp/block.h"

#include <atomic>
#include <memory>

namespace corvane::ndsp
{
    // Re-cuts a stream into buffers of exactly "buffer_size" samples, in order, whatever the
    // sizes of the buffers that arrive. Samples that do not yet fill a whole buffer wait in
    // the block; at the end of the stream they are dropped, and the end follows the last
    // whole buffer. A new size applies from the next buffer begun.
    //
    // The cutting is done on the block's own thread straight into the output buffer being
    // filled: one copy per sample and one producer on the output stream.
    template <typename T>
    class ReshapeBufferBlock : public Block
    {
    public:
        static constexpr int max_buffer_size = 1 << 24;

    private:
        std::atomic<int> buffer_size{1024};
        // The output buffer being filled, kept between input buffers. Only the consumer gives
        // descriptors back to a stream, so an unsent one stays here (also across a restart on
        // the same stream, when its samples are dropped).
        DSPBuffer pending;
        std::shared_ptr<DSPStream> pending_stream;
        uint32_t pending_fill = 0;
        uint32_t pending_size = 0;

        void drop_pending();

    public:
        ReshapeBufferBlock();
        ~ReshapeBufferBlock() override;

        void init() override;
        bool work() override;

    };

    extern template class ReshapeBufferBlock<complex_t>;
    extern template class ReshapeBufferBlock<float>;
    extern template class ReshapeBufferBlock<int8_t>;
} // namespace corvane::ndsp
