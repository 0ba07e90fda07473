#pragma once

#include "dsp/block.h"

#include <atomic>

namespace corvane::ndsp
{
    // Mutes a stream on demand without stopping it: while "blank" is set every buffer leaves
    // as as many zeros, otherwise unchanged. A change applies at a buffer boundary.
    template <typename T>
    class BlankerBlock : public BlockSimple<T, T>
    {
    public:
        std::atomic<bool> blank{false};

        BlankerBlock();
        ~BlankerBlock() override;

        void init() override;
        uint32_t process(T *input, uint32_t count, T *output) override;

    };

    extern template class BlankerBlock<complex_t>;
    extern template class BlankerBlock<float>;
} // namespace corvane::ndsp
