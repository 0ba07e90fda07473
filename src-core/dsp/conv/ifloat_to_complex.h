#pragma once

#include "dsp/conv/no_settings.h"

namespace corvane::ndsp
{
    // Pairs consecutive floats (real part first) into complex samples; a real part left at
    // the end of a buffer waits for the first float of the next one, also across restarts.
    class IFloatToComplexBlock : public NoSettings<BlockSimple<float, complex_t>>
    {
        uint8_t phase = 0; // lowest bit set: a real part is waiting
        complex_t pending = complex_t(0, 0);

    public:
        IFloatToComplexBlock() : NoSettings("ifloat_to_complex_fc", {{"in", FLOAT, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}}) {}

        uint32_t process(float *in, uint32_t n, complex_t *out) override
        {
            uint32_t written = 0;
            for (uint32_t i = 0; i < n; i++)
            {
                if (phase & 1)
                {
                    pending.imag = in[i];
                    out[written++] = pending;
                }
                else
                    pending.real = in[i];
                phase++;
            }
            return written;
        }
    };
} // namespace corvane::ndsp
