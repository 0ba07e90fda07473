#pragma once

#include "dsp/block.h"

#include <atomic>
#include <chrono>

namespace corvane::ndsp
{
    // Keeps a stream flowing when its source has nothing: input buffers pass one for one,
    // and while none arrives the block emits buffers of "zero_buffer_size" zeros.
    //
    // A filler buffer goes out only after the input has stayed empty for idle_wait, so an
    // idle block sleeps instead of turning out zeros as fast as a free-running consumer takes
    // them (at most 200 filler buffers a second: a consumer that needs more zeros per second
    // gets larger ones from "zero_buffer_size"); input that arrives during the wait passes
    // at once.
    template <typename T>
    class ZeroFillBlock : public Block
    {
    public:
        static constexpr int max_zero_buffer_size = 1 << 24;
        static constexpr std::chrono::microseconds idle_wait{5000};

    private:
        std::atomic<int> zero_buffer_size{64};

    public:
        ZeroFillBlock();
        ~ZeroFillBlock() override;

        void init() override;
        bool work() override;

    };

    extern template class ZeroFillBlock<complex_t>;
    extern template class ZeroFillBlock<float>;
    extern template class ZeroFillBlock<int8_t>;
} // namespace corvane::ndsp
