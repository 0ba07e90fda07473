#pragma once

#include "dsp/conv/scaled.h"

#include <volk/volk.h>

namespace corvane::ndsp
{
    // Floats times the scale, clipped to -128 ... 127 and rounded to the nearest integer.
    class FloatToCharBlock : public ScaledConversion<float, signed char>
    {
    public:
        FloatToCharBlock() : ScaledConversion("float_to_char_fh", {{"in", FLOAT, nullptr, nullptr}}, {{"out", INT8, nullptr, nullptr}}) {}

        uint32_t process(float *in, uint32_t n, signed char *out) override
        {
            const float s = scale.load(std::memory_order_relaxed);
            volk_32f_s32f_convert_8i((int8_t *)out, in, s, n);
            return n;
        }
    };
} // namespace corvane::ndsp
