/*
 * Converts unsigned bytes to floats, one for one, under a scale that can change while running.
 */
#pragma once

#include "dsp/conv/scaled.h"

#include <volk/volk.h>

namespace corvane::ndsp
{
    // Unsigned bytes (0 to 255, no offset removed) times the scale.
    class UCharToFloatBlock : public ScaledConversion<unsigned char, float>
    {
    public:
        UCharToFloatBlock() : ScaledConversion("uchar_to_float_bf", {{"in", UINT8, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}}) {}

        uint32_t process(unsigned char *in, uint32_t n, float *out) override
        {
            // One load per buffer gives all its samples the same factor; at 0.5, a byte of 255
            // becomes 127.5.
            const float s = scale.load(std::memory_order_relaxed);
            for (uint32_t i = 0; i < n; i++)
                out[i] = (float)in[i] * s;
            return n;
        }
    };
} // namespace corvane::ndsp
