/*
 * Adds two streams. Only the declaration of combine() is here: arithmetic.cpp defines it and
 * instantiates both sample types, so a further type needs a line there.
 */
#pragma once

#include "dsp/utils/two_input.h"

namespace corvane::ndsp
{
    // Sum of two streams, sample by sample.
    template <typename T>
    class AddBlock : public TwoInputBlock<T>
    {
    public:
        AddBlock() : TwoInputBlock<T>(std::is_same_v<T, complex_t> ? "add_c" : "add_f") {}
        ~AddBlock() override = default;

    protected:
        void combine(const T *a, const T *b, T *out, uint32_t n) override;
    };

    extern template class AddBlock<complex_t>;
    extern template class AddBlock<float>;
} // namespace corvane::ndsp
