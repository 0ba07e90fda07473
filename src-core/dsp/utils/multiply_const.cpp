#include "dsp/utils/multiply_const.h"

#include <nlohmann/json.hpp>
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
        float c = constant.load(std::memory_order_relaxed);
        if constexpr (std::is_same_v<T, complex_t>)
            volk_32fc_s32fc_multiply_32fc((lv_32fc_t *)output, (const lv_32fc_t *)input, lv_cmake(c, 0.0f), count);
        else
            volk_32f_s32f_multiply_32f(output, input, c, count);
        return count;
    }

    template <typename T>
    nlohmann::ordered_json MultiplyConstBlock<T>::get_cfg_list()
    {
        nlohmann::ordered_json list;
        add_param_simple(list, "const", "float", "Constant");
        return list;
    }

    template <typename T>
    nlohmann::json MultiplyConstBlock<T>::get_cfg(std::string key)
    {
        if (key == "const")
            return (double)constant.load();
        throw TESSARY_ERROR(key);
    }

    template <typename T>
    int MultiplyConstBlock<T>::set_cfg(std::string key, nlohmann::json value)
    {
        if (key == "const")
        {
            constant = value.get<float>();
            return 0;
        }
        throw TESSARY_ERROR(key);
    }

    template class MultiplyConstBlock<complex_t>;
    template class MultiplyConstBlock<float>;
} // namespace corvane::ndsp
