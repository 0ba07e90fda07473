#pragma once

#include "dsp/block.h"

#include <atomic>

namespace corvane::ndsp
{
    // Raises the rate by an integer factor, repeating every sample "interpolation" times in a
    // row (zero-order hold); each input buffer leaves as one buffer of n · factor samples.
    template <typename T>
    class RepeatBlock : public Block
    {
    public:
        static constexpr int max_interpolation = 1 << 16;

    private:
        std::atomic<int> interpolation{2};

    public:
        RepeatBlock();
        ~RepeatBlock() override;

        void init() override;
        bool work() override;

    };

    extern template class RepeatBlock<int8_t>;
    extern template class RepeatBlock<float>;
    extern template class RepeatBlock<complex_t>;
} // namespace corvane::ndsp
