#pragma once

#include "dsp/conv/no_settings.h"

namespace corvane::ndsp
{
    // Splits complex samples into their real ("real", output 0) and imaginary ("imag",
    // output 1) parts; an empty input buffer gives an empty buffer on both outputs.
    class ComplexToFloatBlock : public NoSettings<BlockSimpleMulti<complex_t, float, 1, 2>>
    {
    public:
        ComplexToFloatBlock()
            : NoSettings("complex_to_float_cf", {{"in", COMPLEX, nullptr, nullptr}},
                         {{"real", FLOAT, nullptr, nullptr}, {"imag", FLOAT, nullptr, nullptr}})
        {
        }

        void process(complex_t **in, uint32_t *in_counts, float **out, uint32_t *out_counts) override
        {
            const uint32_t n = in_counts[0];
            for (uint32_t i = 0; i < n; i++)
            {
                out[0][i] = in[0][i].real;
                out[1][i] = in[0][i].imag;
            }
            out_counts[0] = out_counts[1] = n;
        }
    };
} // namespace corvane::ndsp
