#pragma once

#include "dsp/block.h"

#include <atomic>
#include <chrono>

namespace corvane::ndsp
{
    // Holds a stream to "samplerate" in real time: each buffer leaves when a source at that
    // rate would have produced every sample released since the reference moment. A late
    // buffer leaves at once and re-anchors the schedule rather than causing a catch-up burst.
    // A stop asked of the block (see Block::request_stop) ends its wait for a slot.
    template <typename T>
    class ThrottleBlock : public BlockSimple<T, T>
    {
    private:
        std::atomic<double> samplerate{1e6};
        std::atomic<bool> needs_reset{true};
        std::chrono::steady_clock::time_point start_time;
        double sample_period = 0; // seconds; 0 passes buffers without delay
        uint64_t total_samples = 0;

    public:
        ThrottleBlock();
        ~ThrottleBlock() override;

        void init() override;
        uint32_t process(T *input, uint32_t count, T *output) override;

    };

    extern template class ThrottleBlock<complex_t>;
    extern template class ThrottleBlock<float>;
} // namespace corvane::ndsp
