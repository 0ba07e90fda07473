/*
 * Negates the imaginary part of each complex sample through VOLK, one output per input, keeping
 * nothing between buffers.
 */
#pragma once

#include "dsp/conv/no_settings.h"

#include <volk/volk.h>

namespace corvane::ndsp
{
    // Complex conjugate of every sample.
    class ComplexConjugateBlock : public NoSettings<BlockSimple<complex_t, complex_t>>
    {
    public:
        ComplexConjugateBlock() : NoSettings("complex_conjugate_cc", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
        {
        }

        uint32_t process(complex_t *in, uint32_t n, complex_t *out) override
        {
            // The casts rely on complex_t being laid out as two floats, real first.
            volk_32fc_conjugate_32fc((lv_32fc_t *)out, (const lv_32fc_t *)in, n);
            return n;
        }
    };
} // namespace corvane::ndsp
