/*
 * Computes the sum of the squared real and imaginary parts through VOLK, one float per sample:
 * 3+4i gives 25, with no square root taken.
 */
#pragma once

#include "dsp/conv/no_settings.h"

#include <volk/volk.h>

namespace corvane::ndsp
{
    // Squared magnitude of every sample.
    class ComplexToMagSquaredBlock : public NoSettings<BlockSimple<complex_t, float>>
    {
    public:
        ComplexToMagSquaredBlock() : NoSettings("complex_to_mag_squared_cf", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}})
        {
        }

        uint32_t process(complex_t *in, uint32_t n, float *out) override
        {
            volk_32fc_magnitude_squared_32f(out, (const lv_32fc_t *)in, n);
            return n;
        }
    };
} // namespace corvane::ndsp
