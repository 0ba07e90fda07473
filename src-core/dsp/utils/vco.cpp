#include "dsp/utils/vco.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace corvane::ndsp
{
    namespace
    {
        constexpr double TWO_PI = 6.283185307179586;
    }

    VCOBlock::VCOBlock(std::string id)
        : BlockSimple(id, {{"in", FLOAT, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
    }

    VCOBlock::~VCOBlock() = default;

    void VCOBlock::init()
    {
    }

    uint32_t VCOBlock::process(float *input, uint32_t count, complex_t *output)
    {
        for (uint32_t i = 0; i < count; i++)
        {
            float a = amp.load(std::memory_order_relaxed);
            output[i] = complex_t(a * cosf(phase), a * sinf(phase));
            phase = phase + input[i] * k.load(std::memory_order_relaxed);
            // A step of a few turns wraps turn by turn; a huge or infinite one (a broken control
            // value) is reduced at once, where stepping would take millions of turns or never end.
            if (std::fabs((double)phase) > 16 * TWO_PI)
                phase = (float)std::fmod((double)phase, TWO_PI);
            while ((double)phase > TWO_PI)
                phase = (float)((double)phase - TWO_PI);
            while ((double)phase < -TWO_PI)
                phase = (float)((double)phase + TWO_PI);
        }
        return count;
    }

    nlohmann::ordered_json VCOBlock::get_cfg_list()
    {
        nlohmann::ordered_json list;
        add_param_simple(list, "k", "float");
        add_param_simple(list, "amp", "float");
        return list;
    }

    nlohmann::json VCOBlock::get_cfg(std::string key)
    {
        if (key == "k")
            return (double)k.load();
        if (key == "amp")
            return (double)amp.load();
        throw TESSARY_ERROR(key);
    }

    int VCOBlock::set_cfg(std::string key, nlohmann::json value)
    {
        if (key == "k")
            k = value.get<float>();
        else if (key == "amp")
            amp = value.get<float>();
        else
            throw TESSARY_ERROR(key);
        return 0;
    }

    VCOBlockDeviation::VCOBlockDeviation() : VCOBlock("vco_dev_fc") {}

    VCOBlockDeviation::~VCOBlockDeviation() = default;

    nlohmann::ordered_json VCOBlockDeviation::get_cfg_list()
    {
        nlohmann::ordered_json list;
        add_param_simple(list, "samplerate", "float");
        add_param_simple(list, "deviation", "float");
        add_param_simple(list, "amp", "float");
        return list;
    }

    nlohmann::json VCOBlockDeviation::get_cfg(std::string key)
    {
        if (key == "samplerate")
            return samplerate.load();
        if (key == "deviation")
            return deviation.load();
        if (key == "amp")
            return VCOBlock::get_cfg(key);
        throw TESSARY_ERROR(key);
    }

    int VCOBlockDeviation::set_cfg(std::string key, nlohmann::json value)
    {
        if (key == "amp")
            return VCOBlock::set_cfg(key, value);
        if (key != "samplerate" && key != "deviation")
            throw TESSARY_ERROR(key);
        double v = value.get<double>();
        // No finite phase step exists for a rate that is not positive and finite.
        if (key == "samplerate" && !(v > 0 && std::isfinite(v)))
            throw TESSARY_ERROR("VCO sample rate must be positive, not " + jsonText(value));
        if (key == "deviation" && !std::isfinite(v))
            throw TESSARY_ERROR("VCO deviation must be finite, not " + jsonText(value));
        (key == "samplerate" ? samplerate : deviation) = v;
        return VCOBlock::set_cfg("k", TWO_PI * deviation.load() / samplerate.load());
    }
} // namespace corvane::ndsp
