/*
 * Supplies the arithmetic for TwoInputBlock, which pairs the streams by sample index and calls
 * combine() with n matched samples of each. Order matters: swapping the inputs flips the sign.
 */
#pragma once

#include "dsp/utils/two_input.h"

namespace corvane::ndsp
{
    // "in 1" minus "in 2", sample by sample.
    template <typename T>
    class SubtractBlock : public TwoInputBlock<T>
    {
    public:
        SubtractBlock() : TwoInputBlock<T>(std::is_same_v<T, complex_t> ? "subtract_c" : "subtract_f") {}
        ~SubtractBlock() override = default;

    protected:
        void combine(const T *a, const T *b, T *out, uint32_t n) override;
    };

    extern template class SubtractBlock<complex_t>;
    extern template class SubtractBlock<float>;
} // namespace corvane::ndsp
