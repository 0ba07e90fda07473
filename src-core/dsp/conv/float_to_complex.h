#pragma once

#include "dsp/conv/no_settings.h"

namespace corvane::ndsp
{
    // Joins a real-part stream ("real") and an imaginary-part stream ("imag"), buffer by
    // buffer; a pair of buffers of different lengths cannot be joined and gives an empty one.
    class FloatToComplexBlock : public NoSettings<BlockSimpleMulti<float, complex_t, 2, 1>>
    {
    public:
        FloatToComplexBlock()
            : NoSettings("float_to_complex_fc", {{"real", FLOAT, nullptr, nullptr}, {"imag", FLOAT, nullptr, nullptr}},
                         {{"out", COMPLEX, nullptr, nullptr}})
        {
        }

        void process(float **in, uint32_t *in_counts, complex_t **out, uint32_t *out_counts) override
        {
            const uint32_t n = in_counts[0];
            if (n == 0 || n != in_counts[1])
            {
                out_counts[0] = 0;
                return;
            }
            for (uint32_t i = 0; i < n; i++)
                out[0][i] = complex_t(in[0][i], in[1][i]);
            out_counts[0] = n;
        }
    };
} // namespace corvane::ndsp
