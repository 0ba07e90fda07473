/*
 * Copies the imaginary part of each complex sample to a float stream of the same length and drops
 * the real part, so 3-4i gives -4, sign kept.
 */
#pragma once

#include "dsp/conv/no_settings.h"

#include <volk/volk.h>

namespace corvane::ndsp
{
    // Imaginary part of every sample.
    class ComplexToImagBlock : public NoSettings<BlockSimple<complex_t, float>>
    {
    public:
        ComplexToImagBlock() : NoSettings("complex_to_imag_cf", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}})
        {
        }

        uint32_t process(complex_t *in, uint32_t n, float *out) override
        {
            for (uint32_t i = 0; i < n; i++)
                out[i] = in[i].imag;
            return n;
        }
    };
} // namespace corvane::ndsp
