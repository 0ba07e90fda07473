#pragma once

#include "dsp/block.h"

#include <atomic>

namespace corvane::ndsp
{
    // Scales every sample by one real constant ("const"); the complex instance scales both
    // components alike and never turns the phase.
    template <typename T>
    class MultiplyConstBlock : public BlockSimple<T, T>
    {
    public:
        std::atomic<float> constant{1.0f};

        MultiplyConstBlock();
        ~MultiplyConstBlock() override;

        void init() override;
        uint32_t process(T *input, uint32_t count, T *output) override;

    };

    extern template class MultiplyConstBlock<complex_t>;
    extern template class MultiplyConstBlock<float>;
} // namespace corvane::ndsp
