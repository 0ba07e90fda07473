#pragma once

#include "dsp/conv/scaled.h"

#include <volk/volk.h>

namespace corvane::ndsp
{
    // Signed bytes divided by the scale (128 maps the full range to [-1, 1)).
    class CharToFloatBlock : public ScaledConversion<signed char, float>
    {
    public:
        CharToFloatBlock() : ScaledConversion("char_to_float_hf", {{"in", INT8, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}}) {}

        uint32_t process(signed char *in, uint32_t n, float *out) override
        {
            const float s = scale.load(std::memory_order_relaxed);
            volk_8i_s32f_convert_32f(out, (const int8_t *)in, s, n);
            return n;
        }
    };
} // namespace corvane::ndsp
