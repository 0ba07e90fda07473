#pragma once

#include "dsp/conv/no_settings.h"

namespace corvane::ndsp
{
    // A real signal as complex samples with a zero (+0) imaginary part.
    class RealToComplexBlock : public NoSettings<BlockSimple<float, complex_t>>
    {
    public:
        RealToComplexBlock() : NoSettings("real_to_complex_fc", {{"in", FLOAT, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}}) {}

        uint32_t process(float *in, uint32_t n, complex_t *out) override
        {
            for (uint32_t i = 0; i < n; i++)
                out[i] = complex_t(in[i], 0.0f);
            return n;
        }
    };
} // namespace corvane::ndsp
