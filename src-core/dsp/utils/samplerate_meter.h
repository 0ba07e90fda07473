#pragma once

#include "dsp/block.h"

#include <atomic>

namespace corvane::ndsp
{
    // Passes a stream unchanged and measures its throughput in samples per second of wall
    // clock, over windows of a little more than one second. A window closes with the first
    // buffer that arrives more than a second after it opened, that buffer's samples included;
    // the very first buffer only opens the first window.
    template <typename T>
    class SamplerateMeterBlock : public BlockSimple<T, T>
    {
    private:
        double window_start = 0;
        double window_samples = 0;

    public:
        // The rate over the last completed window, 0 before the first; read by the display.
        std::atomic<double> measured_samplerate{0};

        SamplerateMeterBlock();
        ~SamplerateMeterBlock() override;

        void init() override;
        uint32_t process(T *input, uint32_t count, T *output) override;

    };

    extern template class SamplerateMeterBlock<complex_t>;
    extern template class SamplerateMeterBlock<float>;
} // namespace corvane::ndsp
