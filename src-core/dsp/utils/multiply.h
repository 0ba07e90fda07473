#pragma once

#include "dsp/utils/two_input.h"

namespace corvane::ndsp
{
    // Product of two streams, sample by sample (the full complex product, no conjugate).
    template <typename T>
    class MultiplyBlock : public TwoInputBlock<T>
    {
    public:
        MultiplyBlock() : TwoInputBlock<T>(std::is_same_v<T, complex_t> ? "multiply_c" : "multiply_f") {}
        ~MultiplyBlock() override = default;

    protected:
        void combine(const T *a, const T *b, T *out, uint32_t n) override;
    };

    extern template class MultiplyBlock<complex_t>;
    extern template class MultiplyBlock<float>;
} // namespace corvane::ndsp
