#include "dsp/utils/quadrature_demod.h"

#include "common/dsp/math/fast_trig.h"

#include <nlohmann/json.hpp>
#include <volk/volk.h>

#include <algorithm>

namespace corvane::ndsp
{
    QuadratureDemodBlock::QuadratureDemodBlock()
        : BlockSimple("quadrature_demod_cf", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}})
    {
    }

    QuadratureDemodBlock::~QuadratureDemodBlock() = default;

    void QuadratureDemodBlock::init()
    {
    }

    uint32_t QuadratureDemodBlock::process(complex_t *input, uint32_t count, float *output)
    {
        if (count == 0)
            return 0;
        if (history.size() < (size_t)count + 1)
        {
            history.resize((size_t)count + 1);
            products.resize(count);
        }
        history[0] = last_sample;
        std::copy(input, input + count, history.begin() + 1);
        volk_32fc_x2_multiply_conjugate_32fc((lv_32fc_t *)products.data(), (const lv_32fc_t *)history.data() + 1,
                                             (const lv_32fc_t *)history.data(), count);
        last_sample = input[count - 1];
        dsp::phase_of(products.data(), output, inv_gain.load(std::memory_order_relaxed), (int)count);
        return count;
    }

    nlohmann::ordered_json QuadratureDemodBlock::get_cfg_list()
    {
        nlohmann::ordered_json list;
        add_param_simple(list, "gain", "float");
        return list;
    }

    nlohmann::json QuadratureDemodBlock::get_cfg(std::string key)
    {
        if (key == "gain")
            return 1.0 / (double)inv_gain.load();
        throw TESSARY_ERROR(key);
    }

    int QuadratureDemodBlock::set_cfg(std::string key, nlohmann::json value)
    {
        if (key == "gain")
        {
            double gain = value.get<double>();
            inv_gain = (float)(1.0 / gain);
            return 0;
        }
        throw TESSARY_ERROR(key);
    }
} // namespace corvane::ndsp
