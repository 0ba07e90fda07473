#include "dsp/agc/agc.h"

#include "dsp/agc/agc_bias.h"
#include "dsp/agc/agc_fast.h"

#include <nlohmann/json.hpp>

#include <type_traits>
#include <volk/volk.h>

namespace corvane::ndsp
{
    namespace
    {
        template <typename T>
        std::vector<BlockIO> port(const char *name)
        {
            return {{name, std::is_same_v<T, complex_t> ? COMPLEX : FLOAT, nullptr, nullptr}};
        }
        template <typename T>
        const char *letters()
        {
            return std::is_same_v<T, complex_t> ? "_cc" : "_ff";
        }
    } // namespace

    template <typename T>
    AGCBlockBase<T>::AGCBlockBase(std::string id) : BlockSimple<T, T>(id, port<T>("in"), port<T>("out"))
    {
        init();
    }

    template <typename T>
    void AGCBlockBase<T>::init()
    {
        std::lock_guard<std::mutex> lock(loop_mtx);
        loop.rate = rate;
        loop.reference = reference;
        loop.gain = gain;
        loop.max_gain = max_gain;
    }

    template <typename T>
    float AGCBlockBase<T>::current_gain()
    {
        std::lock_guard<std::mutex> lock(loop_mtx);
        return loop.gain;
    }

    template <typename T>
    nlohmann::ordered_json AGCBlockBase<T>::get_cfg_list()
    {
        nlohmann::ordered_json list;
        add_param_simple(list, "rate", "float", "Rate");
        add_param_simple(list, "reference", "float", "Reference");
        add_param_simple(list, "gain", "float", "Gain");
        add_param_simple(list, "max_gain", "float", "Max Gain");
        return list;
    }

    template <typename T>
    nlohmann::json AGCBlockBase<T>::get_cfg(std::string key)
    {
        if (key == "rate")
            return (double)rate;
        if (key == "reference")
            return (double)reference;
        if (key == "gain")
            return (double)gain;
        if (key == "max_gain")
            return (double)max_gain;
        throw TESSARY_ERROR(key);
    }

    template <typename T>
    int AGCBlockBase<T>::set_cfg(std::string key, nlohmann::json value)
    {
        float *field = key == "rate"        ? &rate
                       : key == "reference" ? &reference
                       : key == "gain"      ? &gain
                       : key == "max_gain"  ? &max_gain
                                            : nullptr;
        if (!field)
            throw TESSARY_ERROR(key);
        *field = value.get<float>();
        this->init();
        return 0;
    }

    template <typename T>
    AGCBlock<T>::AGCBlock() : AGCBlockBase<T>(std::string("agc") + letters<T>())
    {
    }

    template <typename T>
    uint32_t AGCBlock<T>::process(T *input, uint32_t n, T *output)
    {
        std::lock_guard<std::mutex> lock(this->loop_mtx);
        this->loop.process(input, output, n);
        return n;
    }

    template <typename T>
    AGCFastBlock<T>::AGCFastBlock() : AGCBlockBase<T>(std::string("agc_fast") + letters<T>())
    {
    }

    template <typename T>
    uint32_t AGCFastBlock<T>::process(T *input, uint32_t n, T *output)
    {
        if (magnitudes.size() < n)
            magnitudes.resize(n);
        if constexpr (std::is_same_v<T, complex_t>)
            volk_32fc_magnitude_32f(magnitudes.data(), (const lv_32fc_t *)input, n);
        else
            for (uint32_t i = 0; i < n; i++)
                magnitudes[i] = std::fabs(input[i]);
        std::lock_guard<std::mutex> lock(this->loop_mtx);
        this->loop.process_with_magnitudes(input, magnitudes.data(), output, n);
        return n;
    }

    AGCBiasBlock::AGCBiasBlock() : BlockSimple<float, float>("agc_bias", port<float>("in"), port<float>("out"))
    {
        init();
    }

    void AGCBiasBlock::init()
    {
        std::lock_guard<std::mutex> lock(loop_mtx);
        loop.target = target;
        loop.bias_rate = bias_rate;
        loop.level_rate = gain_rate;
        loop.reset();
    }

    uint32_t AGCBiasBlock::process(float *input, uint32_t n, float *output)
    {
        std::lock_guard<std::mutex> lock(loop_mtx);
        loop.process(input, output, n);
        return n;
    }

    float AGCBiasBlock::bias_estimate()
    {
        std::lock_guard<std::mutex> lock(loop_mtx);
        return loop.bias;
    }

    float AGCBiasBlock::level_estimate()
    {
        std::lock_guard<std::mutex> lock(loop_mtx);
        return loop.level;
    }

    nlohmann::ordered_json AGCBiasBlock::get_cfg_list()
    {
        nlohmann::ordered_json list;
        add_param_simple(list, "target", "float");
        add_param_simple(list, "bias", "float");
        add_param_simple(list, "gain", "float");
        return list;
    }

    nlohmann::json AGCBiasBlock::get_cfg(std::string key)
    {
        if (key == "target")
            return (double)target;
        if (key == "bias")
            return (double)bias_rate;
        if (key == "gain")
            return (double)gain_rate;
        throw TESSARY_ERROR(key);
    }

    int AGCBiasBlock::set_cfg(std::string key, nlohmann::json value)
    {
        float *field = key == "target" ? &target : key == "bias" ? &bias_rate : key == "gain" ? &gain_rate : nullptr;
        if (!field)
            throw TESSARY_ERROR(key);
        *field = value.get<float>();
        init();
        return 0;
    }

    template class AGCBlockBase<complex_t>;
    template class AGCBlockBase<float>;
    template class AGCBlock<complex_t>;
    template class AGCBlock<float>;
    template class AGCFastBlock<complex_t>;
    template class AGCFastBlock<float>;
} // namespace corvane::ndsp
