#pragma once

#include "dsp/agc/agc.h"

#include <volk/volk_alloc.hh>

namespace corvane::ndsp
{
    // The same loop with the buffer's input magnitudes taken in one vectorised pass first;
    // the recursion then holds only multiplications and additions. It uses |x| · gain for
    // |x · gain|, which differs only once the gain has gone negative.
    template <typename T>
    class AGCFastBlock : public AGCBlockBase<T>
    {
    public:
        AGCFastBlock();
        uint32_t process(T *input, uint32_t n, T *output) override;

    private:
        volk::vector<float> magnitudes;
    };

    extern template class AGCFastBlock<complex_t>;
    extern template class AGCFastBlock<float>;
} // namespace corvane::ndsp
