#pragma once

#include "dsp/conv/scaled.h"

#include <volk/volk.h>

namespace corvane::ndsp
{
    // 16-bit integers divided by the scale (32768 maps the full range to [-1, 1)).
    class ShortToFloatBlock : public ScaledConversion<short, float>
    {
    public:
        ShortToFloatBlock() : ScaledConversion("short_to_float_hf", {{"in", INT16, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}}) {}

        uint32_t process(short *in, uint32_t n, float *out) override
        {
            const float s = scale.load(std::memory_order_relaxed);
            volk_16i_s32f_convert_32f(out, in, s, n);
            return n;
        }
    };
} // namespace corvane::ndsp
