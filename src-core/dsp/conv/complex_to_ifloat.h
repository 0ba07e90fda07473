/*
 * Flattens complex samples into a float stream twice as long, keeping nothing between buffers.
 */
#pragma once

#include "dsp/conv/no_settings.h"

#include <volk/volk.h>

namespace corvane::ndsp
{
    // Interleaved floats, real part first: two outputs per input sample.
    class ComplexToIFloatBlock : public NoSettings<BlockSimple<complex_t, float>>
    {
    public:
        ComplexToIFloatBlock() : NoSettings("complex_to_ifloat_cf", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}})
        {
            // Must agree with the two floats process() writes per sample.
            output_ratio = 2;
        }

        uint32_t process(complex_t *in, uint32_t n, float *out) override
        {
            for (uint32_t i = 0; i < n; i++)
            {
                out[2 * i] = in[i].real;
                out[2 * i + 1] = in[i].imag;
            }
            // Counts floats, not complex samples: 3 samples in return 6.
            return 2 * n;
        }
    };
} // namespace corvane::ndsp
