#pragma once

#include "common/dsp/complex.h"

#include <cstdint>

namespace dsp
{
    // Turns PSK symbols into soft bytes scaled by the running symbol power, so that a
    // clean symbol lands near ±50 (BPSK, real part only) or ±100 per axis whatever the
    // input level. The scale of a buffer comes from the buffers before it.
    class PSKSoftNormaliser
    {
    public:
        explicit PSKSoftNormaliser(bool bpsk) : bpsk(bpsk) {}

        // Writes n bytes (BPSK) or 2n bytes (real, imaginary) and returns the count.
        int convert(const complex_t *symbols, int n, int8_t *out);
        float power() const { return soft_power; }

    private:
        bool bpsk;
        float soft_power = 1.0f;
    };
} // namespace dsp
