#pragma once

#include "dsp/block.h"

#include <atomic>
#include <mutex>

namespace corvane::ndsp
{
    // One input, N outputs: sends a copy of every input buffer to the active output
    // ("active_id") and nothing to the others; an end of stream of the forwarded kind reaches
    // every output. Switching never waits on a consumer: a buffer waiting for room on an
    // output that stops being active goes to the newly active one. "noutputs" rebuilds the outputs (out1 ... outN) before the block starts;
    // the active index asked for is remembered until that output exists, as for the selector.
    template <typename T>
    class SwitchBlock : public Block
    {
    public:
        static constexpr int max_ports = 256;

    private:
        std::mutex cfg_mutex;
        std::atomic<int> noutputs{0};
        std::atomic<int> active_id{0};
        int requested_id = 0;

    public:
        SwitchBlock();
        ~SwitchBlock() override;

        void init() override;
        bool work() override;

    };

    extern template class SwitchBlock<complex_t>;
    extern template class SwitchBlock<float>;
    extern template class SwitchBlock<int16_t>;
    extern template class SwitchBlock<int8_t>;
    extern template class SwitchBlock<uint8_t>;
} // namespace corvane::ndsp
