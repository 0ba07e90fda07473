/*
 * Turns complex samples into phase steps by multiplying each one with the conjugate of its
 * predecessor and taking the angle of the product. The last sample is kept between calls, so a
 * step across a buffer boundary comes out like any other.
 */
#include "dsp/utils/quadrature_demod.h"

#include "common/dsp/math/fast_trig.h"
#include "dsp/block_settings.h"

#include <volk/volk.h>

#include <algorithm>

namespace corvane::ndsp
{
    QuadratureDemodBlock::QuadratureDemodBlock()
        : BlockSimple("quadrature_demod_cf", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}})
    {
        setting_table = {customSetting(
            "gain", "float", [this] { return 1.0 / (double)inv_gain.load(); },
            [this](const nlohmann::json &value) { inv_gain = (float)(1.0 / value.get<double>()); })};
    }

    QuadratureDemodBlock::~QuadratureDemodBlock() = default;

    void QuadratureDemodBlock::init()
    {
    }

    uint32_t QuadratureDemodBlock::process(complex_t *input, uint32_t count, float *output)
    {
        // Without this, input[count - 1] below would index far outside the buffer; last_sample
        // stays as it was.
        if (count == 0)
            return 0;
        if (history.size() < (size_t)count + 1)
        {
            history.resize((size_t)count + 1);
            products.resize(count);
        }
        history[0] = last_sample;
        std::copy(input, input + count, history.begin() + 1);
        // Computes history[i + 1] · conj(history[i]). Phases 0.2 then 0.5 give an angle of 0.3,
        // which a gain of 2 turns into 0.15.
        volk_32fc_x2_multiply_conjugate_32fc((lv_32fc_t *)products.data(), (const lv_32fc_t *)history.data() + 1,
                                             (const lv_32fc_t *)history.data(), count);
        last_sample = input[count - 1];
        dsp::phase_of(products.data(), output, inv_gain.load(std::memory_order_relaxed), (int)count);
        return count;
    }

} // namespace corvane::ndsp
