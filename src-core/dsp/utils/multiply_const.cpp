/*
 * Scales a buffer by a real constant with a VOLK kernel, for complex and float streams. The
 * constructor exposes the constant as a setting, and process() reads it afresh for each buffer, so
 * init() has nothing to prepare and no state links one buffer to the next.
 */
#include "dsp/utils/multiply_const.h"

#include "dsp/block_settings.h"

#include <volk/volk.h>

#include <type_traits>

namespace corvane::ndsp
{
    namespace
    {
        template <typename T>
        constexpr BlockIOType portType() { return std::is_same_v<T, complex_t> ? COMPLEX : FLOAT; }
    } // namespace

    template <typename T>
    MultiplyConstBlock<T>::MultiplyConstBlock()
        : BlockSimple<T, T>(std::is_same_v<T, complex_t> ? "multiply_constc" : "multiply_constf",
                            {{"in", portType<T>(), nullptr, nullptr}}, {{"out", portType<T>(), nullptr, nullptr}})
    {
        this->setting_table = {boundSetting("const", "float", constant).named("Constant")};
    }

    template <typename T>
    MultiplyConstBlock<T>::~MultiplyConstBlock() = default;

    template <typename T>
    void MultiplyConstBlock<T>::init()
    {
    }

    template <typename T>
    uint32_t MultiplyConstBlock<T>::process(T *input, uint32_t count, T *output)
    {
        // One read per buffer gives all its samples the same factor; a change takes effect with
        // the next buffer. Relaxed order is enough, since no other data is published with the
        // value.
        float c = constant.load(std::memory_order_relaxed);
        if constexpr (std::is_same_v<T, complex_t>)
            volk_32fc_s32fc_multiply_32fc((lv_32fc_t *)output, (const lv_32fc_t *)input, lv_cmake(c, 0.0f), count);
        else
            volk_32f_s32f_multiply_32f(output, input, c, count);
        return count;
    }

    template class MultiplyConstBlock<complex_t>;
    template class MultiplyConstBlock<float>;
} // namespace corvane::ndsp
