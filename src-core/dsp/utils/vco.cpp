#include "dsp/utils/vco.h"

#include "dsp/block_settings.h"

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
        setting_table = {boundSetting("k", "float", k), boundSetting("amp", "float", amp)};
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

    VCOBlockDeviation::VCOBlockDeviation() : VCOBlock("vco_dev_fc")
    {
        // k follows from the two; it is not a setting of its own here.
        auto derive_k = [this] { k = (float)(TWO_PI * deviation.load() / samplerate.load()); };
        setting_table = {
            boundSetting("samplerate", "float", samplerate,
                         [](const nlohmann::json &value)
                         {
                             // No finite phase step exists for a rate that is not positive and finite.
                             double v = value.get<double>();
                             if (!(v > 0 && std::isfinite(v)))
                                 throw TESSARY_ERROR("VCO sample rate must be positive, not " + jsonText(value));
                             return v;
                         })
                .then(derive_k),
            boundSetting("deviation", "float", deviation,
                         [](const nlohmann::json &value)
                         {
                             double v = value.get<double>();
                             if (!std::isfinite(v))
                                 throw TESSARY_ERROR("VCO deviation must be finite, not " + jsonText(value));
                             return v;
                         })
                .then(derive_k),
            boundSetting("amp", "float", amp),
        };
    }

    VCOBlockDeviation::~VCOBlockDeviation() = default;

} // namespace corvane::ndsp
