/*
 * Turns complex samples into their absolute values through VOLK, one float per sample: 3+4i gives
 * 5, and the phase is lost.
 */
#pragma once

#include "dsp/conv/no_settings.h"

#include <volk/volk.h>

namespace corvane::ndsp
{
    // Magnitude of every sample.
    class ComplexToMagBlock : public NoSettings<BlockSimple<complex_t, float>>
    {
    public:
        ComplexToMagBlock() : NoSettings("complex_to_mag_cf", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}})
        {
        }

        uint32_t process(complex_t *in, uint32_t n, float *out) override
        {
            volk_32fc_magnitude_32f(out, (const lv_32fc_t *)in, n);
            return n;
        }
    };
} // namespace corvane::ndsp
