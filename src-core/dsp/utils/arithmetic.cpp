// The kernels of the two-input blocks. A complex stream is handled as twice as many floats
// wherever the operation works on the components separately.

#include "dsp/utils/add.h"
#include "dsp/utils/multiply.h"
#include "dsp/utils/subtract.h"

#include <volk/volk.h>

namespace corvane::ndsp
{
    template <typename T>
    void AddBlock<T>::combine(const T *a, const T *b, T *out, uint32_t n)
    {
        constexpr uint32_t floats = sizeof(T) / sizeof(float);
        volk_32f_x2_add_32f((float *)out, (const float *)a, (const float *)b, floats * n);
    }

    template <typename T>
    void MultiplyBlock<T>::combine(const T *a, const T *b, T *out, uint32_t n)
    {
        if constexpr (std::is_same_v<T, complex_t>)
            volk_32fc_x2_multiply_32fc((lv_32fc_t *)out, (const lv_32fc_t *)a, (const lv_32fc_t *)b, n);
        else
            volk_32f_x2_multiply_32f(out, a, b, n);
    }

    template <typename T>
    void SubtractBlock<T>::combine(const T *a, const T *b, T *out, uint32_t n)
    {
        constexpr uint32_t floats = sizeof(T) / sizeof(float);
        volk_32f_x2_subtract_32f((float *)out, (const float *)a, (const float *)b, floats * n);
    }

    template class AddBlock<complex_t>;
    template class AddBlock<float>;
    template class MultiplyBlock<complex_t>;
    template class MultiplyBlock<float>;
    template class SubtractBlock<complex_t>;
    template class SubtractBlock<float>;
} // namespace corvane::ndsp
