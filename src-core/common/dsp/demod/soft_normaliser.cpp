/*
 * Scales symbols by a gain taken from a running power estimate and clamps them to soft bytes;
 * convert() carries that estimate from one buffer to the next, so buffers belong in stream order.
 */
#include "common/dsp/demod/soft_normaliser.h"

#include "common/dsp/demod/constellation.h"

#include <cmath>

namespace dsp
{
    int PSKSoftNormaliser::convert(const complex_t *symbols, int n, int8_t *out)
    {
        if (n <= 0)
            return 0;

        // Mean power of the finite symbols only: one NaN from upstream must not
        // poison the running power and silence every later symbol.
        double sum = 0;
        int finite = 0;
        for (int i = 0; i < n; i++)
        {
            float re = symbols[i].real, im = symbols[i].imag;
            float p = bpsk ? re * re : re * re + im * im;
            if (std::isfinite(p))
            {
                sum += p;
                finite++;
            }
        }

        float a = std::sqrt(soft_power);
        // Below an amplitude of 1e-6 the gain stays at its value there (50 / 1e-6 = 5e7 for BPSK),
        // which avoids dividing by zero.
        float k = bpsk ? (a < 1e-6f ? 5e7f : 50.0f / a) : (a < 1e-6f ? 1e8f : 100.0f / a);
        // Moves by 1 % of the gap per buffer, whatever its length: power 1 and mean 2 give 1.01.
        if (finite > 0)
            soft_power += 0.01f * ((float)(sum / finite) - soft_power);

        if (bpsk)
        {
            for (int i = 0; i < n; i++)
                out[i] = constellation_t::clamp(k * symbols[i].real);
            return n;
        }
        for (int i = 0; i < n; i++)
        {
            out[2 * i + 0] = constellation_t::clamp(k * symbols[i].real);
            out[2 * i + 1] = constellation_t::clamp(k * symbols[i].imag);
        }
        return 2 * n;
    }
} // namespace dsp
